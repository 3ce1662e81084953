// JSON-RPC 2.0 envelopes and the dispatch of the automation server's
// methods: one request in, at most one reply out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/mcp_server.h"
#include "json_text.h"

namespace vexlo {

// JSON-RPC error codes.
inline constexpr int64_t kRpcParseError = -32700;
inline constexpr int64_t kRpcInvalidRequest = -32600;
inline constexpr int64_t kRpcMethodNotFound = -32601;
inline constexpr int64_t kRpcInvalidParams = -32602;

// The protocol revisions the server speaks; the first is its own.
inline constexpr std::array<std::string_view, 4> kMcpProtocolVersions = {"2025-11-25", "2025-06-18",
                                                                         "2025-03-26", "2024-11-05"};

// What the server tells a client about itself in `initialize`.
extern const std::string_view kMcpInstructions;

// {"id": id, "jsonrpc": "2.0", "result": result}; `id` as received.
Json rpc_result(const Json& id, Json result);
// {"error": {"code", "message"}, "id": id, "jsonrpc": "2.0"}; no "data".
Json rpc_error(const Json& id, int64_t code, std::string_view message);
// A failed tool call, answered inside a success envelope:
// {"content": [{"type": "text", "text": message}], "isError": true}.
Json tool_error_result(std::string_view message);
// A successful tool call whose one content item is `text`.
Json tool_text_result(std::string_view text);
// Adds to a successful result's content one text item "Warning: <message>"
// for each of `warnings`, oldest first: an agent reads the result, not the
// server's standard error.
void add_warning_items(Json& result, const std::vector<std::string>& warnings);

// What tools/call names: the "name" text of params ("" when params is no
// object or the name no text) and its "arguments" ({} when not an object).
struct ToolCall {
  std::string name;
  Json arguments;
};
ToolCall read_tool_call(const Json& params);

// The `initialize` result for the request's params; changes no state.
Json initialize_result(const Json& params);

// One request (any JSON value): the reply, or none for notifications and
// values that are not requests. Tools run here, on the calling thread.
std::optional<Json> handle_request(McpServer& server, const Json& request);
// Each element through handle_request, in order; only existing replies.
std::vector<Json> handle_batch(McpServer& server, const Json::array_t& requests);

}  // namespace vexlo
