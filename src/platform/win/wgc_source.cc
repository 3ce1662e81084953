/*
 * Turns the platform's desktop records into WgcItems and hands them to wgc_start or wgc_grab_once.
 * Windows go by their stored handle, monitors by the handle nearest their centre, and regions by
 * their monitor plus a crop.
 */
#include "platform/win/wgc_source.h"

#include <variant>

#include "platform/capture_geometry.h"

namespace vexlo {

HWND native_window_handle(NativeWindow window) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

HMONITOR capture_monitor_handle(const MonitorInfo& monitor) {
  // MonitorInfo carries no handle, so the monitor is found again from its centre point; NEAREST
  // still yields one when the layout has changed.
  const DesktopPoint centre = monitor_centre(monitor);
  return MonitorFromPoint(POINT{centre.x, centre.y}, MONITOR_DEFAULTTONEAREST);
}

Result<std::unique_ptr<FrameSource>> wgc_start_record_source(const RecordSource& source, bool cursor) {
  struct Start {
    bool cursor;
    Result<std::unique_ptr<CaptureSession>> operator()(const RecordSource::Window& w) const {
      return wgc_start(WgcItem::for_window(native_window_handle(w.window.hwnd)), cursor, std::nullopt);
    }
    Result<std::unique_ptr<CaptureSession>> operator()(const RecordSource::Monitor& m) const {
      return wgc_start(WgcItem::for_monitor(capture_monitor_handle(m.monitor)), cursor, std::nullopt);
    }
    Result<std::unique_ptr<CaptureSession>> operator()(const RecordSource::Region& r) const {
      return wgc_start(WgcItem::for_monitor(capture_monitor_handle(r.monitor)), cursor,
                       crop_relative_to_monitor(r.rect, r.monitor));
    }
  };
  // std::visit picks the operator() for the source's alternative; the cursor flag travels inside
  // Start.
  auto started = std::visit(Start{cursor}, source.value);
  if (!started) return fail(std::move(started).error());
  // Upcasts the CaptureSession to the FrameSource interface.
  return std::unique_ptr<FrameSource>(std::move(*started));
}

Result<BgraFrame> wgc_grab_window(const WindowInfo& window, bool cursor) {
  return wgc_grab_once(WgcItem::for_window(native_window_handle(window.hwnd)), cursor, std::nullopt);
}

}  // namespace vexlo
