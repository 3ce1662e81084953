/*
 * Screenshots through a ScreenGrabber: one monitor, the monitor under a point, the whole desktop,
 * or an area of it. The whole desktop and areas first try grab_in_place, where each touched
 * monitor writes straight into one canvas, and fall back to stitch_monitors, which grabs each
 * monitor separately and lays the pictures onto a canvas that spans them. grab_monitor makes every
 * picture exactly the monitor's reported size, resampling when needed. Positions are widened to 64
 * bits before position plus size is added.
 */
#include "screenshot.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "image_ops.h"
#include "log.h"

namespace vexlo {
namespace {

constexpr const char* kCaptureTarget = "vexlo_lib::capture";

// A half-open rectangle in 64-bit desktop pixels, so x plus width cannot overflow 32 bits.
struct Span {
  int64_t left, top, right, bottom;  // desktop pixels, right and bottom exclusive
  // The meet of two disjoint spans has right < left or bottom < top, so it counts as empty.
  bool empty() const { return right <= left || bottom <= top; }
  // The intersection of the two spans.
  Span meet(const Span& other) const {
    return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
  }
  // The bounding box of the two spans, which can include gaps that neither span covers.
  Span join(const Span& other) const {
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
  }
  bool operator==(const Span&) const = default;
};

// The monitors' rectangles as the grabber reports them; none when any
// answer fails.
std::optional<std::vector<Span>> monitor_spans(const std::vector<std::unique_ptr<GrabberMonitor>>& monitors) {
  std::vector<Span> spans;
  for (const auto& monitor : monitors) {
    const auto x = monitor->x(), y = monitor->y();
    const auto width = monitor->width(), height = monitor->height();
    // When any one of the four answers fails, the result is nothing, and the caller stitches
    // instead.
    if (!x || !y || !width || !height) return std::nullopt;
    // A monitor at x = -1920 that is 1920 wide spans left -1920 to right 0.
    spans.push_back({*x, *y, int64_t{*x} + *width, int64_t{*y} + *height});
  }
  return spans;
}

// `wanted` (desktop pixels) of the stitched desktop, clipped to it, grabbed
// straight into one canvas by the monitors it touches. Gives nothing
// whenever the result could differ from cutting the area out of the
// stitched picture: a monitor that fails or would be resampled, an area
// outside every monitor, or one reaching where only untouched monitors
// span the desktop (whether they capture would decide the clip). The
// caller then stitches.
std::optional<DesktopShot> grab_in_place(const std::vector<std::unique_ptr<GrabberMonitor>>& monitors,
                                         std::optional<Span> wanted) {
  const auto spans = monitor_spans(monitors);
  if (!spans || spans->empty()) return std::nullopt;
  Span desktop = spans->front();
  for (const Span& span : *spans) desktop = desktop.join(span);
  // With no area wanted, the whole bounding box of the desktop is grabbed.
  const Span area = wanted ? wanted->meet(desktop) : desktop;
  if (area.empty()) return std::nullopt;

  std::optional<Span> touched_bounds;
  std::vector<size_t> touched;
  for (size_t i = 0; i < spans->size(); ++i) {
    if ((*spans)[i].meet(area).empty()) continue;
    touched.push_back(i);
    touched_bounds = touched_bounds ? touched_bounds->join((*spans)[i]) : (*spans)[i];
  }
  // With monitor A covering x 0..100 and monitor B covering x 200..300, the area 50..150 touches
  // only A. Its bounds 0..100 do not contain the area, so the area is left to stitching, where
  // whether B captures decides how wide the clip is.
  if (!touched_bounds || touched_bounds->meet(area) != area) return std::nullopt;

  const uint32_t width = static_cast<uint32_t>(area.right - area.left);
  const uint32_t height = static_cast<uint32_t>(area.bottom - area.top);
  // Four bytes per RGBA pixel, multiplied in size_t so that large areas do not overflow 32 bits.
  RgbaBitmap canvas{width, height, allocate_pixels(size_t{width} * height * 4)};
  std::vector<CanvasArea> covered;
  for (const size_t i : touched) {
    // The canvas offset of each touched part, relative to the area's top-left, which is also where
    // capture_into is told to write it.
    const Span part = (*spans)[i].meet(area);
    covered.push_back({part.left - area.left, part.top - area.top, static_cast<uint32_t>(part.right - part.left),
                       static_cast<uint32_t>(part.bottom - part.top)});
  }
  // Everything the monitors will not write, such as gaps between monitors, is painted black, as
  // the stitched canvas would be.
  fill_black_outside(canvas, covered);
  // In list order, so that where monitors overlap the later one wins.
  for (size_t k = 0; k < touched.size(); ++k) {
    const Span part = (*spans)[touched[k]].meet(area);
    const Rect rect{static_cast<int32_t>(part.left), static_cast<int32_t>(part.top),
                    static_cast<uint32_t>(part.right - part.left), static_cast<uint32_t>(part.bottom - part.top)};
    auto written = monitors[touched[k]]->capture_into(rect, canvas, static_cast<uint32_t>(covered[k].x),
                                                      static_cast<uint32_t>(covered[k].y));
    // A single failed monitor discards the partly filled canvas.
    if (!written) return std::nullopt;
  }
  return DesktopShot{std::move(canvas), static_cast<int32_t>(area.left), static_cast<int32_t>(area.top)};
}

// grab_all_monitors over a list already taken, by stitching shots.
Result<DesktopShot> stitch_monitors(const std::vector<std::unique_ptr<GrabberMonitor>>& monitors) {
  std::vector<MonitorShot> shots;
  for (const auto& monitor : monitors) {
    // Monitors that fail are skipped with a warning, so the stitched picture spans only the
    // monitors that captured.
    if (auto shot = grab_monitor_or_skip(*monitor)) shots.push_back(std::move(*shot));
  }
  if (shots.empty()) return fail(Error("every monitor refused to capture"));
  // One shot is returned unchanged, with no canvas and no copy of its pixels.
  if (shots.size() == 1) return DesktopShot{std::move(shots[0].bitmap), shots[0].x, shots[0].y};

  // The bounding box of the shots, computed in 64 bits.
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
  // Each shot's offset from the bounding box's top-left. The pointers refer into `shots`, which
  // lives until stitch_images returns.
  for (const MonitorShot& shot : shots) placed.push_back({&shot.bitmap, shot.x - left, shot.y - top});
  RgbaBitmap canvas =
      stitch_images(static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top), placed);
  return DesktopShot{std::move(canvas), static_cast<int32_t>(left), static_cast<int32_t>(top)};
}

}  // namespace

Result<MonitorShot> grab_monitor(const GrabberMonitor& monitor) {
  // The position and size are asked for before the picture, and the first failure is returned as
  // it is.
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
  // Resampling here is what keeps the promise that a MonitorShot's bitmap is exactly width x
  // height.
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
  // With no area, grab_in_place covers the whole desktop.
  if (auto shot = grab_in_place(*monitors, std::nullopt)) return std::move(*shot);
  return stitch_monitors(*monitors);
}

Result<DesktopShot> grab_desktop_area(ScreenGrabber& grabber, const Rect& area) {
  auto monitors = grabber.all_monitors();
  if (!monitors) return fail(std::move(monitors).error());
  // An empty list skips grab_in_place and fails just below.
  if (!monitors->empty()) {
    const Span wanted{area.x, area.y, int64_t{area.x} + area.width, int64_t{area.y} + area.height};
    if (auto shot = grab_in_place(*monitors, wanted)) return std::move(*shot);
  }
  // The long way, step by step as the stitched picture is defined.
  if (monitors->empty()) return fail(Error("no monitors reported"));
  auto desktop = stitch_monitors(*monitors);
  if (!desktop) return fail(std::move(desktop).error());
  // The area's offset within the stitched canvas; it can be negative, for example an area at x =
  // -50 on a desktop starting at 0 gives -50.
  const int64_t x = int64_t{area.x} - desktop->x;
  const int64_t y = int64_t{area.y} - desktop->y;
  auto cut = crop_image(desktop->bitmap, x, y, area.width, area.height);
  if (!cut) return fail(std::move(cut).error());
  // The crop is clipped to the canvas, so a negative offset is clamped to the position where the
  // cut really starts: -50 becomes 0, and the shot is placed at desktop->x.
  const int64_t left = std::clamp<int64_t>(x, 0, desktop->bitmap.width);
  const int64_t top = std::clamp<int64_t>(y, 0, desktop->bitmap.height);
  return DesktopShot{std::move(*cut), static_cast<int32_t>(desktop->x + left), static_cast<int32_t>(desktop->y + top)};
}

Result<DesktopShot> grab_monitor_at(ScreenGrabber& grabber, int32_t x, int32_t y) {
  std::unique_ptr<GrabberMonitor> monitor;
  // When monitor_at fails for any reason, this takes the fallback below, not only when the point
  // is off every monitor.
  if (auto found = grabber.monitor_at(x, y)) {
    monitor = std::move(found).value();
  } else {
    // A point off every monitor (in a gap, or beside the desktop) falls back
    // to the first monitor.
    auto all = grabber.all_monitors();
    if (!all) return fail(std::move(all).error());
    if (all->empty()) return fail(Error("no monitors reported"));
    // Moving the first monitor out of the local list is fine, since the rest of the list is
    // discarded.
    monitor = std::move(all->front());
  }
  auto shot = grab_monitor(*monitor);
  if (!shot) return fail(std::move(shot).error());
  return DesktopShot{std::move(shot->bitmap), shot->x, shot->y};
}

Error no_such_monitor_error(uint64_t n) { return Error("there is no monitor " + std::to_string(n)); }

}  // namespace vexlo
