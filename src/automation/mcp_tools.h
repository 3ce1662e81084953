// The automation server's four tools and the list that describes them.
// Every tool takes the arguments object of `tools/call` (an empty object
// when the client sent none) and returns its tool result; a failure is a
// tool_error_result, never a JSON-RPC error. Tools run on the server's
// thread, one at a time.
#pragma once

#include <string_view>

#include "automation/mcp_server.h"
#include "json_text.h"
#include "platform/platform.h"

namespace vexlo {

// The tools list_windows, capture, record_start and record_stop, in that
// order, with their schemas; shaped by the user's desktop permission, which
// it reads exactly once per call.
Json tool_definitions(McpServer& server);

// The windows and monitors, narrowed by "title_contains" and "process".
// Reads no settings.
Json tool_list_windows(Platform& platform, const Json& arguments);
// A screenshot of a window (or, when allowed, a monitor or region) to a PNG,
// with a preview.
Json tool_capture(McpServer& server, const Json& arguments);
// Starts a recording on a thread of its own and registers it.
Json tool_record_start(McpServer& server, const Json& arguments);
// Stops a registered recording, waits for its file and unregisters it.
Json tool_record_stop(McpServer& server, const Json& arguments);

// Tells every registered recording to stop and waits for each in turn; the
// registry is empty afterwards. Called once, when the server's input ends.
void stop_all_recordings(McpServer& server);

using ToolFunction = Json (*)(McpServer& server, const Json& arguments);

// The tool of exactly that name (bytewise), or null.
ToolFunction find_tool(std::string_view name);

}  // namespace vexlo
