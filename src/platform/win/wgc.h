// Screen capture through Windows.Graphics.Capture: a running frame source
// for recordings and a one-shot grab of a window or monitor for
// screenshots. Frames arrive on system worker threads, are copied out of
// the GPU into tight BGRA buffers and published in a shared slot, from
// which readers take the newest one.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/capture_geometry.h"
#include "platform/platform.h"
#include "platform/win/com_ref.h"
#include "platform/win/wgc_device.h"
#include "platform/win/winrt_capture_abi.h"
#include "result.h"

namespace vexlo {

inline constexpr char kWgcLogTarget[] = "vexlo_lib::platform::win::wgc";

// What to capture: a top-level window or a whole monitor.
struct WgcItem {
  enum class Kind { kWindow, kMonitor };
  Kind kind = Kind::kWindow;
  HWND window = nullptr;
  HMONITOR monitor = nullptr;

  static WgcItem for_window(HWND window) { return {Kind::kWindow, window, nullptr}; }
  static WgcItem for_monitor(HMONITOR monitor) { return {Kind::kMonitor, nullptr, monitor}; }
};

// The state one session shares with its two event handlers; freed with the
// last of them. Lock order: pool_size_lock before device_lock; lock is
// never held with either.
struct FrameSlot {
  std::mutex device_lock;
  CaptureDevice device;  // under device_lock

  std::mutex lock;
  SharedFrame latest;  // under lock
  std::condition_variable wake;  // on every new frame and when the item closes

  std::mutex pool_size_lock;
  winrt_abi::SizeInt32 pool_size{0, 0};  // what the frame pool was last made for

  std::optional<CropRect> crop;  // in the captured surface's pixels
  std::atomic<bool> closed{false};  // the item closed; set once
};

// One running capture; dropping it ends the capture (wgc_close). Readers
// use it from one thread; frames stay valid after it is gone.
class CaptureSession final : public FrameSource {
 public:
  CaptureSession() = default;
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  ~CaptureSession() override;

  SharedFrame latest_frame() override;
  bool has_ended() override;
  SharedFrame wait_frame(std::chrono::milliseconds timeout) override;

  std::shared_ptr<FrameSlot> slot;
  ComRef<winrt_abi::IDirect3D11CaptureFramePool> frame_pool;
  ComRef<winrt_abi::IGraphicsCaptureSession> session;
  ComRef<winrt_abi::IGraphicsCaptureItem> item;
};

// Starts capturing `item`; the system draws the pointer into the frames
// when `cursor` is set. `crop` restricts the frames to that part of the
// surface (clipped to it). Errors: "Windows.Graphics.Capture is not
// available on this system", or a context ("creating the Direct3D device",
// "Windows will not capture this monitor", ...) over the system's text.
Result<std::unique_ptr<CaptureSession>> wgc_start(const WgcItem& item, bool cursor,
                                                  const std::optional<CropRect>& crop);

// One frame of `item`: starts a session, waits up to 3 seconds for its
// first frame and ends the session before returning.
Result<BgraFrame> wgc_grab_once(const WgcItem& item, bool cursor, const std::optional<CropRect>& crop);

// A frame already in the slot at once; else waits for one until the item
// closes or the timeout passes (both give none).
SharedFrame wgc_wait_frame(FrameSlot& slot, std::chrono::milliseconds timeout);

// Makes `frame` the slot's newest frame and wakes every waiter; the frame
// it replaces lives on while a reader holds it.
void wgc_publish_frame(FrameSlot& slot, SharedFrame frame);

// Closes the session and the frame pool (failures ignored) and lets go of
// everything; no frame is published afterwards. Safe to call twice.
void wgc_close(CaptureSession& session);

// Takes the pool's next frame, publishes its pixels (the sub-rectangle of
// the crop or the content) and remakes the pool when the content size
// changed. Runs on the system's worker threads.
Result<void> wgc_read_frame(FrameSlot& slot, winrt_abi::IDirect3D11CaptureFramePool* pool);

// The bodies of the two event handlers.
void wgc_on_frame_arrived(FrameSlot& slot, winrt_abi::IDirect3D11CaptureFramePool* sender);
void wgc_on_item_closed(FrameSlot& slot);

}  // namespace vexlo
