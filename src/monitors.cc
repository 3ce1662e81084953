#include "monitors.h"

namespace vexlo {

Result<std::vector<MonitorInfo>> list_monitors(ScreenGrabber& grabber) {
  auto all = grabber.all_monitors();
  if (!all) return fail(std::move(all).error());
  std::vector<MonitorInfo> monitors;
  monitors.reserve(all->size());
  for (size_t i = 0; i < all->size(); ++i) {
    const GrabberMonitor& m = *(*all)[i];
    MonitorInfo info;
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
