#include "shell/win/single_instance_win.h"

#include <cstdio>
#include <thread>

#include "platform/win/win_error.h"
#include "shell/win/wide_text.h"

namespace vexlo {
namespace {

constexpr auto kFindPause = std::chrono::milliseconds(50);
// How long the first instance may take to answer before the second gives up
// (it is hung, most likely).
constexpr UINT kAnswerTimeoutMs = 10000;

Result<void> send_hand_over(HWND first, UINT message) {
  DWORD first_process = 0;
  GetWindowThreadProcessId(first, &first_process);
  // The first instance shows its settings window in front: it may take the
  // foreground that this start was given.
  if (first_process) AllowSetForegroundWindow(first_process);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(first, message, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer)) {
    return fail(Error("its window did not answer: " + system_error_text(GetLastError())));
  }
  return {};
}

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

Result<std::optional<InstanceLock>> take_lock_or_hand_over(std::string_view application_id,
                                                           std::chrono::milliseconds patience) {
  const std::wstring class_name = instance_window_class(application_id);
  const UINT message = hand_over_message(application_id);
  if (!message) return fail(Error("could not register the hand-over message: " + system_error_text(GetLastError())));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const auto not_taken_over = [](Error cause) {
    return fail(std::move(cause).context("another Vexlo holds the single-instance lock but did not take this start over"));
  };
  for (;;) {
    auto lock = InstanceLock::acquire(application_id);
    if (!lock || *lock) return lock;
    if (HWND first = FindWindowW(class_name.c_str(), nullptr)) {
      if (auto sent = send_hand_over(first, message); !sent) return not_taken_over(std::move(sent).error());
      return std::optional<InstanceLock>();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return not_taken_over(
          Error("no Vexlo window appeared within " + seconds_text(patience) + " (is it hung or still quitting?)"));
    }
    std::this_thread::sleep_for(kFindPause);
  }
}

}  // namespace vexlo
