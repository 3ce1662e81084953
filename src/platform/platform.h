// The doorway through which automation and recording reach the desktop:
// Platform, and the FrameSource and Encoder it hands out for a recording.
// No operating-system type appears here; each backend implements them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "automation/cli_error.h"
#include "desktop.h"
#include "image.h"
#include "result.h"

namespace vexlo {

// One captured picture: 4 bytes a pixel in the order blue, green, red,
// alpha; rows top-down, stride width * 4. The pictures are opaque, and a
// source may leave in the fourth byte whatever its display server put
// there (nothing reads it: a video has no alpha, and a frame made into a
// picture is opaque). Never changed once handed out; two references are
// the same frame when they share the object.
struct BgraFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  // Set instead of `pixels` (then empty) by a source that keeps a frame's
  // pixels in memory of its own, shared with the display server; valid as
  // long as the frame.
  std::span<uint8_t> held;

  // The frame's pixels, wherever they are kept.
  std::span<const uint8_t> bytes() const { return held.data() ? held : std::span<const uint8_t>(pixels); }
  std::span<uint8_t> bytes() { return held.data() ? held : std::span<uint8_t>(pixels); }
};
using SharedFrame = std::shared_ptr<const BgraFrame>;

// A resolved screenshot or recording target, as reports describe it.
struct CaptureTarget {
  struct Window {
    WindowInfo window;
    bool operator==(const Window&) const = default;
  };
  struct Monitor {
    MonitorInfo monitor;
    bool operator==(const Monitor&) const = default;
  };
  struct Region {
    std::optional<uint64_t> monitor;  // what monitor_for_rect gives for rect
    Rect rect;
    bool operator==(const Region&) const = default;
  };
  std::variant<Window, Monitor, Region> value;
  bool operator==(const CaptureTarget&) const = default;
};

// What a recording captures. A region lies wholly on its monitor.
struct RecordSource {
  struct Window {
    WindowInfo window;
  };
  struct Monitor {
    MonitorInfo monitor;
  };
  struct Region {
    MonitorInfo monitor;
    Rect rect;  // desktop pixels
  };
  std::variant<Window, Monitor, Region> value;
};

// A running frame source. Frames arrive on other threads; one thread, the
// owner, reads. Dropping it stops the capture; frames already handed out
// stay valid.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The newest frame so far (again and again until a newer one arrives);
  // never blocks for more than a short lock.
  virtual SharedFrame latest_frame() = 0;
  // The source has ended (the recorded window went away); stays true.
  virtual bool has_ended() = 0;
  // A frame already there at once; else waits for a frame (returned), the
  // end of the source or the timeout (both none).
  virtual SharedFrame wait_frame(std::chrono::milliseconds timeout) = 0;
  // For a reader that has shown `shown` and wants something newer: a newer
  // frame at once when there is one; else, from a source that grabs on a
  // thread of its own, what the grab in progress gives, waiting for it at
  // most `timeout`; else latest_frame(). Sources that cannot tell wait for
  // nothing.
  virtual SharedFrame next_frame(const SharedFrame& shown, std::chrono::nanoseconds timeout) {
    (void)shown;
    (void)timeout;
    return latest_frame();
  }
  // How long the source held its first frame back while it waited for the
  // captured window's program to paint (a window the screen did not show
  // whole); a recording's schedule starts after that wait.
  virtual std::chrono::nanoseconds first_frame_held_back() const { return {}; }
};

// A video file being written, by one thread at a time. Dropping it before
// finish() leaves an incomplete file.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // canvas: width * height * 4 bytes BGRA, rows top-down; shown at index / fps.
  virtual Result<void> write_frame(std::span<const uint8_t> canvas, uint64_t index) = 0;
  // Completes the file; only the first call does anything, later writes fail.
  virtual Result<void> finish() = 0;
};

// Shared by reference count; may be called from any thread. Every failure
// is a CliError with exit code 1 whose message is the error chain joined by
// ": ".
class Platform {
 public:
  virtual ~Platform() = default;

  // The current monitors, index = position from 0.
  virtual CliResult<std::vector<MonitorInfo>> monitors() = 0;
  // The listed top-level windows in Z order, topmost first.
  virtual CliResult<std::vector<WindowInfo>> windows() = 0;
  // The window's own pixels, also when covered; the pointer when `cursor`.
  virtual CliResult<RgbaBitmap> capture_window(const WindowInfo& window, bool cursor) = 0;
  // The whole monitor; "there is no monitor N" when the index is past the last.
  virtual CliResult<RgbaBitmap> capture_monitor(const MonitorInfo& monitor, bool cursor) = 0;
  // The rectangle of the desktop picture, clipped to it; "selection had no
  // area" when nothing is left.
  virtual CliResult<RgbaBitmap> capture_region(const Rect& rect, bool cursor) = 0;
  // Shows the window without taking focus; fails when it is still minimized
  // after 2 seconds.
  virtual CliStatus restore(const WindowInfo& window) = 0;
  // Minimizes without activating another window; never fails.
  virtual void minimize(const WindowInfo& window) = 0;
  // The window's handle still names a window.
  virtual bool is_window(const WindowInfo& window) = 0;
  virtual CliResult<std::unique_ptr<FrameSource>> start_source(const RecordSource& source, bool cursor) = 0;
  // An MP4 file with one H.264 stream of that size and rate, being written.
  virtual CliResult<std::unique_ptr<Encoder>> create_encoder(const std::filesystem::path& path, uint32_t width,
                                                             uint32_t height, uint32_t fps) = 0;
};

// The desktop of this build (Windows or X11); defined by the backend.
std::shared_ptr<Platform> make_platform();

// Does ahead of time what the first Platform::create_encoder of the process
// would do once for all (loading the video writer's libraries), so that a
// recording about to start gets its encoder without that wait. Blocks the
// calling thread meanwhile; an encoder asked for meanwhile waits for it, and
// later calls return at once. A failure is not reported here:
// create_encoder reports it. Any thread; defined by the backend.
void warm_up_video_writer();

}  // namespace vexlo
