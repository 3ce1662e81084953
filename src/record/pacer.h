// Pacing of a recording: frame i is written no earlier than a start instant
// plus i frame intervals.
#pragma once

#include <chrono>

namespace vexlo {

class Pacer {
 public:
  virtual ~Pacer() = default;
  // Returns no earlier than the pacer's start instant + `offset`; at once
  // when that instant has passed.
  virtual void sleep_until(std::chrono::nanoseconds offset) = 0;
};

// Sleeps until `start` + `offset` of the monotonic clock; returns at once
// when that has passed (a clock reading earlier than `start` counts as 0
// elapsed). Never returns early.
void sleep_until_offset(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds offset);

// The pacer of every front end, over a start instant the front end took
// before it began setting up, so that the set-up counts against the
// schedule.
class SleepUntilOffset final : public Pacer {
 public:
  explicit SleepUntilOffset(std::chrono::steady_clock::time_point start) : start_(start) {}
  void sleep_until(std::chrono::nanoseconds offset) override { sleep_until_offset(start_, offset); }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vexlo
