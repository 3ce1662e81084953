// One tray application per user session: a named mutex in the session's
// Local namespace, named after the application id, marks the first
// instance; a second start finds the first one's main window by its class
// name and sends it the hand-over message.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace vexlo {

// The name of the instance lock, a mutex in the session's Local namespace.
std::wstring instance_lock_name(std::string_view application_id);
// The class name of the first instance's main window (MainWindow).
std::wstring instance_window_class(std::string_view application_id);
// The message that asks the first instance to come forward. Never 0.
UINT hand_over_message(std::string_view application_id);

class InstanceLock {
 public:
  // The lock when no other process of this session holds it, else nullopt
  // (also when the holder's lock is closed to this process, as an elevated
  // first instance's is to a normal second start). An error when there is
  // no telling, e.g. the name is taken by an object of another kind.
  static Result<std::optional<InstanceLock>> acquire(std::string_view application_id);
  InstanceLock(InstanceLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();  // the next start becomes the first instance

 private:
  explicit InstanceLock(HANDLE mutex) : mutex_(mutex) {}
  HANDLE mutex_;
};

// What a hand-over waits on and sends through; tests replace it.
class HandOverChannel {
 public:
  virtual ~HandOverChannel() = default;
  virtual std::chrono::steady_clock::time_point now();
  virtual void pause(std::chrono::milliseconds span);
  // Sends the hand-over message to the first instance's window, which has
  // `timeout` to answer: true when it took this start over, false when it
  // refused (it is quitting), an error when it did not answer.
  virtual Result<bool> send(HWND first, UINT message, std::chrono::milliseconds timeout);
};

// Where this start stands: the lock when it is the first instance, nullopt
// once the first instance has taken this start over: it was sent the
// hand-over message and may bring its window to the foreground. For up to
// `patience`, the search for the first instance's window (which may still be
// on its way up) and the sends to it included, this start takes the lock as
// soon as its holder lets it go: a first instance that is quitting refuses
// the hand-over or no longer answers, and this start becomes the first
// instance once it is gone. An error when neither happens in time: the lock
// cannot be told, no window of the holder appears (it is hung or quitting,
// or another program holds the name), its window does not answer (hung) or
// keeps refusing (still quitting).
Result<std::optional<InstanceLock>> take_lock_or_hand_over(std::string_view application_id,
                                                           std::chrono::milliseconds patience);
Result<std::optional<InstanceLock>> take_lock_or_hand_over(std::string_view application_id,
                                                           std::chrono::milliseconds patience,
                                                           HandOverChannel& channel);

}  // namespace vexlo
