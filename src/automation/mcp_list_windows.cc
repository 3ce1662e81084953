// The list_windows tool.
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"

namespace vexlo {

Json tool_list_windows(Platform&, const Json&) {
  return tool_error_result("list_windows is not available in this build");
}

}  // namespace vexlo
