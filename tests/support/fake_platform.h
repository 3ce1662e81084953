// An in-memory desktop for unit tests: scripted monitors, windows and
// pictures, a failure switch per operation, a log of calls, and frame
// sources and encoders that the test drives.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexlo::test {

// A frame source fed by the test (or by a pacer the test injects).
class FakeFrameSource final : public FrameSource {
 public:
  void push(SharedFrame frame);
  void end();
  SharedFrame latest_frame() override;
  bool has_ended() override;
  SharedFrame wait_frame(std::chrono::milliseconds timeout) override;
  // Hands out the frame "in the making" when the test set one (it becomes
  // the latest), else the latest; logs what it was asked.
  SharedFrame next_frame(const SharedFrame& shown, std::chrono::nanoseconds timeout) override;
  // The frame that the next next_frame call brings.
  void make_next(SharedFrame frame);
  // What first_frame_held_back() answers.
  std::chrono::nanoseconds held_back{0};
  std::chrono::nanoseconds first_frame_held_back() const override { return held_back; }
  struct NextAsked {
    SharedFrame shown;
    std::chrono::nanoseconds timeout;
  };
  std::vector<NextAsked> next_asked();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  SharedFrame latest_;
  SharedFrame in_the_making_;
  std::vector<NextAsked> next_asked_;
  bool ended_ = false;
};

// What a FakeEncoder saw; shared with the test, which keeps it after the
// encoder is dropped.
struct EncoderLog {
  std::filesystem::path path;
  uint32_t width = 0, height = 0, fps = 0;
  std::vector<uint64_t> indexes;          // of every write, in order
  std::vector<std::vector<uint8_t>> canvases;  // copies, when keep_canvases
  int finish_calls = 0;
  bool dropped = false;
};

struct EncoderScript {
  bool keep_canvases = false;
  std::optional<uint64_t> fail_write_at;  // the write with this index fails
  bool fail_finish = false;
};

// Writes "fake video" into its path when finished (and an empty file when
// created), so that renames and removals can be checked on disk.
class FakeEncoder final : public Encoder {
 public:
  FakeEncoder(std::shared_ptr<EncoderLog> log, EncoderScript script);
  ~FakeEncoder() override;
  Result<void> write_frame(std::span<const uint8_t> canvas, uint64_t index) override;
  Result<void> finish() override;

 private:
  std::shared_ptr<EncoderLog> log_;
  EncoderScript script_;
  bool finished_ = false;
};

// A picture of one colour, for scripted captures.
RgbaBitmap solid_bitmap(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
SharedFrame solid_frame(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255);

class FakePlatform final : public Platform {
 public:
  // The desktop. Calls read these under the platform's lock.
  std::vector<MonitorInfo> monitor_list;
  std::vector<WindowInfo> window_list;
  std::map<NativeWindow, RgbaBitmap> window_pictures;  // for capture_window
  std::map<NativeWindow, std::string> window_warnings;  // logged as warnings by capture_window and start_source
  RgbaBitmap desktop_picture;  // for capture_monitor / capture_region, placed at desktop_origin
  int32_t desktop_origin_x = 0, desktop_origin_y = 0;
  std::vector<NativeWindow> closed_windows;  // is_window is false for these

  // A failure switch per operation, by name ("monitors", "windows",
  // "capture_window", "capture_monitor", "capture_region", "restore",
  // "start_source", "create_encoder").
  std::map<std::string, CliError> failures;

  // restore() un-minimizes the window in window_list unless this is set.
  bool restore_leaves_minimized = false;

  // Sources handed out by start_source, in order (the test may pre-fill
  // them; otherwise a new one is made). The platform keeps a reference so
  // that the test can feed the one the recorder owns.
  std::vector<std::shared_ptr<FakeFrameSource>> sources;
  size_t sources_started = 0;
  // What each start_source call asked for, in order.
  std::vector<RecordSource> source_requests;
  EncoderScript encoder_script;
  std::vector<std::shared_ptr<EncoderLog>> encoders;

  // "monitors", "windows", "capture_window <title> cursor=<0|1>",
  // "capture_monitor <index> cursor=..", "capture_region x,y,w,h cursor=..",
  // "restore <title>", "minimize <title>", "is_window <title>",
  // "start_source <kind> cursor=..", "create_encoder <path> <w>x<h>@<fps>".
  std::vector<std::string> calls() const;

  CliResult<std::vector<MonitorInfo>> monitors() override;
  CliResult<std::vector<WindowInfo>> windows() override;
  CliResult<RgbaBitmap> capture_window(const WindowInfo& window, bool cursor) override;
  CliResult<RgbaBitmap> capture_monitor(const MonitorInfo& monitor, bool cursor) override;
  CliResult<RgbaBitmap> capture_region(const Rect& rect, bool cursor) override;
  CliStatus restore(const WindowInfo& window) override;
  void minimize(const WindowInfo& window) override;
  bool is_window(const WindowInfo& window) override;
  CliResult<std::unique_ptr<FrameSource>> start_source(const RecordSource& source, bool cursor) override;
  CliResult<std::unique_ptr<Encoder>> create_encoder(const std::filesystem::path& path, uint32_t width,
                                                     uint32_t height, uint32_t fps) override;

 private:
  std::optional<CliError> failure(const std::string& operation) const;
  void log(std::string call);
  CliResult<RgbaBitmap> crop_desktop(int64_t x, int64_t y, int64_t width, int64_t height) const;

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace vexlo::test
