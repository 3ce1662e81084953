// The wait for a window's program to paint the parts of its picture that
// the screen does not show.
//
// Once the root's subwindows are redirected, each top-level window keeps
// its own picture; but a part that the screen did not show when the
// picture began (covered, or past the screen's edge) starts as what the
// screen held there (another window, black), and only the window's program
// puts its own pixels there, when it gets round to it. That holds whoever
// made the redirect, and however long ago: another process may have made
// it a moment earlier. So a read asks the program to paint those parts (it
// clears them, which sends the program expose events and lets the server
// paint the window's background there) and waits for the program's drawing
// (XDamage), bounded.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace vexlo::x11 {

// A desktop rectangle, right and bottom edges excluded.
struct Area {
  int64_t left, top, right, bottom;
  bool overlaps(const Area& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
  Area intersection(const Area& other) const;
  bool empty() const { return right <= left || bottom <= top; }
};

// The parts of `area` (desktop pixels) that the screen does not show of
// top-level `top`: where a viewable window stacked above it overlaps, or
// past the screen's edges. Empty when the screen shows all of it; the
// whole area when `top` is not a child of the root. The questions about
// the windows above go out together and are answered in one round trip.
std::vector<Area> hidden_parts(const Connection& x, Window top, const Area& area);

// What a wait for a window's paint found.
enum class Paint {
  // The program painted the parts the screen does not show (or there are
  // none): the picture is its own.
  Painted,
  // No one draws in the window when it is exposed, and the server painted
  // the window's background over those parts: that is its picture there.
  ByTheServer,
  // The program did not paint within the wait: those parts may still hold
  // what was there before (other windows' pixels).
  Unpainted,
};

// On `x`, a connection that selects no events, while the root's subwindows
// are redirected: asks the program of client `window`, whose top-level is
// `top`, to paint the parts of `top` that the screen does not show, and
// waits up to `wait` for the program's drawing into `window` (its
// subwindows' drawing counts), then until the drawing pauses for a moment
// (a toolkit paints a window in several strokes), a little longer at most.
// A server without the Damage or XFixes extension gives Unpainted at once.
Paint await_own_paint(const Connection& x, Window window, Window top, std::chrono::milliseconds wait);

}  // namespace vexlo::x11
