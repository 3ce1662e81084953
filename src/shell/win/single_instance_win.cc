#include "shell/win/single_instance_win.h"

#include <thread>

#include "platform/win/win_error.h"
#include "shell/win/wide_text.h"

namespace vexlo {
namespace {

constexpr auto kFindPause = std::chrono::milliseconds(50);
// How long the first instance may take to answer before the second gives up
// (it is hung, most likely).
constexpr UINT kAnswerTimeoutMs = 10000;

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

Result<void> hand_over_to_first_instance(std::string_view application_id, std::chrono::milliseconds patience) {
  const std::wstring class_name = instance_window_class(application_id);
  const UINT message = hand_over_message(application_id);
  if (!message) return fail(Error("could not register the hand-over message: " + system_error_text(GetLastError())));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  HWND first = nullptr;
  for (;;) {
    first = FindWindowW(class_name.c_str(), nullptr);
    if (first || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kFindPause);
  }
  if (!first) return fail(Error("the running Vexlo did not answer"));
  DWORD first_process = 0;
  GetWindowThreadProcessId(first, &first_process);
  // The first instance shows its settings window in front: it may take the
  // foreground that this start was given.
  if (first_process) AllowSetForegroundWindow(first_process);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(first, message, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer)) {
    return fail(Error("the running Vexlo did not answer: " + system_error_text(GetLastError())));
  }
  return {};
}

}  // namespace vexlo
