/*
 * Turns a parsed target spec into a concrete capture target, using what the platform reports about
 * monitors and windows. resolve_target first refuses monitor and region specs that lack desktop
 * permission, and only then dispatches on the spec's kind. Monitors are checked by index, and
 * regions are checked against the bounds of all monitors. Windows are matched by exact title and,
 * optionally, by normalized process name; no match, several matches, or a minimized window without
 * restore each produce a CliError. Platform failures are passed on unchanged.
 */
#include "automation/resolve.h"

#include <type_traits>

#include "monitors.h"
#include "text.h"

namespace vexlo {
namespace {

// Joins the four values with commas, for example 0,0,1920,1080.
std::string rect_text(int64_t x, int64_t y, uint64_t width, uint64_t height) {
  return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," + std::to_string(height);
}

CliResult<CaptureTarget> resolve_monitor(Platform& platform, uint64_t index) {
  auto monitors = platform.monitors();
  if (!monitors) return fail(std::move(monitors).error());
  // Indexes count from 0. With two monitors, index 2 gives "there is no monitor 2; this desktop
  // has 2".
  if (index >= monitors->size()) {
    return cli_fail("there is no monitor " + std::to_string(index) + "; this desktop has " +
                        std::to_string(monitors->size()) + " (numbered from 0)",
                    kExitRefused);
  }
  return CaptureTarget{CaptureTarget::Monitor{(*monitors)[index]}};
}

CliResult<CaptureTarget> resolve_region(Platform& platform, const Rect& rect) {
  auto monitors = platform.monitors();
  if (!monitors) return fail(std::move(monitors).error());
  const auto bounds = desktop_bounds(*monitors);
  // When desktop_bounds gives nothing, the result is a failure (kExitFailed) rather than a
  // refusal.
  if (!bounds) return cli_fail("no monitors reported", kExitFailed);
  // Each far edge is widened to int64_t before the addition so that it cannot wrap. For example,
  // with bounds 0,0,3840,1080, the region 3000,0,1000,100 ends at 4000, which is past 3840, so it
  // is refused.
  const bool inside = rect.x >= bounds->x && rect.y >= bounds->y &&
                      int64_t{rect.x} + rect.width <= int64_t{bounds->x} + bounds->width &&
                      int64_t{rect.y} + rect.height <= int64_t{bounds->y} + bounds->height;
  if (!inside) {
    return cli_fail("the region " + rect_text(rect.x, rect.y, rect.width, rect.height) + " is not inside the desktop " +
                        rect_text(bounds->x, bounds->y, bounds->width, bounds->height),
                    kExitRefused);
  }
  // Lying inside the desktop does not guarantee lying on a single monitor; record_source later
  // requires one monitor that holds the whole region.
  return CaptureTarget{CaptureTarget::Region{monitor_for_rect(rect, *monitors), rect}};
}

CliResult<CaptureTarget> resolve_window(Platform& platform, const TargetSpec::Window& spec, bool restore) {
  auto windows = platform.windows();
  if (!windows) return fail(std::move(windows).error());
  std::vector<WindowInfo> matches;
  for (const WindowInfo& window : *windows) {
    if (window_matches(window, spec.title, spec.process)) matches.push_back(window);
  }
  const std::string description = describe_window(spec.title, spec.process);
  // Matching is by exact title, so a near miss also lands here.
  if (matches.empty()) {
    return cli_fail("no window is titled " + description + "; `vexlo windows` lists them", kExitRefused);
  }
  if (matches.size() == 1) {
    // A single match is taken unless it is minimized and restore was not asked for, which is
    // refused with kExitMinimized.
    if (restore || !matches.front().minimized) return CaptureTarget{CaptureTarget::Window{std::move(matches.front())}};
    return cli_fail(description +
                        " is minimized; --restore shows it without taking focus, captures it and minimizes it "
                        "again",
                    kExitMinimized);
  }
  // Builds a candidate list such as "notepad.exe pid 10, notepad.exe pid 22" so the user can see
  // what to add with --process.
  std::string list;
  for (const std::string& candidate : list_window_candidates(matches)) {
    if (!list.empty()) list += ", ";
    list += candidate;
  }
  return cli_fail(std::to_string(matches.size()) + " windows are titled " + description + " (" + list +
                      "); add --process or make the title unique",
                  kExitRefused);
}

}  // namespace

CliResult<CaptureTarget> resolve_target(Platform& platform, const TargetSpec& target, bool allow_desktop,
                                        bool restore) {
  // This check runs before any platform call, so an unpermitted monitor or region never enumerates
  // anything.
  if (!std::holds_alternative<TargetSpec::Window>(target.value) && !allow_desktop) {
    return cli_fail("a monitor or region capture shows the whole desktop, so it needs --allow-desktop", kExitRefused);
  }
  return std::visit(
      [&](const auto& spec) -> CliResult<CaptureTarget> {
        using T = std::decay_t<decltype(spec)>;
        if constexpr (std::is_same_v<T, TargetSpec::Monitor>) {
          return resolve_monitor(platform, spec.index);
        } else if constexpr (std::is_same_v<T, TargetSpec::Region>) {
          return resolve_region(platform, spec.rect);
        } else {
          return resolve_window(platform, spec, restore);
        }
      },
      target.value);
}

// The title must match byte for byte. A window whose process is unknown can never match when a
// process name is given.
bool window_matches(const WindowInfo& window, std::string_view title, const std::optional<std::string>& process) {
  if (window.title != title) return false;
  if (!process) return true;
  if (!window.process) return false;
  return normalize_process_name(*window.process) == normalize_process_name(*process);
}

std::string describe_window(std::string_view title, const std::optional<std::string>& process) {
  std::string text = "\"" + std::string(title) + "\"";
  if (process) text += " in " + *process;
  return text;
}

// Trims white space, lowers ASCII letters only, and drops a trailing ".exe"; for example, "
// Notepad.EXE " becomes "notepad", which lets "notepad" and "notepad.exe" match each other.
std::string normalize_process_name(std::string_view name) {
  std::string normalized = ascii_lower(trim_unicode_white_space(name));
  constexpr std::string_view kExe = ".exe";
  if (normalized.size() >= kExe.size() && normalized.ends_with(kExe))
    normalized.resize(normalized.size() - kExe.size());
  return normalized;
}

// A process or pid the platform did not report is shown as "?".
std::vector<std::string> list_window_candidates(const std::vector<WindowInfo>& windows) {
  std::vector<std::string> candidates;
  candidates.reserve(windows.size());
  for (const WindowInfo& window : windows) {
    candidates.push_back(window.process.value_or("?") + " pid " +
                         (window.pid ? std::to_string(*window.pid) : std::string("?")));
  }
  return candidates;
}

}  // namespace vexlo
