#include "record/recorder.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "paths.h"

namespace vexlo {
namespace {

// A restored window gets this long to paint before capture starts.
constexpr std::chrono::milliseconds kRestoreSettle{350};
constexpr std::chrono::seconds kFirstFrameWait{3};

// The front end's pacer with its schedule moved later by `by`: the time a
// source held its first frame back for the window's program to paint is
// not set-up that the recording catches up on.
class ShiftedPacer final : public Pacer {
 public:
  ShiftedPacer(Pacer& inner, std::chrono::nanoseconds by) : inner_(inner), by_(by) {}
  void sleep_until(std::chrono::nanoseconds offset) override { inner_.sleep_until(offset + by_); }

 private:
  Pacer& inner_;
  std::chrono::nanoseconds by_;
};

struct Recorded {
  RecordedFrames frames;
  uint32_t width = 0;
  uint32_t height = 0;
};

// What the frames that come while the encoder opens may take: beyond it,
// the recording waits for the encoder (and a frame or two is lost).
constexpr size_t kOpeningBudget = size_t{256} << 20;

// The encoder, opened on a thread of its own while the recording already
// runs: opening it (the first one of a process loads the MP4 writer) takes
// from a tenth of a second to a second, and the user's doings then must be
// in the video, not one picture held for that long. Frames written
// meanwhile are kept and handed over, in order, by the opening thread
// once the encoder is open; from then on frames go straight through.
class OpeningEncoder final : public Encoder {
 public:
  OpeningEncoder(Platform& platform, const std::filesystem::path& path, uint32_t width, uint32_t height, uint32_t fps,
                 const std::string& id, const StartedNotifier& started) {
    opener_ = std::thread([this, &platform, path, width, height, fps, id, started] {
      auto opened = platform.create_encoder(path, width, height, fps);
      std::unique_lock lock(mutex_);
      if (!opened) {
        refusal_ = std::move(opened).error();
        done_ = true;
        changed_.notify_all();
        return;
      }
      encoder_ = std::move(opened).value();
      lock.unlock();
      if (started) started(id);
      lock.lock();
      while (!kept_.empty() && !failure_) {
        Kept frame = std::move(kept_.front());
        kept_.pop_front();
        lock.unlock();
        auto written = encoder_->write_frame(frame.canvas, frame.index);
        lock.lock();
        kept_bytes_ -= frame.canvas.size();
        if (!written) failure_ = std::move(written).error();
        changed_.notify_all();
      }
      done_ = true;
      changed_.notify_all();
    });
  }
  ~OpeningEncoder() override { wait_open(); }

  Result<void> write_frame(std::span<const uint8_t> canvas, uint64_t index) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return done_ || kept_bytes_ + canvas.size() <= kOpeningBudget; });
      if (!done_) {
        kept_.push_back(Kept{std::vector<uint8_t>(canvas.begin(), canvas.end()), index});
        kept_bytes_ += canvas.size();
        return {};
      }
    }
    wait_open();
    if (refusal_) return fail(Error(refusal_->message));
    if (failure_) return fail(*failure_);
    return encoder_->write_frame(canvas, index);
  }

  Result<void> finish() override {
    wait_open();
    if (refusal_) return fail(Error(refusal_->message));
    auto finished = encoder_->finish();
    if (failure_) return fail(*failure_);
    return finished;
  }

  // Waits until the encoder is open and has every kept frame.
  void wait_open() {
    if (opener_.joinable()) opener_.join();
  }
  // The platform's refusal to open the encoder, as it gave it.
  const std::optional<CliError>& refusal() const { return refusal_; }

 private:
  struct Kept {
    std::vector<uint8_t> canvas;
    uint64_t index;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Kept> kept_;        // guarded by mutex_
  size_t kept_bytes_ = 0;        // guarded by mutex_
  bool done_ = false;            // guarded by mutex_: open (or refused), nothing kept
  std::optional<CliError> refusal_;
  std::optional<Error> failure_;  // a kept frame's write failed
  std::unique_ptr<Encoder> encoder_;
  std::thread opener_;  // last: it uses the members above
};

// Everything from starting the source to the rename; the caller cleans up.
CliResult<Recorded> record_into(Platform& platform, const RecordSource& source, const RecordRequest& request,
                                TwinClaim& claim, const std::string& id, const StopCheck& stop,
                                const StartedNotifier& started, Pacer& pacer) {
  const std::filesystem::path& absolute = claim.target();
  const std::filesystem::path& temporary = claim.twin();
  auto started_source = platform.start_source(source, request.cursor);
  if (!started_source) return fail(std::move(started_source).error());
  std::unique_ptr<FrameSource> frames = std::move(started_source).value();

  const SharedFrame first = frames->wait_frame(kFirstFrameWait);
  if (!first) return fail(CliError("no frame arrived within 3 seconds; nothing was recorded", kExitFailed));
  if (first->width < 2 || first->height < 2) {
    return fail(CliError("a " + std::to_string(first->width) + "x" + std::to_string(first->height) +
                             " picture is too small to record",
                         kExitFailed));
  }
  const uint32_t width = canvas_dimension(first->width);
  const uint32_t height = canvas_dimension(first->height);

  auto encoder = std::make_unique<OpeningEncoder>(platform, temporary, width, height, request.fps, id, started);
  const auto limit = record_frame_limit(request.max_seconds, request.fps);
  ShiftedPacer paced(pacer, frames->first_frame_held_back());
  auto written = record_frames(*frames, *encoder, first, request.fps, limit, stop, paced);

  frames.reset();  // the capture stops before the file is finished
  encoder->wait_open();
  if (encoder->refusal()) return fail(*encoder->refusal());
  auto finished = encoder->finish();
  encoder.reset();
  if (!written) return fail(recording_error_text(written.error()));
  if (!finished) return fail(recording_error_text(finished.error()));

  if (auto renamed = claim.rename_onto_target(); !renamed) return fail(could_not_write(absolute, renamed.error().message()));
  return Recorded{*written, width, height};
}

}  // namespace

CliResult<RecordSummary> record_to_file(Platform& platform, const RecordSource& source, const CaptureTarget& target,
                                        const RecordRequest& request, const std::string& id, const StopCheck& stop,
                                        const StartedNotifier& started, Pacer& pacer) {
  // Cut at the NUL, the path would name another file.
  if (holds_nul(request.out)) return fail(could_not_write(request.out, kNulInPath));
  auto absolute = absolute_path_by_text(request.out);
  if (!absolute) {
    return fail(CliError(path_text(request.out) + ": " + absolute.error().joined(), kExitFailed));
  }
  const std::filesystem::path file = without_trailing_separators(*absolute);
  auto claimed = claim_twin(file, request.out_claim);
  if (!claimed) return fail(std::move(claimed).error().error);
  const std::shared_ptr<TwinClaim> claim = std::move(claimed).value();

  std::optional<WindowInfo> restored;
  if (const auto* window = std::get_if<RecordSource::Window>(&source.value); window && window->window.minimized) {
    auto shown = platform.restore(window->window);
    if (!shown) {
      claim->abandon();
      return fail(std::move(shown).error());
    }
    std::this_thread::sleep_for(kRestoreSettle);
    restored = window->window;
  }

  auto recorded = record_into(platform, source, request, *claim, id, stop, started, pacer);

  if (restored) platform.minimize(*restored);
  if (!recorded) {
    claim->abandon();
    return fail(std::move(recorded).error());
  }
  RecordSummary summary;
  summary.report = capture_report(file, recorded->width, recorded->height, target);
  summary.id = id;
  summary.frames = recorded->frames.frames;
  summary.seconds = recorded->frames.seconds;
  return summary;
}

std::optional<uint64_t> record_frame_limit(std::optional<double> max_seconds, uint32_t fps) {
  if (!max_seconds) return std::nullopt;
  const double frames = std::round(static_cast<double>(fps) * *max_seconds);  // half away from zero
  uint64_t limit = 0;
  if (frames >= 18446744073709551616.0) {  // 2^64
    limit = UINT64_MAX;
  } else if (frames > 0) {  // not negative, not NaN
    limit = static_cast<uint64_t>(frames);
  }
  return limit == 0 ? 1 : limit;
}

CliError recording_error_text(const Error& error) { return CliError(error.joined(), kExitFailed); }

CliError write_error_text(const std::filesystem::path& path, const std::error_code& error) {
  return CliError("could not write " + path_text(path) + ": " + error.message(), kExitFailed);
}

bool recording_should_stop(const std::atomic<bool>& stop_flag, const StopEvents& events) {
  return stop_flag.load() || stop_event_is_set(events);
}

}  // namespace vexlo
