// A FrameSource for desktops that have to be asked for pictures: a thread
// of its own grabs at a steady rate and keeps the newest frame in a slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace vexlo {

// What one grab gave: a new frame, or nothing this time (the previous frame
// stays the latest); `ended` when the captured thing is gone for good.
struct PollOutcome {
  SharedFrame frame;
  bool ended = false;
};

// When the source grabs again after a grab that gave a frame.
enum class PollPacing {
  Steady,         // every interval, read or not
  AfterEachRead,  // once the reader has taken that frame, and no sooner than
                  // the interval: one grab per frame the reader uses, so a
                  // 30 fps recording costs 30 grabs a second, not 60
};

class PollingFrameSource final : public FrameSource {
 public:
  // Called on the source's own thread only, once per interval, until it
  // reports the end or the source is dropped; it owns whatever connection
  // it grabs through. A grab that takes longer than the interval delays
  // the next one rather than piling up.
  using Grab = std::function<PollOutcome()>;

  // Starts the thread; the first grab happens at once. A grab that gives
  // nothing is retried every interval under either pacing.
  PollingFrameSource(Grab grab, std::chrono::nanoseconds interval, PollPacing pacing = PollPacing::Steady);
  // Stops the thread and waits for it: at most the grab in progress.
  ~PollingFrameSource() override;
  PollingFrameSource(const PollingFrameSource&) = delete;
  PollingFrameSource& operator=(const PollingFrameSource&) = delete;

  SharedFrame latest_frame() override;
  bool has_ended() override;
  SharedFrame wait_frame(std::chrono::milliseconds timeout) override;
  // Waits for the end of the grab in progress (or, between grabs, of the
  // next one), whatever it gives.
  SharedFrame next_frame(const SharedFrame& shown, std::chrono::nanoseconds timeout) override;
  // What first_frame_held_back() answers: set by the maker of a source that
  // waited before it started, before the source is handed out.
  void set_first_frame_held_back(std::chrono::nanoseconds held_back) { held_back_ = held_back; }
  std::chrono::nanoseconds first_frame_held_back() const override { return held_back_; }

 private:
  void run();

  Grab grab_;
  const std::chrono::nanoseconds interval_;
  const PollPacing pacing_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a grab finished, the reader took a frame, or stopping_
  SharedFrame latest_;
  uint64_t grabs_ = 0;  // grabs finished, with a frame or not
  bool taken_ = false;  // the reader has had latest_
  bool ended_ = false;
  bool stopping_ = false;
  std::chrono::nanoseconds held_back_{0};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vexlo
