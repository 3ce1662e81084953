// Runs one parsed command for the command line and returns its exit code.
#pragma once

#include <cstdint>
#include <memory>

#include "automation/grammar.h"
#include "platform/platform.h"
#include "writer.h"

namespace vexlo {

inline constexpr std::string_view kVersionLine = "vexlo " VEXLO_VERSION;

// Results go to `out`, failures to `err` as "vexlo: " + message; write
// failures are ignored.
int32_t run_command(const CliCommand& command, std::shared_ptr<Platform> platform, Writer& out, Writer& err);

// Writes "vexlo: " + the message and a line feed to `err` (a failed write is
// ignored) and returns the failure's exit code.
int32_t report_failure(Writer& err, const CliError& error);

}  // namespace vexlo
