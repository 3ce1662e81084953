// Recording sources of the X11 desktop: the X server is asked for a picture
// at a steady rate (PollingFrameSource) — a window through its Composite
// picture, a monitor or region through a shared-memory grab of the root.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "result.h"

namespace vexlo::x11 {

// At most about 60 grabs a second: no recording asks for more, and the
// recorder only ever takes the newest frame. Screen sources grab again only
// once the recorder has taken their newest frame.
inline constexpr std::chrono::nanoseconds kPollInterval{1'000'000'000 / 60};

// A running source owned by the caller; its frames are BGRA with, with
// `cursor`, the pointer painted in. A window's frames have alpha 255; a
// monitor's or region's are written by the server into memory shared with
// it, when it shares memory, with its padding byte (0 on most servers) in
// place of alpha. A window source's frames have
// the window's current frame size, and the source ends once the window is
// destroyed (a minimized or unmapped window only gives no new frames). A
// monitor or region source grabs that rectangle of the screen. Fails when
// the display cannot be opened, the server cannot capture windows, the
// window is already gone, or the rectangle lies off the screen.
Result<std::unique_ptr<FrameSource>> start_frame_source(const RecordSource& source, bool cursor);

}  // namespace vexlo::x11
