// The desktop's screen grabber: monitors with their geometry and their
// pictures. The monitor list and every screenshot of a monitor or region
// come through it. Each backend defines make_screen_grabber().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "rect.h"
#include "result.h"

namespace vexlo {

// One monitor as the grabber enumerated it. Its answers describe the
// monitor at the time of the call; every call may fail with the grabber's
// error.
class GrabberMonitor {
 public:
  virtual ~GrabberMonitor() = default;
  virtual Result<std::string> name() const = 0;  // display device name
  virtual Result<int32_t> x() const = 0;         // desktop physical pixels
  virtual Result<int32_t> y() const = 0;
  virtual Result<uint32_t> width() const = 0;  // current display mode's size
  virtual Result<uint32_t> height() const = 0;
  virtual Result<bool> is_primary() const = 0;
  // The monitor's picture; its size may differ from width() x height().
  virtual Result<RgbaBitmap> capture_image() const = 0;
  // The part `area` (desktop pixels, inside the monitor) of the monitor's
  // picture written into `canvas` with its top-left at (x, y) (canvas
  // pixels; the part fits). Fails like capture_image(), and also when the
  // picture would not come at the monitor's reported size: the caller then
  // takes capture_image(). On failure the canvas may hold part of the
  // picture. By default through capture_image(); a grabber that can write
  // in place saves the picture of its own.
  virtual Result<void> capture_into(const Rect& area, RgbaBitmap& canvas, uint32_t x, uint32_t y) const;
};

// Not shared between threads: each user makes its own.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Every monitor, in the system's enumeration order.
  virtual Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() = 0;
  // The monitor containing the desktop point; fails when none does.
  virtual Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t x, int32_t y) = 0;
};

std::unique_ptr<ScreenGrabber> make_screen_grabber();

}  // namespace vexlo
