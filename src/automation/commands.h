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

}  // namespace vexlo
