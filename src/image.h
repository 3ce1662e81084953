// Pictures as every screenshot operation produces them.
#pragma once

#include <cstdint>
#include <vector>

namespace vexlo {

// 8-bit sRGB RGBA, rows top-down, each row exactly width * 4 bytes.
// Invariant: pixels.size() == width * height * 4.
struct RgbaBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  bool operator==(const RgbaBitmap&) const = default;
};

}  // namespace vexlo
