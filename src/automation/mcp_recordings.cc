// The server's recordings: record_start, record_stop and the collection of
// what is still running when the input ends.
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"

namespace vexlo {

Json tool_record_start(McpServer&, const Json&) {
  return tool_error_result("record_start is not available in this build");
}

Json tool_record_stop(McpServer&, const Json&) {
  return tool_error_result("record_stop is not available in this build");
}

void stop_all_recordings(McpServer& server) {
  // One at a time: each recording finishes its file before the next is told.
  while (!server.recordings.empty()) {
    auto node = server.recordings.extract(server.recordings.begin());
    McpRecording& recording = node.mapped();
    if (recording.stop) recording.stop->store(true);
    if (recording.thread.joinable()) recording.thread.join();
  }
}

}  // namespace vexlo
