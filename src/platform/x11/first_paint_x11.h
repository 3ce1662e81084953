// The first redirect of a window that the screen does not show whole, and
// the wait for its program to paint what the redirect uncovered.
//
// When the root's subwindows are first redirected, the server starts each
// window's picture from the screen as it is (so a covered part holds the
// covering window, a part past the screen black) and sends the window
// expose events for those parts; only the window's program puts its own
// pixels there, when it gets round to it. Reading the picture before that
// gives another window's pixels, so the read waits for the program's first
// drawing into the window (XDamage), bounded.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>

#include "platform/x11/x11_connection.h"
#include "result.h"

namespace vexlo::x11 {

// How the window's picture came to be.
enum class FirstPaint {
  Kept,       // it was already kept (redirected earlier, by us or another client)
  Painted,    // redirected now, and the window's program has painted since
  Unpainted,  // redirected now, and the program did not paint within the wait
};

// Redirects the root's subwindows on `x` (automatic) while the server is
// grabbed, with a damage watch on `window` (the client; its subwindows'
// drawing counts) created first, so that the server's own painting at the
// redirect is set apart from the program's. Then `keep` makes the redirect
// last (on the process's kept connection) and `x`'s own redirect is
// dropped. Waits up to `wait` for the program's drawing; after its first
// drawing, until the drawing has paused for a moment (a toolkit paints a
// window in several strokes). Fails with keep's error, or when the server
// refuses the redirect. Without the Damage extension, nothing is waited for
// (Painted).
Result<FirstPaint> redirect_and_wait_for_paint(const Connection& x, Window window, Window top,
                                               std::chrono::milliseconds wait,
                                               const std::function<Result<void>()>& keep);

}  // namespace vexlo::x11
