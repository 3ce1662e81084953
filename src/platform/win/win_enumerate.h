// The window list of the Windows desktop: EnumWindows in Z order, filtered
// to the windows a user could mean by a title.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "desktop.h"
#include "result.h"

namespace vexlo {

// The listed top-level windows, topmost first, each with the monitor of
// `monitors` that holds most of it. Fails only when EnumWindows fails (the
// system's error text); every per-window failure leaves a field absent or
// the window out.
Result<std::vector<WindowInfo>> enumerate_windows(const std::vector<MonitorInfo>& monitors);

// The extended frame bounds, else GetWindowRect's rectangle; none when
// neither can be read or it has no area.
std::optional<Rect> window_frame_rect(HWND hwnd);

// EnumWindows' callback: appends the handle to the std::vector<HWND> that
// `list` points to; always TRUE, so that every window is visited.
BOOL CALLBACK collect_window_handle(HWND hwnd, LPARAM list);

inline HWND to_hwnd(NativeWindow window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
inline NativeWindow from_hwnd(HWND hwnd) { return static_cast<NativeWindow>(reinterpret_cast<uintptr_t>(hwnd)); }

}  // namespace vexlo
