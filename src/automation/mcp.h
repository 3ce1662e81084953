// The automation server: newline-delimited JSON-RPC 2.0 (the Model Context
// Protocol) from a line input to a writer, until the input ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/mcp_server.h"
#include "line_input.h"
#include "platform/platform.h"
#include "writer.h"

namespace vexlo {

// Serves requests one after another on the calling thread. Only replies
// reach `output`: each one line of compact JSON ending in a line feed,
// flushed at once. Ends at the end of input, a read failure, a line that is
// not valid UTF-8 or a failed write or flush, silently in every case; then
// stops and waits for the recordings it started. Returns 0.
int32_t serve_mcp(std::shared_ptr<Platform> platform, ConfigSource config, LineInput& input,
                  Writer& output);

// One line of input (its line feed and one carriage return before it
// already removed; valid UTF-8): the reply text without its line feed, or
// none when the line asks for no reply.
std::optional<std::string> handle_line(McpServer& server, std::string_view line);

}  // namespace vexlo
