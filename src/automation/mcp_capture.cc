// The capture tool.
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"

namespace vexlo {

Json tool_capture(McpServer&, const Json&) { return tool_error_result("capture is not available in this build"); }

}  // namespace vexlo
