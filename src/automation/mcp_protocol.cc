/*
 * Builds the JSON-RPC envelopes and routes single requests and batches. handle_request checks a
 * request's shape, drops notifications, and then dispatches ping, initialize, tools/list and
 * tools/call; tools/call looks up its handler through find_tool. A tool's own failure travels
 * inside a success result built by text_result. Only protocol-level problems, such as a missing
 * method, an unknown method or an unknown tool, become rpc_error replies.
 */
#include "automation/mcp_protocol.h"

#include <algorithm>

#include "automation/mcp_tools.h"

namespace vexlo {

const std::string_view kMcpInstructions =
    "Vexlo captures and records windows on this desktop. Name a window by its exact title (list_windows shows "
    "them, with the process that owns each); a title that matches no window or several is refused. A covered "
    "window is captured as itself. Capturing a whole monitor or a region is off unless the user turns it on in "
    "Vexlo's settings.";

// The id is copied exactly as received, including the null that a parse-error reply uses.
Json rpc_result(const Json& id, Json result) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

Json rpc_error(const Json& id, int64_t code, std::string_view message) {
  Json reply = Json::object();
  reply["error"] = Json{{"code", code}, {"message", std::string(message)}};
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

namespace {

Json text_result(std::string_view text, bool is_error) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::string(text);
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["isError"] = is_error;
  return result;
}

}  // namespace

Json tool_error_result(std::string_view message) { return text_result(message, true); }

Json tool_text_result(std::string_view text) { return text_result(text, false); }

void add_warning_items(Json& result, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = "Warning: " + warning;
    result["content"].push_back(std::move(item));
  }
}

// A requested version is echoed back only when it appears in kMcpProtocolVersions. A version that
// is missing, not text or unknown gets the first entry.
Json initialize_result(const Json& params) {
  std::string_view version = kMcpProtocolVersions.front();
  if (params.is_object()) {
    const auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
      const std::string& text = asked->get_ref<const std::string&>();
      if (std::find(kMcpProtocolVersions.begin(), kMcpProtocolVersions.end(), text) != kMcpProtocolVersions.end()) {
        version = text;
      }
    }
  }
  Json result = Json::object();
  result["protocolVersion"] = std::string(version);
  result["capabilities"] = Json{{"tools", Json{{"listChanged", false}}}};
  result["serverInfo"] = Json{{"name", "vexlo"}, {"title", "Vexlo"}, {"version", VEXLO_VERSION}};
  result["instructions"] = std::string(kMcpInstructions);
  return result;
}

// The defaults are an empty name and empty arguments. An empty name then fails as an unknown tool
// in call_tool.
ToolCall read_tool_call(const Json& params) {
  ToolCall call{std::string(), Json::object()};
  if (params.is_object()) {
    const auto named = params.find("name");
    if (named != params.end() && named->is_string()) call.name = named->get<std::string>();
    const auto given = params.find("arguments");
    if (given != params.end() && given->is_object()) call.arguments = *given;
  }
  return call;
}

namespace {

// An unknown tool is answered with an RPC invalid-params error, not with a failed tool result.
Json call_tool(McpServer& server, const Json& id, const Json& params) {
  const ToolCall call = read_tool_call(params);
  const ToolFunction tool = find_tool(call.name);
  if (!tool) return rpc_error(id, kRpcInvalidParams, "unknown tool: " + call.name);
  return rpc_result(id, tool(server, call.arguments));
}

}  // namespace

// A value that is not an object gets no reply, even inside a batch. An id counts as present even
// when it is null, so {"id": null, "method": "ping"} is answered.
std::optional<Json> handle_request(McpServer& server, const Json& request) {
  if (!request.is_object()) return std::nullopt;
  const auto id_member = request.find("id");
  const bool has_id = id_member != request.end();
  const auto method_member = request.find("method");
  if (method_member == request.end() || !method_member->is_string()) {
    if (!has_id) return std::nullopt;
    return rpc_error(*id_member, kRpcInvalidRequest, "invalid request");
  }
  // A notification: accepted silently, nothing runs.
  if (!has_id) return std::nullopt;

  const Json& id = *id_member;
  const std::string& method = method_member->get_ref<const std::string&>();
  const auto params_member = request.find("params");
  // A missing params becomes JSON null, which initialize_result and read_tool_call both treat as
  // having no members.
  const Json params = params_member == request.end() ? Json() : *params_member;

  if (method == "ping") return rpc_result(id, Json::object());
  if (method == "initialize") return rpc_result(id, initialize_result(params));
  if (method == "tools/list") return rpc_result(id, Json{{"tools", tool_definitions(server)}});
  if (method == "tools/call") return call_tool(server, id, params);
  return rpc_error(id, kRpcMethodNotFound, "method not found: " + method);
}

// A batch made only of notifications or non-objects yields an empty list, and handle_line then
// sends no reply at all.
std::vector<Json> handle_batch(McpServer& server, const Json::array_t& requests) {
  std::vector<Json> replies;
  for (const Json& request : requests) {
    if (auto reply = handle_request(server, request)) replies.push_back(std::move(*reply));
  }
  return replies;
}

}  // namespace vexlo
