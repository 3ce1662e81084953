// Reading pixels of X drawables into RgbaBitmaps and frames: MIT-SHM when
// the server shares memory with us, XGetImage otherwise. X errors are
// recorded by the process's one error handler (x11_connection.h), never
// fatal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"
#include "platform/x11/shm_frames_x11.h"
#include "result.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace vexlo {

// The byte order of the pixels a read writes; alpha is always 255.
enum class PixelOrder { Rgba, Bgra };

// Where a read writes: `rows` rows of 4-byte pixels, `stride` bytes apart.
struct PixelTarget {
  uint8_t* pixels;
  size_t stride;
  PixelOrder order;
};

// A fresh MIT-SHM segment of `bytes` bytes attached on both sides, in
// `segment`; false when the server would not share memory (then nothing is
// held). The segment goes away once both sides have detached it.
bool attach_shared_segment(Display* display, size_t bytes, XShmSegmentInfo& segment);
// Detaches it on both sides, after the server is done with it.
void detach_shared_segment(Display* display, XShmSegmentInfo& segment);

// One MIT-SHM segment shared with the X server of a display, grown to the
// largest size asked and kept: a fresh segment of a desktop's size costs a
// system call and its page faults every time. Not for use from several
// threads at once.
class SharedImageMemory {
 public:
  // The display outlives the segment.
  explicit SharedImageMemory(Display* display) : display_(display) {}
  ~SharedImageMemory() { release(); }
  SharedImageMemory(const SharedImageMemory&) = delete;
  SharedImageMemory& operator=(const SharedImageMemory&) = delete;

  // At least `bytes` bytes, attached on both sides; false when the server
  // would not share memory (then nothing is held).
  bool ensure(size_t bytes);
  XShmSegmentInfo& segment() { return segment_; }
  char* data() const { return segment_.shmaddr; }
  void release();

 private:
  Display* display_;
  XShmSegmentInfo segment_{};
  size_t bytes_ = 0;
};

// Reads rectangles of drawables on one display, reusing one shared-memory
// segment between reads (it grows to the largest rectangle read). Not for
// use from several threads at once.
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
  // The same rectangle written straight to `target` (width x height
  // pixels), converted in one pass. On failure the target may hold part of
  // the picture.
  Result<void> read_into(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height,
                         const PixelTarget& target);
  // The frame's rectangle (x, y and the frame's size) of the drawable,
  // written by the server straight into the frame's segment (a frame of a
  // ShmFramePool on this display) and left as it wrote it: 32-bit BGRX
  // words whose fourth byte is the server's padding (0 on most servers),
  // not alpha. False when the server's pixels are not BGRX words, which
  // only read_into converts; the frame then holds nothing useful.
  Result<bool> read_into_frame(Drawable drawable, int32_t x, int32_t y, x11::ShmFrame& frame);

 private:
  Result<void> read_shared(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height,
                           const PixelTarget& target);

  Display* display_;
  bool try_shared_;  // MIT-SHM is present and has not failed yet
  SharedImageMemory memory_;
};

// An XImage (ZPixmap) as opaque RGBA; 32-bit BGRX, the usual TrueColor
// layout, is converted directly, any other TrueColor layout pixel by pixel.
Result<RgbaBitmap> rgba_from_ximage(XImage& image);
// The same conversion into a target of image.width x image.height pixels;
// large images are converted on several threads.
Result<void> convert_ximage(XImage& image, const PixelTarget& target);

}  // namespace vexlo
