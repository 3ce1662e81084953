// The XFixes pointer painted through a connection the caller keeps, for
// callers that paint it often (a recording's frames).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "image.h"
#include "platform/platform.h"
#include "result.h"

namespace vexlo::x11 {

// draw_cursor (platform/cursor.h) over `display`, which the calling thread
// owns for the call.
Result<void> draw_cursor_with(Display* display, RgbaBitmap& bitmap, int32_t origin_x, int32_t origin_y);
// The same over a frame's blue, green, red, alpha pixels.
Result<void> draw_cursor_on_frame(Display* display, BgraFrame& frame, int32_t origin_x, int32_t origin_y);

}  // namespace vexlo::x11
