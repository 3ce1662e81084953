// Turns what a caller named (a TargetSpec) into a target that exists on the
// desktop now, refusing missing, ambiguous, minimized or forbidden targets.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/cli_error.h"
#include "automation/grammar.h"
#include "platform/platform.h"

namespace vexlo {

// Reads the desktop only through Platform::monitors and Platform::windows.
// Refusals: code 2 (forbidden, absent, ambiguous), 3 (minimized without
// `restore`), 1 (the desktop could not be read, or has no monitors).
CliResult<CaptureTarget> resolve_target(Platform& platform, const TargetSpec& target, bool allow_desktop, bool restore);

// The exact title (byte for byte) and, when given, the same process name
// after normalize_process_name; a window of unknown process never matches a
// given name.
bool window_matches(const WindowInfo& window, std::string_view title, const std::optional<std::string>& process);

// "\"title\"" and, when a process was given, " in " + the name as given.
std::string describe_window(std::string_view title, const std::optional<std::string>& process);

// White space trimmed, ASCII lower-cased, one final ".exe" dropped.
std::string normalize_process_name(std::string_view name);

// "<process or ?> pid <pid or ?>" for each window, in order.
std::vector<std::string> list_window_candidates(const std::vector<WindowInfo>& windows);

}  // namespace vexlo
