#include "shell/win/single_instance_win.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/win/win_error.h"
#include "shell/win/wide_text.h"

namespace vexlo {
namespace {

constexpr auto kFindPause = std::chrono::milliseconds(50);

std::string seconds_text(std::chrono::milliseconds span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(span).count());
  return text;
}

}  // namespace

std::wstring instance_lock_name(std::string_view application_id) {
  return L"Local\\" + widen(application_id) + L".instance";
}

std::wstring instance_window_class(std::string_view application_id) { return widen(application_id) + L".main"; }

UINT hand_over_message(std::string_view application_id) {
  return RegisterWindowMessageW((widen(application_id) + L".second-instance").c_str());
}

Result<std::optional<InstanceLock>> InstanceLock::acquire(std::string_view application_id) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, instance_lock_name(application_id).c_str());
  const DWORD error = GetLastError();
  // The lock exists but may not be opened from here: its holder runs at a
  // higher integrity level (elevated). It is the first instance all the same.
  if (!mutex && error == ERROR_ACCESS_DENIED) return std::optional<InstanceLock>();
  if (!mutex) return fail(Error("could not create the single-instance lock: " + system_error_text(error)));
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return std::optional<InstanceLock>();
  }
  return std::optional<InstanceLock>(InstanceLock(mutex));
}

InstanceLock::~InstanceLock() {
  if (mutex_) CloseHandle(mutex_);
}

std::chrono::steady_clock::time_point HandOverChannel::now() { return std::chrono::steady_clock::now(); }

void HandOverChannel::pause(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

Result<bool> HandOverChannel::send(HWND first, UINT message, std::chrono::milliseconds timeout) {
  DWORD first_process = 0;
  GetWindowThreadProcessId(first, &first_process);
  // The first instance shows its settings window in front: it may take the
  // foreground that this start was given.
  if (first_process) AllowSetForegroundWindow(first_process);
  DWORD_PTR answer = 0;
  const auto milliseconds = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, 0x7fffffff));
  if (!SendMessageTimeoutW(first, message, 0, 0, SMTO_ABORTIFHUNG, milliseconds, &answer)) {
    return fail(Error(system_error_text(GetLastError())));
  }
  return answer != 0;
}

Result<std::optional<InstanceLock>> take_lock_or_hand_over(std::string_view application_id,
                                                           std::chrono::milliseconds patience) {
  HandOverChannel channel;
  return take_lock_or_hand_over(application_id, patience, channel);
}

Result<std::optional<InstanceLock>> take_lock_or_hand_over(std::string_view application_id,
                                                           std::chrono::milliseconds patience,
                                                           HandOverChannel& channel) {
  const std::wstring class_name = instance_window_class(application_id);
  const UINT message = hand_over_message(application_id);
  if (!message) return fail(Error("could not register the hand-over message: " + system_error_text(GetLastError())));
  const auto deadline = channel.now() + patience;
  const std::string within = " within " + seconds_text(patience);
  // Why the start has not been taken over yet, as it is told when time is up.
  std::string cause = "no Vexlo window appeared" + within + " (is it hung or still quitting?)";
  for (;;) {
    // The lock first: a holder that let go while this start waited, however
    // long the last send took, makes this start the first instance.
    auto lock = InstanceLock::acquire(application_id);
    if (!lock || *lock) return lock;
    const auto now = channel.now();
    if (now >= deadline) {
      return fail(Error(cause).context("another Vexlo holds the single-instance lock but did not take this start over"));
    }
    if (HWND first = FindWindowW(class_name.c_str(), nullptr)) {
      // The send has only what is left of the patience.
      auto taken = channel.send(first, message, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      if (taken && *taken) return std::optional<InstanceLock>();
      cause = taken ? "it is quitting and still held the lock after " + seconds_text(patience)
                    : "its window did not answer" + within + ": " + taken.error().message();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - channel.now());
    channel.pause(std::clamp(left, std::chrono::milliseconds(0), kFindPause));
  }
}

}  // namespace vexlo
