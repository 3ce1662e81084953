/*
 * Counts detached worker threads so that callers can wait for them. spawn raises running_ before
 * the thread starts, and each thread lowers it and notifies idle_ when its body has returned.
 * wait_until_at_most blocks until the count is at or below a bound or the timeout passes.
 */
#include "app/worker_threads.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vexlo {

Result<void> WorkerThreads::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so a waiter cannot miss a thread that has not started yet;
    // the catch undoes it if the start fails.
    ++running_;
  }
  try {
    // self keeps this object alive until the thread has called finished.
    std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
      body();
      // The body and its captures are released before the count drops, so a waiter woken by
      // finished sees them already gone.
      body = nullptr;
      self->finished();
    }).detach();
  } catch (const std::system_error& e) {
    finished();
    return fail(Error(e.what()));
  }
  return {};
}

void WorkerThreads::finished() {
  std::lock_guard lock(mutex_);
  --running_;
  idle_.notify_all();
}

bool WorkerThreads::wait_until_at_most(size_t running, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return static_cast<size_t>(running_) <= running; });
}

}  // namespace vexlo
