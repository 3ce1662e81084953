// Icons of the Windows shell: the program's own icon resource and RGBA
// pictures turned into icons and back.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <type_traits>

#include "image.h"

namespace vexlo {

// The icon resource id of the application icon (vexlo.rc).
inline constexpr int kApplicationIconId = 1;

struct IconDeleter {
  void operator()(HICON icon) const {
    if (icon) DestroyIcon(icon);
  }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The application icon at that size in pixels, or null when the program
// carries none (test programs).
IconHandle application_icon(int size);
// An icon of the picture's size with its pixels and alpha; null on failure.
IconHandle icon_from_rgba(const RgbaBitmap& picture);
// The pixels of an icon's image of `size` x `size` (straight alpha).
std::optional<RgbaBitmap> rgba_from_icon(HICON icon, int size);

}  // namespace vexlo
