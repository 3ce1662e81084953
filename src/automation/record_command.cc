#include "automation/record_command.h"

namespace vexlo {

CliResult<RecordSummary> cmd_record(Platform&, const RecordArgs&, const std::string&, const StopCheck&,
                                    const StartedNotifier&, Pacer&) {
  return cli_fail("the record command is not available in this build", kExitFailed);
}

nlohmann::json recording_report_json(const RecordSummary&) { return nlohmann::json::object(); }

}  // namespace vexlo
