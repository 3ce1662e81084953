// Reading pictures in tests: one pixel, a solid area, what changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "image.h"
#include "platform/platform.h"

namespace vexlo::test {

// A pixel as red, green, blue, alpha.
using Px = std::array<uint8_t, 4>;

Px pixel(const RgbaBitmap& b, uint32_t x, uint32_t y);
// A frame's pixel, given as RGBA too (frames hold BGRA).
Px frame_pixel(const BgraFrame& f, uint32_t x, uint32_t y);
// Every pixel of the rectangle is `colour`.
bool all_of(const RgbaBitmap& b, uint32_t x, uint32_t y, uint32_t width, uint32_t height, Px colour);
bool all_of(const RgbaBitmap& b, Px colour);
// The bounding box {left, top, right, bottom} (right and bottom exclusive)
// of the pixels of `after` that differ from `before`; none when none do.
std::optional<std::array<uint32_t, 4>> changed_box(const RgbaBitmap& before, const RgbaBitmap& after);

}  // namespace vexlo::test
