/*
 * Reads RGBA bitmaps and BGRA frames as four bytes a pixel, row after row of width pixels, always
 * giving RGBA. all_of and changed_box build on pixel to check a solid rectangle or to find what
 * differs.
 */
#include "support/pixels.h"

#include <algorithm>

namespace vexlo::test {

Px pixel(const RgbaBitmap& b, uint32_t x, uint32_t y) {
  // size_t{y} widens before the multiply, so the offset cannot wrap at 32 bits; x and y must lie
  // inside the bitmap, as nothing checks them.
  const uint8_t* p = &b.pixels[(size_t{y} * b.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

Px frame_pixel(const BgraFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = &f.bytes()[(size_t{y} * f.width + x) * 4];
  // Bytes 0 and 2 swap places to turn BGRA into RGBA.
  return {p[2], p[1], p[0], p[3]};
}

bool all_of(const RgbaBitmap& b, uint32_t x, uint32_t y, uint32_t width, uint32_t height, Px colour) {
  for (uint32_t row = y; row < y + height; ++row) {
    for (uint32_t col = x; col < x + width; ++col) {
      if (pixel(b, col, row) != colour) return false;
    }
  }
  return true;
}

bool all_of(const RgbaBitmap& b, Px colour) { return all_of(b, 0, 0, b.width, b.height, colour); }

std::optional<std::array<uint32_t, 4>> changed_box(const RgbaBitmap& before, const RgbaBitmap& after) {
  std::optional<std::array<uint32_t, 4>> box;
  for (uint32_t y = 0; y < after.height; ++y) {
    for (uint32_t x = 0; x < after.width; ++x) {
      if (pixel(before, x, y) == pixel(after, x, y)) continue;
      // The first differing pixel starts a one-pixel box. For example, differences at (5,1) and
      // then (2,3) give {5,1,6,2}, then {2,1,6,4}.
      if (!box) box = std::array<uint32_t, 4>{x, y, x + 1, y + 1};
      (*box)[0] = std::min((*box)[0], x);
      (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x + 1);
      (*box)[3] = std::max((*box)[3], y + 1);
    }
  }
  return box;
}

}  // namespace vexlo::test
