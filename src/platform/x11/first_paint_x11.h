// The first redirect of the root's subwindows, and the wait for each
// window's program to paint what the redirect uncovered.
//
// When the root's subwindows are first redirected, the server starts each
// window's picture from the screen as it is (so a covered part holds the
// covering window, a part past the screen black) and sends the windows
// expose events for those parts; only a window's program puts its own
// pixels there, when it gets round to it. Reading a picture before that
// gives another window's pixels, so a read waits for the program's first
// drawing into its window (XDamage), bounded.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "platform/x11/x11_connection.h"
#include "result.h"

namespace vexlo::x11 {

// The windows whose pictures the redirect started from the screen and
// whose programs have not painted since, as far as this connection has
// heard. Used on the thread that uses the connection.
class PaintWatch {
 public:
  PaintWatch(Display* display, int event_base, std::map<Window, Damage> unpainted,
             std::chrono::steady_clock::time_point until)
      : display_(display), event_base_(event_base), unpainted_(std::move(unpainted)), until_(until) {}
  ~PaintWatch();
  PaintWatch(const PaintWatch&) = delete;
  PaintWatch& operator=(const PaintWatch&) = delete;

  // Waits, until the end of the wait that began at the redirect, for the
  // program of top-level `top` to draw, and then until its drawing pauses
  // for a moment (a toolkit paints a window in several strokes). True when
  // the picture is the program's own by now (also for a window the screen
  // showed whole); false when its program has not painted.
  bool painted(Window top);

 private:
  // Reads the reports that have come, until `top`'s arrives (true) or
  // `until` passes (false).
  bool wait(Window top, std::chrono::steady_clock::time_point until);
  void forget(Window top);
  Display* display_;
  int event_base_;
  std::map<Window, Damage> unpainted_;  // by top-level window
  std::chrono::steady_clock::time_point until_;
};

// Redirects the root's subwindows on `x` (automatic) while the server is
// grabbed, with a damage watch created first on every top-level window that
// the screen does not show whole (on `window` itself, the client, for its
// top-level `top`; subwindows' drawing counts), so that the server's own
// painting at the redirect is set apart from the programs'. Then `keep`
// makes the redirect last (on the process's kept connection) and `x`'s own
// redirect is dropped; the wait for the programs ends `wait` after the
// redirect. The result is null when the windows were already redirected
// (by this process or another client: their pictures are their own) or the
// server has no Damage extension. Fails with keep's error, or when the
// server refuses the redirect.
Result<std::unique_ptr<PaintWatch>> redirect_and_watch_paint(const Connection& x, Window window, Window top,
                                                             std::chrono::milliseconds wait,
                                                             const std::function<Result<void>()>& keep);

}  // namespace vexlo::x11
