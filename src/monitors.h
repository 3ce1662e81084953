// The monitor list and the geometry rules relating rectangles to monitors.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "desktop.h"
#include "platform/screen_grabber.h"
#include "result.h"

namespace vexlo {

// Every monitor in the grabber's order, index = position. A monitor whose
// name or primary flag cannot be read keeps "" and false; one whose
// position or size cannot be read fails the whole list.
Result<std::vector<MonitorInfo>> list_monitors(ScreenGrabber& grabber);
// list_monitors over a fresh grabber of this desktop: what Platform::monitors
// answers on every backend.
Result<std::vector<MonitorInfo>> current_monitors();

// The smallest rectangle containing every monitor; none for an empty list.
std::optional<Rect> desktop_bounds(const std::vector<MonitorInfo>& monitors);

// The `index` of the monitor with the largest positive overlap with `rect`
// (on equal areas the later monitor in the list); none when no monitor
// overlaps it. Edges are computed in 64 bits, so no sum overflows.
std::optional<uint64_t> monitor_for_rect(const Rect& rect, const std::vector<MonitorInfo>& monitors);

// {"height","index","name","primary","width","x","y"} (keys sorted).
nlohmann::json monitor_json(const MonitorInfo& monitor);

}  // namespace vexlo
