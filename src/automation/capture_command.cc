#include "automation/capture_command.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>
#include <type_traits>

#include "automation/resolve.h"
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

// The system's text for the errno of a failed stream operation.
std::error_code stream_error(int saved_errno) {
  return std::error_code(saved_errno != 0 ? saved_errno : EIO, std::generic_category());
}

}  // namespace

CliResult<CaptureOutcome> cmd_capture(Platform& platform, const CaptureArgs& args) {
  auto target = resolve_target(platform, args.target, args.allow_desktop, args.restore);
  if (!target) return fail(std::move(target).error());

  // The target was resolved before the wait, so the wait shows the same one.
  if (args.delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(args.delay_ms));

  auto picture = capture_target(platform, *target, args.cursor);
  if (!picture) return fail(std::move(picture).error());

  auto png = encode_image(*picture, "png", 100);
  if (!png) return fail(CliError(png.error()));

  const std::filesystem::path out = path_from_utf8(args.out);
  auto absolute = absolute_path_by_text(out);
  if (!absolute) return fail(CliError(args.out + ": " + absolute.error().joined(), kExitFailed));

  if (auto written = write_atomically(*absolute, *png); !written) return fail(std::move(written).error());

  CaptureOutcome outcome;
  outcome.report = capture_report(*absolute, picture->width, picture->height, *target);
  outcome.picture = std::move(picture).value();
  outcome.png = std::move(*png);
  return outcome;
}

CliStatus write_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const std::filesystem::path temporary = temp_path_for(path);
  const auto failed = [&](const std::error_code& error) -> CliStatus {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(write_error_text(path, error));
  };

  errno = 0;
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  if (!file) return failed(stream_error(errno));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();  // a full disk shows here at the latest
  if (!file) return failed(stream_error(errno));

  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) return failed(error);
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
