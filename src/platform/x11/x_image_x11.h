// Reading pixels of X drawables into RgbaBitmaps: MIT-SHM when the server
// shares memory with us, XGetImage otherwise. X errors are recorded by the
// process's one error handler (x11_connection.h), never fatal.
#pragma once

#include <cstdint>

#include "image.h"
#include "result.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace vexlo {

// Reads rectangles of drawables on one display, reusing one shared-memory
// segment between reads. Not for use from several threads at once.
class XImageReader {
 public:
  // The display outlives the reader. Installs the process's X error
  // handler if nothing has yet.
  explicit XImageReader(Display* display);
  ~XImageReader();
  XImageReader(const XImageReader&) = delete;
  XImageReader& operator=(const XImageReader&) = delete;

  // The rectangle (x, y, width, height) of the drawable, which must lie
  // inside it and have the screen's depth (a window or a pixmap), as opaque
  // RGBA.
  Result<RgbaBitmap> read(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height);

 private:
  Result<RgbaBitmap> read_shared(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height);
  bool ensure_segment(size_t bytes);
  void release_segment();

  Display* display_;
  bool try_shared_;  // MIT-SHM is present and has not failed yet
  XShmSegmentInfo segment_{};
  size_t segment_bytes_ = 0;
};

// An XImage (ZPixmap) as opaque RGBA; 32-bit BGRX, the usual TrueColor
// layout, is converted directly, any other TrueColor layout pixel by pixel.
Result<RgbaBitmap> rgba_from_ximage(XImage& image);

}  // namespace vexlo
