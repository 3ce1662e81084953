// The capture command's body, shared by the command line and the automation
// server's capture tool.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/cli_error.h"
#include "automation/grammar.h"
#include "image.h"
#include "platform/platform.h"
#include "record/capture_report.h"
#include "twin_claim.h"

namespace vexlo {

// A written screenshot: its report, the picture that was encoded and the
// file's bytes (a PNG of the picture).
struct CaptureOutcome {
  CaptureReport report;
  RgbaBitmap picture;
  std::vector<uint8_t> png;
};

// Resolves the target, waits delay_ms, captures (restoring and re-minimizing
// a minimized window), encodes PNG and writes it to args.out made absolute
// (without a trailing separator), through its temporary twin.
[[nodiscard]] CliResult<CaptureOutcome> cmd_capture(Platform& platform, const CaptureArgs& args);

// Claims the temporary twin of `path` (or takes over `claimed`, when it is
// the claim of that twin), writes `bytes` to it and renames it onto `path`;
// on failure removes the twin and fails with "could not write <path>:
// <error>" (code 1). A twin that another living writer holds fails at once
// and is left alone. The folder is not created.
[[nodiscard]] CliStatus write_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                         std::shared_ptr<TwinClaim> claimed = nullptr);

// The capture report object: height, monitor, path, target{kind,pid,process,title}, width.
nlohmann::json capture_report_json(const CaptureReport& report);

}  // namespace vexlo
