/*
 * Records a source into a file. record_to_file rejects paths with NUL, makes the path absolute and
 * claims a temporary twin beside it. It restores a minimized window, runs record_into, minimizes
 * the window again and abandons the claim on any failure. record_into starts the source, waits for
 * a first frame and opens an encoder on the twin at the even-rounded canvas size. It then runs
 * record_frames under a pacer shifted by the time the source held back, stops capture, finishes
 * the encoder and renames the twin onto the target. The helpers below turn a time limit into a
 * frame count and errors into CLI errors.
 */
#include "record/recorder.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "paths.h"

namespace vexlo {
namespace {

// A restored window gets this long to paint before capture starts.
constexpr std::chrono::milliseconds kRestoreSettle{350};
// Matches the "3 seconds" that record_into's failure message states.
constexpr std::chrono::seconds kFirstFrameWait{3};

// The front end's pacer with its schedule moved later by `by`: the time a
// source held its first frame back for the window's program to paint is
// not set-up that the recording catches up on.
class ShiftedPacer final : public Pacer {
 public:
  ShiftedPacer(Pacer& inner, std::chrono::nanoseconds by) : inner_(inner), by_(by) {}
  // With 200 ms held back, the frame due at offset 1 s (frame 30 at 30 fps) is now due at start +
  // 1.2 s.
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
  // canvas_dimension rounds down to even, so a side of 1 would give 0; 3x5 gives a 2x4 canvas.
  if (first->width < 2 || first->height < 2) {
    return fail(CliError("a " + std::to_string(first->width) + "x" + std::to_string(first->height) +
                             " picture is too small to record",
                         kExitFailed));
  }
  const uint32_t width = canvas_dimension(first->width);
  const uint32_t height = canvas_dimension(first->height);

  auto opened = platform.create_encoder(temporary, width, height, request.fps);
  if (!opened) return fail(std::move(opened).error());
  std::unique_ptr<Encoder> encoder = std::move(opened).value();

  // The started callback runs only after the encoder has opened, before any frame is written.
  if (started) started(id);
  const auto limit = record_frame_limit(request.max_seconds, request.fps);
  ShiftedPacer paced(pacer, frames->first_frame_held_back());
  auto written = record_frames(*frames, *encoder, first, request.fps, limit, stop, paced);

  // Both the recording and the finish are checked only after the encoder is released; a recording
  // error is reported ahead of a finish error.
  frames.reset();  // the capture stops before the file is finished
  auto finished = encoder->finish();
  encoder.reset();
  if (!written) return fail(recording_error_text(written.error()));
  if (!finished) return fail(recording_error_text(finished.error()));

  // The rename happens only after a successful finish, so the target never receives a partly
  // written file.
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
  // Only a minimized window source is restored and waited for.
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

  // The window is minimized again whether or not recording succeeded; the result of minimize is
  // not checked.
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
  // With 30 fps and 2.5 s the limit is 75 frames; 0.05 s gives round(1.5) = 2.
  const double frames = std::round(static_cast<double>(fps) * *max_seconds);  // half away from zero
  uint64_t limit = 0;
  if (frames >= 18446744073709551616.0) {  // 2^64
    limit = UINT64_MAX;
  } else if (frames > 0) {  // not negative, not NaN
    limit = static_cast<uint64_t>(frames);
  }
  // Zero, negative or NaN lengths become 1 frame, matching record_frames, which always writes at
  // least one; 0.01 s at 30 fps rounds to 0 and gives 1.
  return limit == 0 ? 1 : limit;
}

CliError recording_error_text(const Error& error) { return CliError(error.joined(), kExitFailed); }

CliError write_error_text(const std::filesystem::path& path, const std::error_code& error) {
  return CliError("could not write " + path_text(path) + ": " + error.message(), kExitFailed);
}

bool recording_should_stop(const std::atomic<bool>& stop_flag, const StopEvents& events) {
  // Either the in-process flag or the stop event ends the recording.
  return stop_flag.load() || stop_event_is_set(events);
}

}  // namespace vexlo
