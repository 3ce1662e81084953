// The monitor list and the geometry rules relating rectangles to monitors.
#pragma once

#include <vector>

#include "desktop.h"
#include "platform/screen_grabber.h"
#include "result.h"

namespace vexlo {

// Every monitor in the grabber's order, index = position. A monitor whose
// name or primary flag cannot be read keeps "" and false; one whose
// position or size cannot be read fails the whole list.
Result<std::vector<MonitorInfo>> list_monitors(ScreenGrabber& grabber);

}  // namespace vexlo
