#include "screenshot.h"

#include <algorithm>
#include <string>
#include <vector>

#include "image_ops.h"
#include "log.h"

namespace vexlo {
namespace {

constexpr const char* kCaptureTarget = "vexlo_lib::capture";

}  // namespace

Result<MonitorShot> grab_monitor(const GrabberMonitor& monitor) {
  auto x = monitor.x();
  if (!x) return fail(std::move(x).error());
  auto y = monitor.y();
  if (!y) return fail(std::move(y).error());
  auto width = monitor.width();
  if (!width) return fail(std::move(width).error());
  auto height = monitor.height();
  if (!height) return fail(std::move(height).error());
  auto image = monitor.capture_image();
  if (!image) return fail(std::move(image).error());

  RgbaBitmap bitmap = std::move(image).value();
  if (bitmap.width != *width || bitmap.height != *height) {
    VEXLO_WARN(kCaptureTarget, "monitor " + std::to_string(*width) + "x" + std::to_string(*height) + " at " +
                                   std::to_string(*x) + "," + std::to_string(*y) + " returned a " +
                                   std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height) +
                                   " buffer; resampling to fit");
    bitmap = resize_triangle(bitmap, *width, *height);
  }
  return MonitorShot{std::move(bitmap), *x, *y, *width, *height};
}

std::optional<MonitorShot> grab_monitor_or_skip(const GrabberMonitor& monitor) {
  auto shot = grab_monitor(monitor);
  if (!shot) {
    VEXLO_WARN(kCaptureTarget, "skipping a monitor that would not capture: " + shot.error().message());
    return std::nullopt;
  }
  return std::move(shot).value();
}

Result<DesktopShot> grab_all_monitors(ScreenGrabber& grabber) {
  auto monitors = grabber.all_monitors();
  if (!monitors) return fail(std::move(monitors).error());
  if (monitors->empty()) return fail(Error("no monitors reported"));

  std::vector<MonitorShot> shots;
  for (const auto& monitor : *monitors) {
    if (auto shot = grab_monitor_or_skip(*monitor)) shots.push_back(std::move(*shot));
  }
  if (shots.empty()) return fail(Error("every monitor refused to capture"));
  if (shots.size() == 1) return DesktopShot{std::move(shots[0].bitmap), shots[0].x, shots[0].y};

  int64_t left = shots[0].x, top = shots[0].y;
  int64_t right = left + shots[0].width, bottom = top + shots[0].height;
  for (const MonitorShot& shot : shots) {
    left = std::min<int64_t>(left, shot.x);
    top = std::min<int64_t>(top, shot.y);
    right = std::max<int64_t>(right, int64_t{shot.x} + shot.width);
    bottom = std::max<int64_t>(bottom, int64_t{shot.y} + shot.height);
  }
  std::vector<PlacedImage> placed;
  placed.reserve(shots.size());
  for (const MonitorShot& shot : shots) placed.push_back({&shot.bitmap, shot.x - left, shot.y - top});
  RgbaBitmap canvas =
      stitch_images(static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top), placed);
  return DesktopShot{std::move(canvas), static_cast<int32_t>(left), static_cast<int32_t>(top)};
}

Result<DesktopShot> grab_monitor_at(ScreenGrabber& grabber, int32_t x, int32_t y) {
  std::unique_ptr<GrabberMonitor> monitor;
  if (auto found = grabber.monitor_at(x, y)) {
    monitor = std::move(found).value();
  } else {
    // A point off every monitor (in a gap, or beside the desktop) falls back
    // to the first monitor.
    auto all = grabber.all_monitors();
    if (!all) return fail(std::move(all).error());
    if (all->empty()) return fail(Error("no monitors reported"));
    monitor = std::move(all->front());
  }
  auto shot = grab_monitor(*monitor);
  if (!shot) return fail(std::move(shot).error());
  return DesktopShot{std::move(shot->bitmap), shot->x, shot->y};
}

Error no_such_monitor_error(uint64_t n) { return Error("there is no monitor " + std::to_string(n)); }

}  // namespace vexlo
