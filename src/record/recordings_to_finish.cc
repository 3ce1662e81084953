#include "record/recordings_to_finish.h"

#include <utility>
#include <vector>

namespace vexlo {

RecordingsToFinish::RecordingsToFinish(WatchMaker make_watch, std::chrono::milliseconds patience)
    : make_watch_(std::move(make_watch)), patience_(patience) {}

RecordingsToFinish::~RecordingsToFinish() {
  std::unique_ptr<SessionEndWatch> watch;
  {
    std::lock_guard lock(mutex_);
    watch = std::move(watch_);
  }
}

RecordingsToFinish::Entry::~Entry() {
  if (owner_) owner_->leave(key_);
}

RecordingsToFinish::Entry RecordingsToFinish::enter(std::function<void()> stop) {
  uint64_t key = 0;
  bool needs_watch = false;
  bool ending = false;
  {
    std::lock_guard lock(mutex_);
    key = next_key_++;
    stops_.emplace(key, stop);
    needs_watch = !watch_;
    ending = ending_ || closing_;
  }
  if (ending) stop();
  if (needs_watch) {
    // Made outside the lock: the watch's thread calls finish_all, which
    // takes it.
    std::unique_ptr<SessionEndWatch> made =
        make_watch_ ? make_watch_(std::string(kFinishingRecordingReason), [this] { finish_all(); }) : nullptr;
    std::unique_lock lock(mutex_);
    // Another recording made one meanwhile, or this one has already left.
    if (!watch_ && !stops_.empty()) watch_ = std::move(made);
    lock.unlock();
  }
  return Entry(this, key);
}

void RecordingsToFinish::leave(uint64_t key) {
  std::unique_ptr<SessionEndWatch> unneeded;
  {
    std::lock_guard lock(mutex_);
    stops_.erase(key);
    if (stops_.empty()) unneeded = std::move(watch_);
  }
  left_.notify_all();
  // Dropped outside the lock: it waits for the watch's thread, which may be
  // in finish_all, woken just now.
  unneeded.reset();
}

std::vector<std::function<void()>> RecordingsToFinish::stops_while(bool RecordingsToFinish::*state) {
  std::vector<std::function<void()>> stops;
  std::lock_guard lock(mutex_);
  this->*state = true;
  for (const auto& [key, stop] : stops_) stops.push_back(stop);
  return stops;
}

bool RecordingsToFinish::finish_all() {
  for (const auto& stop : stops_while(&RecordingsToFinish::ending_)) stop();
  std::unique_lock lock(mutex_);
  const bool finished = left_.wait_for(lock, patience_, [this] { return stops_.empty(); });
  ending_ = false;
  return finished;
}

void RecordingsToFinish::finish_for_good() {
  for (const auto& stop : stops_while(&RecordingsToFinish::closing_)) stop();
  std::unique_lock lock(mutex_);
  left_.wait(lock, [this] { return stops_.empty(); });
}

size_t RecordingsToFinish::count() const {
  std::lock_guard lock(mutex_);
  return stops_.size();
}

RecordingsToFinish& recordings_to_finish() {
  // Never destroyed: recordings on detached threads may still leave while
  // the process ends.
  static auto* const list = new RecordingsToFinish(watch_session_end, kSessionEndPatience);
  return *list;
}

}  // namespace vexlo
