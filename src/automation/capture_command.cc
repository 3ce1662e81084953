#include "automation/capture_command.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

#include "automation/resolve.h"
#include "automation/run.h"
#include "file_names.h"
#include "image_encode.h"
#include "paths.h"
#include "record/recorder.h"

namespace vexlo {
namespace {

using nlohmann::json;

// A restored window gets this long to paint before it is captured.
constexpr std::chrono::milliseconds kRestoreSettle{350};

json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

// The picture of the resolved target; a window that was minimized (only
// with --restore) is shown for the capture and minimized again afterwards,
// whatever the capture gave.
CliResult<RgbaBitmap> capture_target(Platform& platform, const CaptureTarget& target, bool cursor) {
  return std::visit(
      [&](const auto& t) -> CliResult<RgbaBitmap> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CaptureTarget::Window>) {
          if (!platform.is_window(t.window)) {
            return fail(CliError("the window \"" + t.window.title + "\" has closed", kExitRefused));
          }
          const bool was_minimized = t.window.minimized;
          if (was_minimized) {
            auto shown = platform.restore(t.window);
            if (!shown) return fail(std::move(shown).error());
            std::this_thread::sleep_for(kRestoreSettle);
          }
          auto picture = platform.capture_window(t.window, cursor);
          if (was_minimized) platform.minimize(t.window);
          return picture;
        } else if constexpr (std::is_same_v<T, CaptureTarget::Monitor>) {
          return platform.capture_monitor(t.monitor, cursor);
        } else {
          return platform.capture_region(t.rect, cursor);
        }
      },
      target.value);
}

// Waits `ms` milliseconds, however many (chrono's milliseconds are signed,
// so 2^63 ms or more would turn negative and not wait at all), unless the
// process is asked to end meanwhile (a server taking no more requests):
// then false, within a tenth of a second.
bool wait_milliseconds(uint64_t ms) {
  constexpr uint64_t kStep = 100;
  while (ms > 0) {
    if (stop_requested_flag.load()) return false;
    const uint64_t step = std::min(ms, kStep);
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    ms -= step;
  }
  return true;
}

}  // namespace

CliResult<CaptureOutcome> cmd_capture(Platform& platform, const CaptureArgs& args) {
  auto resolved = resolve_target(platform, args.target, args.allow_desktop, args.restore);
  if (!resolved) return fail(std::move(resolved).error());

  // The target was resolved before the wait, so the wait shows the same one.
  if (!wait_milliseconds(args.delay_ms)) return fail(CliError("the capture was called off: Vexlo is ending", kExitFailed));

  auto picture = capture_target(platform, *resolved, args.cursor);
  if (!picture) return fail(std::move(picture).error());

  auto png = encode_image(*picture, "png", 100);
  if (!png) return fail(CliError(png.error()));

  const std::filesystem::path out = path_from_utf8(args.out);
  // Cut at the NUL, the path would name another file.
  if (holds_nul(out)) return fail(could_not_write(out, kNulInPath));
  auto absolute = absolute_path_by_text(out);
  if (!absolute) return fail(CliError(args.out + ": " + absolute.error().joined(), kExitFailed));
  const std::filesystem::path file = without_trailing_separators(*absolute);

  if (auto written = write_atomically(file, *png, args.out_claim); !written) return fail(std::move(written).error());

  CaptureOutcome outcome;
  outcome.report = capture_report(file, picture->width, picture->height, *resolved);
  outcome.picture = std::move(picture).value();
  outcome.png = std::move(*png);
  return outcome;
}

CliStatus write_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                           std::shared_ptr<TwinClaim> claimed) {
  auto written = write_through_twin(without_trailing_separators(path), bytes, std::move(claimed));
  if (!written) return fail(std::move(written).error().error);
  return {};
}

json capture_report_json(const CaptureReport& report) {
  json object = json::object();
  object["height"] = report.height;
  object["monitor"] = optional_json(report.monitor);
  object["path"] = path_text(report.path);
  object["target"] = json{{"kind", report.kind},
                          {"pid", optional_json(report.pid)},
                          {"process", optional_json(report.process)},
                          {"title", optional_json(report.title)}};
  object["width"] = report.width;
  return object;
}

}  // namespace vexlo
