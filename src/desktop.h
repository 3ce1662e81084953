// The desktop model: monitors and top-level windows, in desktop physical
// pixels (the virtual-screen coordinates; the primary monitor's top-left is
// 0,0). Rectangles are half-open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rect.h"

namespace vexlo {

// A window as the desktop names it: an HWND on Windows, an XID on X11.
using NativeWindow = uint64_t;

struct MonitorInfo {
  uint64_t index = 0;  // position in the listing, from 0; meaningful within one listing
  std::string name;    // display device name; empty when unknown
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;

  bool operator==(const MonitorInfo&) const = default;
};

struct WindowInfo {
  std::string title;                   // exactly as the window reports it
  std::optional<std::string> process;  // executable file name, when readable
  std::optional<uint32_t> pid;
  NativeWindow hwnd = 0;
  std::optional<Rect> rect;  // the frame; absent exactly while minimized
  bool minimized = false;
  std::optional<uint64_t> monitor;  // the monitor holding most of rect

  bool operator==(const WindowInfo&) const = default;
};

}  // namespace vexlo
