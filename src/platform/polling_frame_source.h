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

class PollingFrameSource final : public FrameSource {
 public:
  // Called on the source's own thread only, once per interval, until it
  // reports the end or the source is dropped; it owns whatever connection
  // it grabs through. A grab that takes longer than the interval delays
  // the next one rather than piling up.
  using Grab = std::function<PollOutcome()>;

  // Starts the thread; the first grab happens at once.
  PollingFrameSource(Grab grab, std::chrono::nanoseconds interval);
  // Stops the thread and waits for it: at most the grab in progress.
  ~PollingFrameSource() override;
  PollingFrameSource(const PollingFrameSource&) = delete;
  PollingFrameSource& operator=(const PollingFrameSource&) = delete;

  SharedFrame latest_frame() override;
  bool has_ended() override;
  SharedFrame wait_frame(std::chrono::milliseconds timeout) override;

 private:
  void run();

  Grab grab_;
  const std::chrono::nanoseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a new frame, the end, or stopping_
  SharedFrame latest_;
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vexlo
