/*
 * Turns the monitors a ScreenGrabber reports into MonitorInfo values, numbered by their position
 * in the grabber's list. It also derives geometry from such a list: the rectangle bounding every
 * monitor, the monitor that overlaps a rectangle most, and one JSON object per monitor.
 * current_monitors makes a new grabber on each call.
 */
#include "monitors.h"

#include <algorithm>

namespace vexlo {

Result<std::vector<MonitorInfo>> current_monitors() {
  auto grabber = make_screen_grabber();
  return list_monitors(*grabber);
}

// Fails with the first error from any monitor's position or size. A missing name leaves the
// default name, and a failed primary query counts as not primary.
Result<std::vector<MonitorInfo>> list_monitors(ScreenGrabber& grabber) {
  auto all = grabber.all_monitors();
  if (!all) return fail(std::move(all).error());
  std::vector<MonitorInfo> monitors;
  monitors.reserve(all->size());
  for (size_t i = 0; i < all->size(); ++i) {
    const GrabberMonitor& m = *(*all)[i];
    MonitorInfo info;
    // This position is the id that monitor_for_rect returns.
    info.index = i;
    if (auto name = m.name()) info.name = std::move(*name);
    auto x = m.x();
    if (!x) return fail(std::move(x).error());
    auto y = m.y();
    if (!y) return fail(std::move(y).error());
    auto width = m.width();
    if (!width) return fail(std::move(width).error());
    auto height = m.height();
    if (!height) return fail(std::move(height).error());
    info.x = *x;
    info.y = *y;
    info.width = *width;
    info.height = *height;
    const auto primary = m.is_primary();
    info.primary = primary.ok() && *primary;
    monitors.push_back(std::move(info));
  }
  return monitors;
}

}  // namespace vexlo

namespace vexlo {

std::optional<Rect> desktop_bounds(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return std::nullopt;
  // Starting from the first monitor rather than from zero keeps a desktop that lies wholly at
  // negative coordinates correct.
  int64_t left = monitors.front().x, top = monitors.front().y;
  // Summed in 64 bits, because an int32 x plus a uint32 width can exceed 32 bits.
  int64_t right = int64_t{monitors.front().x} + monitors.front().width;
  int64_t bottom = int64_t{monitors.front().y} + monitors.front().height;
  for (const MonitorInfo& m : monitors) {
    left = std::min<int64_t>(left, m.x);
    top = std::min<int64_t>(top, m.y);
    right = std::max<int64_t>(right, int64_t{m.x} + m.width);
    bottom = std::max<int64_t>(bottom, int64_t{m.y} + m.height);
  }
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
              static_cast<uint32_t>(bottom - top)};
}

std::optional<uint64_t> monitor_for_rect(const Rect& rect, const std::vector<MonitorInfo>& monitors) {
  std::optional<uint64_t> best;
  uint64_t best_area = 0;
  for (const MonitorInfo& m : monitors) {
    const int64_t overlap_width =
        std::min(int64_t{rect.x} + rect.width, int64_t{m.x} + m.width) - std::max<int64_t>(rect.x, m.x);
    const int64_t overlap_height =
        std::min(int64_t{rect.y} + rect.height, int64_t{m.y} + m.height) - std::max<int64_t>(rect.y, m.y);
    // Rectangles that only touch give an overlap of 0 and are skipped; when none overlap, the
    // result stays nullopt.
    if (overlap_width <= 0 || overlap_height <= 0) continue;
    // Each overlap is below 2^32, so the product fits only unsigned.
    const uint64_t area = static_cast<uint64_t>(overlap_width) * static_cast<uint64_t>(overlap_height);
    // With >=, the later monitor wins a tie: a rectangle with 100x100 on each of monitors 0 and 1
    // gives 1.
    if (!best || area >= best_area) {
      best = m.index;
      best_area = area;
    }
  }
  return best;
}

nlohmann::json monitor_json(const MonitorInfo& monitor) {
  return nlohmann::json{{"index", monitor.index},
                        {"name", monitor.name},
                        {"x", monitor.x},
                        {"y", monitor.y},
                        {"width", monitor.width},
                        {"height", monitor.height},
                        {"primary", monitor.primary}};
}

}  // namespace vexlo
