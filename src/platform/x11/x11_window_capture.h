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
#include <string>
#include <string_view>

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
  // The screen did not show the whole window and its program did not paint
  // within kFirstPaintWait of being asked: parts the screen did not show
  // may hold what was there (another window, black).
  bool unpainted = false;
};

// How long a read waits for the program of a window that the screen does
// not show whole to paint the parts it does not show.
inline constexpr std::chrono::milliseconds kFirstPaintWait{3000};

// The warning for a picture whose window did not paint in time, naming the
// window by `title` (its control characters made visible).
std::string unpainted_warning(std::string_view title);

// Why a window could not be read; `gone` when the window no longer exists
// (as opposed to being unmapped or minimized for now).
struct WindowReadError {
  Error error;
  bool gone = false;
};

// When a reader redirects the root's subwindows (automatic: the server
// still paints the screen), on a connection kept for the process's life so
// that the redirect stays: at once (a frame source, whose window may be
// covered at any time; it asks for the window's paint once, with
// await_paint, before its first frame), or at the first read of a window
// that the screen does not show whole (single pictures: a window in plain
// sight is read off the screen; every read of a window that the screen does
// not show whole asks its program to paint those parts and waits for it,
// see first_paint_x11.h).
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
  // painted where it stands. Outside the top-level window's shape (a shaped
  // window such as xeyes) the picture is black, covered or not. Fails with
  // `gone` set once the window is destroyed; with "the window is not shown
  // (minimized or unmapped)" while it has no picture.
  Result<WindowPicture, WindowReadError> read(Window window, bool cursor);
  // Asks the window's program to paint what the screen does not show of it
  // and waits for that, as a read of a WhenCovered reader does.
  Paint await_paint(Window window);
  // The window still exists.
  bool exists(Window window);
  // Whether the root's subwindows are redirected for this reader by now.
  bool redirected() const { return redirected_; }
  // Whether the reader's connection to the X server broke.
  bool lost() const { return x_->lost(); }

 private:
  explicit WindowReader(std::unique_ptr<Connection> connection);
  // The picture placed at (x, y), black outside the shape of top-level
  // `top` (whose inside begins at top_x, top_y), with the pointer when
  // asked.
  Result<WindowPicture, WindowReadError> finish(RgbaBitmap bitmap, Window top, int32_t top_x, int32_t top_y,
                                                int32_t x, int32_t y, bool cursor);
  std::unique_ptr<Connection> x_;
  std::unique_ptr<XImageReader> reader_;  // over x_
  bool redirected_ = false;  // the root's subwindows are redirected
  bool await_each_read_ = false;  // a WhenCovered reader
};

}  // namespace vexlo::x11
