#include "automation/mcp.h"

#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"
#include "json_text.h"
#include "platform/memory.h"
#include "text.h"

namespace vexlo {

std::optional<std::string> handle_line(McpServer& server, std::string_view line) {
  const std::string_view text = trim_unicode_white_space(line);
  if (text.empty()) return std::nullopt;

  auto parsed = parse_json(text);
  if (!parsed) return compact_json(rpc_error(nullptr, kRpcParseError, "parse error: " + parsed.error()));

  const Json& value = *parsed;
  if (value.is_array()) {
    std::vector<Json> replies = handle_batch(server, value.get_ref<const Json::array_t&>());
    if (replies.empty()) return std::nullopt;
    return compact_json(Json(std::move(replies)));
  }
  auto reply = handle_request(server, value);
  if (!reply) return std::nullopt;
  return compact_json(*reply);
}

int32_t serve_mcp(std::shared_ptr<Platform> platform, ConfigSource config, LineInput& input,
                  Writer& output) {
  McpServer server{std::move(platform), std::move(config), {}};
  // A server takes picture after picture: their buffers are reused.
  keep_freed_memory_for_reuse();
  std::string line;
  while (input.read_line(line) == LineRead::kLine) {
    if (!is_valid_utf8(line)) break;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    const std::optional<std::string> reply = handle_line(server, line);
    if (!reply) continue;
    if (!output.write(*reply + "\n") || !output.flush()) break;
  }
  stop_all_recordings(server);
  return 0;
}

}  // namespace vexlo
