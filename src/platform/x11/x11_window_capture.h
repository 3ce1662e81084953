// Pictures of single X11 windows through the Composite extension: once the
// root's subwindows are redirected, every top-level window keeps its own
// off-screen picture, so a window's pixels can be read also while other
// windows cover it or it reaches past the screen.
//
// What is captured: the window's frame as the window list gives it (the
// client rectangle plus the window manager's _NET_FRAME_EXTENTS, the rule
// behind WindowInfo.rect), read from the picture of the top-level window
// that holds the client (the manager's frame window, or the client itself
// when nothing reparented it), clipped to that picture. The frame is always
// redirectable: the redirect covers every child of the root.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "image.h"
#include "platform/x11/first_paint_x11.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x_image_x11.h"
#include "result.h"

namespace vexlo::x11 {

// A window's picture (opaque RGBA) and the desktop position of its top-left
// pixel.
struct WindowPicture {
  RgbaBitmap bitmap;
  int32_t x = 0;
  int32_t y = 0;
  // The reader's redirect started the window's picture from the screen and
  // the window's program did not paint within kFirstPaintWait of it: parts
  // the screen did not show may hold what was there (another window, black).
  bool unpainted = false;
};

// How long after the redirect reads wait for the programs of the windows
// it uncovered to paint their pictures.
inline constexpr std::chrono::milliseconds kFirstPaintWait{3000};

// Why a window could not be read; `gone` when the window no longer exists
// (as opposed to being unmapped or minimized for now).
struct WindowReadError {
  Error error;
  bool gone = false;
};

// When a reader redirects the root's subwindows (automatic: the server
// still paints the screen), on a connection kept for the process's life so
// that the redirect stays: at once (a frame source, whose window may be
// covered at any time), or at the first read of a window that the screen
// does not show whole (single pictures: a window in plain sight is read off
// the screen; a window that needs the redirect is read once its program has
// painted the parts the screen did not show, see first_paint_x11.h).
enum class WindowRedirect { AtOnce, WhenCovered };

// Reads windows through a connection of its own; used by one thread at a
// time.
class WindowReader {
 public:
  // Fails with "could not open the X display" or "the X server has no
  // Composite extension (0.2 or later) to capture windows with".
  static Result<std::unique_ptr<WindowReader>> open(WindowRedirect redirect);
  ~WindowReader();
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  // The window's current frame (see above); with `cursor`, the pointer
  // painted where it stands. Fails with `gone` set once the window is
  // destroyed; with "the window is not shown (minimized or unmapped)" while
  // it has no picture.
  Result<WindowPicture, WindowReadError> read(Window window, bool cursor);
  // The window still exists.
  bool exists(Window window);
  // Whether the root's subwindows are redirected for this reader by now.
  bool redirected() const { return redirected_; }
  // Whether the reader's connection to the X server broke.
  bool lost() const { return x_->lost(); }

 private:
  explicit WindowReader(std::unique_ptr<Connection> connection);
  // The picture placed at (x, y), with the pointer when asked.
  Result<WindowPicture, WindowReadError> finish(RgbaBitmap bitmap, int32_t x, int32_t y, bool cursor);
  std::unique_ptr<Connection> x_;
  std::unique_ptr<XImageReader> reader_;  // over x_
  bool redirected_ = false;  // the root's subwindows are redirected
  // The windows whose pictures this reader's redirect started from the
  // screen, until their programs paint; over x_.
  std::unique_ptr<PaintWatch> paint_watch_;
};

}  // namespace vexlo::x11
