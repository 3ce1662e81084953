// Waiting for a condition that another thread or process brings about,
// without assuming how fast the machine is.
#pragma once

#include <chrono>
#include <thread>

namespace vexlo::test {

// Polls `condition` every 10 ms until it holds (true) or `bound` has passed
// (false).
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vexlo::test
