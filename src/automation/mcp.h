// The automation server: newline-delimited JSON-RPC 2.0 (the Model Context
// Protocol) from a line input to a writer, until the input ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/mcp_server.h"
#include "line_input.h"
#include "platform/platform.h"
#include "writer.h"

namespace vexlo {

// How the server is told to end before its input does (Ctrl+C, a console
// close, SIGTERM, SIGINT, SIGHUP) and how it then ends the process.
struct McpServerEnd {
  // Set when the process must end; none: only the input ends the server.
  const std::atomic<bool>* requested = nullptr;
  // Ends the process with code 0. Called, from another thread, only while
  // the server waits for a line, no request is half done and every
  // recording of the process has finished its file.
  std::function<void()> end_process;
};

// Serves requests one after another on the calling thread. Only replies
// reach `output`: each one line of compact JSON ending in a line feed,
// flushed at once. Ends at the end of input, a read failure, a line that is
// not valid UTF-8 or a failed write or flush, silently in every case; then
// stops and waits for the recordings it started. Returns 0.
// Once `end.requested` is set it takes no further request: every recording
// of the process is stopped at once and its file finished; then the
// process ends through `end.end_process` if the server is waiting for
// input, or the request under way is answered and the server returns.
int32_t serve_mcp(std::shared_ptr<Platform> platform, ConfigSource config, LineInput& input, Writer& output,
                  const McpServerEnd& end = {});

// One line of input (its line feed and one carriage return before it
// already removed; valid UTF-8): the reply text without its line feed, or
// none when the line asks for no reply.
std::optional<std::string> handle_line(McpServer& server, std::string_view line);

}  // namespace vexlo
