// The pointer painted into a captured picture, as the desktop draws it.
#pragma once

#include <cstdint>

#include "image.h"
#include "result.h"

namespace vexlo {

// Paints the current cursor into `bitmap` where it stands on the desktop;
// (origin_x, origin_y) is the desktop position of the bitmap's top-left
// pixel. Only the cursor's rectangle inside the bitmap changes, and those
// pixels end opaque. Succeeds without drawing when the cursor is hidden or
// off the bitmap; fails with the system's error otherwise. Runs on the
// calling thread; defined by each backend.
Result<void> draw_cursor(RgbaBitmap& bitmap, int32_t origin_x, int32_t origin_y);

}  // namespace vexlo
