// The desktop's records (windows, monitors, regions) turned into capture
// sessions: what the Windows platform calls for a window screenshot and for
// a recording's frame source.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/platform.h"
#include "platform/win/wgc.h"
#include "result.h"

namespace vexlo {

HWND native_window_handle(NativeWindow window);

// The monitor handle that names `monitor` to the capture: the one nearest
// to its centre point.
HMONITOR capture_monitor_handle(const MonitorInfo& monitor);

// A running capture for a recording: a window as it is; a monitor through
// its handle; a region through its monitor's handle with the region as a
// crop relative to that monitor. The caller owns the source.
Result<std::unique_ptr<FrameSource>> wgc_start_record_source(const RecordSource& source, bool cursor);

// One frame of the window (its own pixels, also when covered), the pointer
// drawn in by the system when `cursor` is set.
Result<BgraFrame> wgc_grab_window(const WindowInfo& window, bool cursor);

}  // namespace vexlo
