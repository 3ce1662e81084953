/*
 * Maps a tools/call name to its function with a linear, bytewise search of a fixed table.
 */
#include "automation/mcp_tools.h"

#include <array>
#include <utility>

namespace vexlo {

ToolFunction find_tool(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ToolFunction>, 4> kTools = {{
      {"list_windows", [](McpServer& server, const Json& arguments) {
         return tool_list_windows(*server.platform, arguments);
       }},
      {"capture", tool_capture},
      {"record_start", tool_record_start},
      {"record_stop", tool_record_stop},
  }};
  for (const auto& [tool_name, tool] : kTools) {
    if (tool_name == name) return tool;
  }
  // Unknown names yield null.
  return nullptr;
}

}  // namespace vexlo
