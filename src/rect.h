// A rectangle in desktop physical pixels (the virtual-screen coordinates).
#pragma once

#include <cstdint>

namespace vexlo {

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const Rect&) const = default;
};

}  // namespace vexlo
