// Reading pixels of X drawables into RgbaBitmaps: MIT-SHM when the server
// shares memory with us, XGetImage otherwise. Also a scoped trap for X
// protocol errors, which Xlib would otherwise answer by ending the process.
#pragma once

#include <cstdint>

#include "image.h"
#include "result.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace vexlo {

// While alive, X errors are recorded instead of ending the process. Xlib's
// handler is process-wide, so a trap covers every display for its
// lifetime; keep it short.
class X11ErrorTrap {
 public:
  X11ErrorTrap();
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  // The first error code seen since the trap was set (0: none). Call after
  // a round trip (XSync) to see errors of earlier requests.
  int error_code() const;

 private:
  XErrorHandler previous_;
};

// Reads rectangles of drawables on one display, reusing one shared-memory
// segment between reads. Not for use from several threads at once.
class XImageReader {
 public:
  explicit XImageReader(Display* display);  // the display outlives the reader
  ~XImageReader();
  XImageReader(const XImageReader&) = delete;
  XImageReader& operator=(const XImageReader&) = delete;

  // The rectangle (x, y, width, height) of the drawable, which must lie
  // inside it, as opaque RGBA.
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
