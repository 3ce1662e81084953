// The pointer of the X11 desktop, from XFixes (premultiplied ARGB),
// composited over the picture.
#include "platform/cursor.h"

#include "platform/x11/cursor_x11.h"

#include <memory>
#include <vector>

#include "cursor_overlay.h"
#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace vexlo {

Result<void> draw_cursor(RgbaBitmap& bitmap, int32_t origin_x, int32_t origin_y) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return fail(x11::no_display_error());
  return x11::draw_cursor_with(display.get(), bitmap, origin_x, origin_y);
}

namespace {

// Paints the XFixes cursor over 4-byte pixels whose colour channels come in
// the order of `bgra` (blue first) or RGBA: compositing treats the channels
// alike, so the cursor's own channels are given in the picture's order.
Result<void> paint_cursor(Display* display, std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                          int32_t origin_x, int32_t origin_y, bool bgra) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    return fail(Error("the X server has no XFixes extension for the cursor image"));
  }
  std::unique_ptr<XFixesCursorImage, int (*)(void*)> image(XFixesGetCursorImage(display), XFree);
  if (!image) return fail(Error("the X server did not give the cursor image"));

  // Root coordinates are desktop coordinates.
  CursorGeometry cursor;
  cursor.pointer_x = image->x;
  cursor.pointer_y = image->y;
  cursor.hotspot_x = image->xhot;
  cursor.hotspot_y = image->yhot;
  cursor.width = image->width;
  cursor.height = image->height;
  const auto place = place_cursor(cursor, width, height, origin_x, origin_y);
  if (!place) return {};
  // XFixes hands each 32-bit ARGB pixel in an unsigned long.
  std::vector<uint32_t> argb(size_t{cursor.width} * cursor.height);
  for (size_t i = 0; i < argb.size(); ++i) {
    uint32_t pixel = static_cast<uint32_t>(image->pixels[i]);
    if (bgra) pixel = (pixel & 0xff00ff00u) | ((pixel >> 16) & 0xffu) | ((pixel & 0xffu) << 16);
    argb[i] = pixel;
  }
  composite_cursor(pixels, width, *place, argb, cursor.width);
  return {};
}

}  // namespace

Result<void> x11::draw_cursor_with(Display* display, RgbaBitmap& bitmap, int32_t origin_x, int32_t origin_y) {
  return paint_cursor(display, bitmap.pixels, bitmap.width, bitmap.height, origin_x, origin_y, false);
}

Result<void> x11::draw_cursor_on_frame(Display* display, BgraFrame& frame, int32_t origin_x, int32_t origin_y) {
  return paint_cursor(display, frame.bytes(), frame.width, frame.height, origin_x, origin_y, true);
}

}  // namespace vexlo
