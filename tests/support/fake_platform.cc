/*
 * Implements the in-memory desktop for tests: FakePlatform answers capture, window and recording
 * calls from public fields the test fills in, first logging each call's line and then checking the
 * per-operation failure map. Monitor and region captures crop one desktop picture placed at an
 * origin. start_source hands out FakeFrameSource objects through a forwarding wrapper, so the test
 * keeps a shared reference to the source the caller owns. create_encoder gives FakeEncoder objects
 * that record their writes into an EncoderLog the test also holds. One mutex guards the call log
 * and the scripted fields, while each FakeFrameSource has its own mutex and condition variable for
 * frames the test pushes.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <fstream>

#include "log.h"

namespace vexlo::test {

// Replaces the latest frame. The notify comes after the lock is released, so a woken waiter can
// take the mutex without blocking again.
void FakeFrameSource::push(SharedFrame frame) {
  {
    std::lock_guard lock(mutex_);
    latest_ = std::move(frame);
  }
  changed_.notify_all();
}

// wait_frame's predicate also accepts the ended flag, so a waiter with no frame returns early and
// gets a null frame.
void FakeFrameSource::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

SharedFrame FakeFrameSource::latest_frame() {
  std::lock_guard lock(mutex_);
  return latest_;
}

bool FakeFrameSource::has_ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

// Returns as soon as a frame exists or the source has ended, and otherwise after the timeout. The
// result is null if nothing was ever pushed, both on timeout and on end.
SharedFrame FakeFrameSource::wait_frame(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return latest_ || ended_; });
  return latest_;
}

// Every call is logged with its shown frame and timeout, even when nothing new is ready. A frame
// set by make_next is taken only once: it becomes latest_ and in_the_making_ is cleared, so a
// second call without another make_next returns the same frame again.
SharedFrame FakeFrameSource::next_frame(const SharedFrame& shown, std::chrono::nanoseconds timeout) {
  std::lock_guard lock(mutex_);
  next_asked_.push_back({shown, timeout});
  if (in_the_making_) latest_ = std::move(in_the_making_);
  in_the_making_ = nullptr;
  return latest_;
}

void FakeFrameSource::make_next(SharedFrame frame) {
  std::lock_guard lock(mutex_);
  in_the_making_ = std::move(frame);
}

// Returns a copy taken under the lock, so the test can inspect it while another thread keeps
// calling next_frame.
std::vector<FakeFrameSource::NextAsked> FakeFrameSource::next_asked() {
  std::lock_guard lock(mutex_);
  return next_asked_;
}

namespace {

// Forwards to a source that the platform shares with the test.
class SharedSource final : public FrameSource {
 public:
  // The shared reference keeps the FakeFrameSource alive after the caller drops this wrapper, and
  // FakePlatform::sources stays able to reach it.
  explicit SharedSource(std::shared_ptr<FakeFrameSource> source) : source_(std::move(source)) {}
  SharedFrame latest_frame() override { return source_->latest_frame(); }
  bool has_ended() override { return source_->has_ended(); }
  SharedFrame wait_frame(std::chrono::milliseconds timeout) override { return source_->wait_frame(timeout); }
  SharedFrame next_frame(const SharedFrame& shown, std::chrono::nanoseconds timeout) override {
    return source_->next_frame(shown, timeout);
  }
  std::chrono::nanoseconds first_frame_held_back() const override { return source_->first_frame_held_back(); }

 private:
  std::shared_ptr<FakeFrameSource> source_;
};

// Gives "x,y,width,height" for capture_region's log line; for example {10, 20, 300, 200} becomes
// "10,20,300,200".
std::string rect_text(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

}  // namespace

// The temporary ofstream creates or truncates the file and closes it at the end of the statement.
FakeEncoder::FakeEncoder(std::shared_ptr<EncoderLog> log, EncoderScript script)
    : log_(std::move(log)), script_(script) {
  std::ofstream(log_->path, std::ios::binary);
}

// The log is shared and outlives the encoder, so the test can check the flag after the recorder
// drops its encoder.
FakeEncoder::~FakeEncoder() { log_->dropped = true; }

// The checks run in this order: closed, then size, then the scripted failure. Only writes that
// pass all three are added to indexes, so a failing index never appears there. For a 4x2 log the
// canvas must be exactly 32 bytes.
Result<void> FakeEncoder::write_frame(std::span<const uint8_t> canvas, uint64_t index) {
  if (finished_) return fail(Error("the file is already closed"));
  const size_t expected = size_t{log_->width} * log_->height * 4;
  if (canvas.size() != expected) {
    return fail(Error("frame is " + std::to_string(canvas.size()) + " bytes, expected " + std::to_string(expected)));
  }
  if (script_.fail_write_at && *script_.fail_write_at == index) {
    return fail(Error("writing frame " + std::to_string(index)).context("fake encoder failed"));
  }
  log_->indexes.push_back(index);
  if (script_.keep_canvases) log_->canvases.emplace_back(canvas.begin(), canvas.end());
  return {};
}

// Every call is counted, repeats included. With fail_finish the first call fails but finished_ is
// already set, so a retry succeeds without writing "fake video", and later writes fail as closed.
Result<void> FakeEncoder::finish() {
  ++log_->finish_calls;
  if (finished_) return {};
  finished_ = true;
  if (script_.fail_finish) return fail(Error("fake finish failed"));
  std::ofstream(log_->path, std::ios::binary) << "fake video";
  return {};
}

// Fills each four-byte group with r, g, b, a in that order. A zero width or height gives an empty
// pixel vector.
RgbaBitmap solid_bitmap(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  RgbaBitmap bitmap{width, height, {}};
  bitmap.pixels.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < bitmap.pixels.size(); i += 4) {
    bitmap.pixels[i] = r, bitmap.pixels[i + 1] = g, bitmap.pixels[i + 2] = b, bitmap.pixels[i + 3] = a;
  }
  return bitmap;
}

// Passes b, g and r into solid_bitmap's r, g and b slots, so the bytes come out in BGRA order;
// solid_frame(1, 1, 10, 20, 30) gives {10, 20, 30, 255}.
SharedFrame solid_frame(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  auto frame = std::make_shared<BgraFrame>();
  frame->width = width;
  frame->height = height;
  frame->pixels = solid_bitmap(width, height, b, g, r, a).pixels;
  return frame;
}

std::vector<std::string> FakePlatform::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakePlatform::log(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy of the scripted error and releases the lock before the caller goes on, because
// the caller takes the same non-recursive mutex afterwards.
std::optional<CliError> FakePlatform::failure(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  const auto it = failures.find(operation);
  if (it == failures.end()) return std::nullopt;
  return it->second;
}

// The call is logged before the failure check, so failing calls still appear in calls(). The
// separate lock scopes avoid taking mutex_ twice.
CliResult<std::vector<MonitorInfo>> FakePlatform::monitors() {
  log("monitors");
  if (auto f = failure("monitors")) return fail(*f);
  std::lock_guard lock(mutex_);
  return monitor_list;
}

CliResult<std::vector<WindowInfo>> FakePlatform::windows() {
  log("windows");
  if (auto f = failure("windows")) return fail(*f);
  std::lock_guard lock(mutex_);
  return window_list;
}

// Looks the picture up by hwnd, and a window with no picture fails with kExitFailed. Its warning
// is logged only when a picture was found, and the cursor flag appears only in the log line.
CliResult<RgbaBitmap> FakePlatform::capture_window(const WindowInfo& window, bool cursor) {
  log("capture_window " + window.title + " cursor=" + (cursor ? "1" : "0"));
  if (auto f = failure("capture_window")) return fail(*f);
  std::lock_guard lock(mutex_);
  const auto it = window_pictures.find(window.hwnd);
  if (it == window_pictures.end()) return fail(CliError("the window has no picture", kExitFailed));
  if (const auto warning = window_warnings.find(window.hwnd); warning != window_warnings.end()) {
    VEXLO_WARN("vexlo_lib::test", warning->second);
  }
  return it->second;
}

// Callers hold mutex_. The requested rectangle is shifted into picture coordinates by subtracting
// the origin and then clamped to the picture. With origin (-1920, 0), a 3840x1080 picture and a
// region at (-100, 50) of 200x100: left 1820, top 50, right 2020, bottom 150, giving 200x100. A
// region wholly outside fails with "selection had no area".
CliResult<RgbaBitmap> FakePlatform::crop_desktop(int64_t x, int64_t y, int64_t width, int64_t height) const {
  const int64_t left = std::max<int64_t>(x - desktop_origin_x, 0);
  const int64_t top = std::max<int64_t>(y - desktop_origin_y, 0);
  const int64_t right = std::min<int64_t>(x - desktop_origin_x + width, desktop_picture.width);
  const int64_t bottom = std::min<int64_t>(y - desktop_origin_y + height, desktop_picture.height);
  if (right <= left || bottom <= top) return fail(CliError("selection had no area", kExitFailed));
  RgbaBitmap out{static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top), {}};
  for (int64_t row = top; row < bottom; ++row) {
    // Row offset in bytes is (row * picture width + left) * 4, and each row copies (right - left)
    // * 4 bytes.
    const auto begin = desktop_picture.pixels.begin() + (row * desktop_picture.width + left) * 4;
    out.pixels.insert(out.pixels.end(), begin, begin + (right - left) * 4);
  }
  return out;
}

// Only monitor.index is used. The geometry comes from monitor_list rather than from the argument,
// and an index past the list fails.
CliResult<RgbaBitmap> FakePlatform::capture_monitor(const MonitorInfo& monitor, bool cursor) {
  log("capture_monitor " + std::to_string(monitor.index) + " cursor=" + (cursor ? "1" : "0"));
  if (auto f = failure("capture_monitor")) return fail(*f);
  std::lock_guard lock(mutex_);
  if (monitor.index >= monitor_list.size()) {
    return fail(CliError("there is no monitor " + std::to_string(monitor.index), kExitFailed));
  }
  const MonitorInfo& m = monitor_list[monitor.index];
  return crop_desktop(m.x, m.y, m.width, m.height);
}

CliResult<RgbaBitmap> FakePlatform::capture_region(const Rect& rect, bool cursor) {
  log("capture_region " + rect_text(rect) + " cursor=" + (cursor ? "1" : "0"));
  if (auto f = failure("capture_region")) return fail(*f);
  std::lock_guard lock(mutex_);
  return crop_desktop(rect.x, rect.y, rect.width, rect.height);
}

// The failure switch is checked first, then restore_leaves_minimized. Otherwise minimized is
// cleared on every entry with the same hwnd.
CliStatus FakePlatform::restore(const WindowInfo& window) {
  log("restore " + window.title);
  if (auto f = failure("restore")) return fail(*f);
  std::lock_guard lock(mutex_);
  if (restore_leaves_minimized) {
    return fail(CliError("the window \"" + window.title + "\" is still minimized", kExitFailed));
  }
  for (WindowInfo& w : window_list) {
    if (w.hwnd == window.hwnd) w.minimized = false;
  }
  return {};
}

// Has no failure switch and returns nothing. A window missing from window_list is only logged.
void FakePlatform::minimize(const WindowInfo& window) {
  log("minimize " + window.title);
  std::lock_guard lock(mutex_);
  for (WindowInfo& w : window_list) {
    if (w.hwnd == window.hwnd) w.minimized = true;
  }
}

// Has no failure switch. True unless the hwnd is listed in closed_windows.
bool FakePlatform::is_window(const WindowInfo& window) {
  log("is_window " + window.title);
  std::lock_guard lock(mutex_);
  return std::find(closed_windows.begin(), closed_windows.end(), window.hwnd) == closed_windows.end();
}

// The kinds array is indexed by the variant's alternative index, so its order must match
// RecordSource's alternatives. Pre-filled sources are handed out in order, and once
// sources_started reaches the end a new one is appended. Every request is recorded, even though a
// window warning is only logged.
CliResult<std::unique_ptr<FrameSource>> FakePlatform::start_source(const RecordSource& source, bool cursor) {
  static const char* const kinds[] = {"window", "monitor", "region"};
  log(std::string("start_source ") + kinds[source.value.index()] + " cursor=" + (cursor ? "1" : "0"));
  if (auto f = failure("start_source")) return fail(*f);
  std::lock_guard lock(mutex_);
  if (const auto* window = std::get_if<RecordSource::Window>(&source.value)) {
    if (const auto warning = window_warnings.find(window->window.hwnd); warning != window_warnings.end()) {
      VEXLO_WARN("vexlo_lib::test", warning->second);
    }
  }
  source_requests.push_back(source);
  if (sources_started == sources.size()) sources.push_back(std::make_shared<FakeFrameSource>());
  return std::unique_ptr<FrameSource>(std::make_unique<SharedSource>(sources[sources_started++]));
}

// The log line is built before any lock is taken. Each encoder gets a copy of encoder_script as it
// is now, so later edits reach only encoders made afterwards.
CliResult<std::unique_ptr<Encoder>> FakePlatform::create_encoder(const std::filesystem::path& path, uint32_t width,
                                                                 uint32_t height, uint32_t fps) {
  log("create_encoder " + path.string() + " " + std::to_string(width) + "x" + std::to_string(height) + "@" +
      std::to_string(fps));
  if (auto f = failure("create_encoder")) return fail(*f);
  auto encoder_log = std::make_shared<EncoderLog>();
  encoder_log->path = path;
  encoder_log->width = width;
  encoder_log->height = height;
  encoder_log->fps = fps;
  std::lock_guard lock(mutex_);
  encoders.push_back(encoder_log);
  return std::unique_ptr<Encoder>(std::make_unique<FakeEncoder>(encoder_log, encoder_script));
}

}  // namespace vexlo::test
