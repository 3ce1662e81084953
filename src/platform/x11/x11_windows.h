// The window list of the X11 desktop: the window manager's client windows
// with their titles, processes, states and frame rectangles.
#pragma once

#include <optional>
#include <vector>

#include "desktop.h"
#include "platform/x11/x11_connection.h"
#include "result.h"

namespace vexlo::x11 {

// The listed top-level windows, topmost first, each with the monitor of
// `monitors` that holds most of it. Left out: windows neither viewable nor
// minimized, the calling process's own, those whose title is empty after
// trimming white space, those on another virtual desktop, and those whose
// frame has no area. Fails only when the window list cannot be read.
Result<std::vector<WindowInfo>> enumerate_windows(const Connection& x, const std::vector<MonitorInfo>& monitors);

// The frame on the desktop: the client rectangle (with its border) plus the
// window manager's frame extents; none when the window is gone or the
// rectangle has no area.
std::optional<Rect> window_frame_rect(const Connection& x, Window window);

// The window is iconified (_NET_WM_STATE_HIDDEN, or ICCCM's IconicState).
bool is_minimized(const Connection& x, Window window);

// The window is viewable and not iconified; false when it is gone.
bool is_shown(const Connection& x, Window window);

// The window's title: _NET_WM_NAME as UTF-8, else WM_NAME; none when it
// has neither.
std::optional<std::string> window_title(const Connection& x, Window window);

}  // namespace vexlo::x11
