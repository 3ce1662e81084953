/*
 * A grab thread and its reader share one frame slot under mutex_: run() stores each new frame and
 * counts finished grabs, the reader's calls mark the slot taken, and wake_ carries every such
 * change to whichever side waits.
 */
#include "platform/polling_frame_source.h"

namespace vexlo {

PollingFrameSource::PollingFrameSource(Grab grab, std::chrono::nanoseconds interval, PollPacing pacing)
    : grab_(std::move(grab)), interval_(interval), pacing_(pacing), thread_([this] { run(); }) {}

PollingFrameSource::~PollingFrameSource() {
  {
    // stopping_ is set under the lock so that no waiting predicate can miss it between its check
    // and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // grab_ runs unlocked, so the join waits at most for the grab in progress.
  thread_.join();
}

void PollingFrameSource::run() {
  auto next = std::chrono::steady_clock::now();
  while (true) {
    // The grab runs without the lock, so a slow grab never blocks the reader's calls.
    PollOutcome outcome = grab_();
    std::unique_lock lock(mutex_);
    const bool fresh = outcome.frame != nullptr;
    if (fresh) {
      latest_ = std::move(outcome.frame);
      taken_ = false;
    }
    if (outcome.ended) ended_ = true;
    ++grabs_;
    wake_.notify_all();
    if (ended_ || stopping_) return;
    // A steady schedule; after a slow grab it starts again from now
    // instead of grabbing back to back to catch up.
    next += interval_;
    const auto now = std::chrono::steady_clock::now();
    // With a 33 ms interval and a 50 ms grab, next lies in the past and becomes now: one grab at
    // once, not a burst to catch up.
    if (next < now) next = now;
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    // Only a grab that gave a frame waits to be taken; a grab that gave nothing is retried at the
    // next interval.
    if (pacing_ == PollPacing::AfterEachRead && fresh) {
      wake_.wait(lock, [this] { return stopping_ || taken_; });
      if (stopping_) return;
    }
  }
}

SharedFrame PollingFrameSource::latest_frame() {
  std::lock_guard lock(mutex_);
  if (latest_ && !taken_) {
    // Marking the frame taken releases a grab thread waiting under AfterEachRead.
    taken_ = true;
    wake_.notify_all();
  }
  return latest_;
}

bool PollingFrameSource::has_ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

SharedFrame PollingFrameSource::next_frame(const SharedFrame& shown, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  const uint64_t grabs = grabs_;
  // The change of grabs_ ends the wait even when the finished grab gave no frame.
  wake_.wait_for(lock, timeout, [&] { return latest_ != shown || grabs_ != grabs || ended_; });
  if (latest_ && !taken_) {
    taken_ = true;
    wake_.notify_all();
  }
  return latest_;
}

SharedFrame PollingFrameSource::wait_frame(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] { return latest_ || ended_; });
  if (latest_ && !taken_) {
    taken_ = true;
    wake_.notify_all();
  }
  return latest_;
}

}  // namespace vexlo
