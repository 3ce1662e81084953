#include "automation/capture_command.h"

namespace vexlo {

CliResult<CaptureOutcome> cmd_capture(Platform&, const CaptureArgs&) {
  return cli_fail("the capture command is not available in this build", kExitFailed);
}

CliStatus write_atomically(const std::filesystem::path&, std::span<const uint8_t>) {
  return cli_fail("writing files is not available in this build", kExitFailed);
}

nlohmann::json capture_report_json(const CaptureReport&) { return nlohmann::json::object(); }

}  // namespace vexlo
