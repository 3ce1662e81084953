// The tray application's worker threads: each is started detached and never
// joined; the set only counts them, so that a test can wait for the work it
// started to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "result.h"

namespace vexlo {

class WorkerThreads : public std::enable_shared_from_this<WorkerThreads> {
 public:
  // Runs `body` on a new detached thread, which keeps this set alive; what
  // `body` holds is released before the thread counts as ended. Fails with
  // the system's text when no thread can be made (then `body` never runs).
  // Only for a set owned by a shared_ptr.
  [[nodiscard]] Result<void> spawn(std::function<void()> body);

  // Waits until every thread started here has ended; false when `timeout`
  // passed first.
  bool wait_idle(std::chrono::milliseconds timeout) { return wait_until_at_most(0, timeout); }
  // Waits until at most `running` threads started here are still running.
  bool wait_until_at_most(size_t running, std::chrono::milliseconds timeout);

 private:
  void finished();

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mutex_
};

}  // namespace vexlo
