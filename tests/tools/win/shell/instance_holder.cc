// The single-instance facility of the Windows shell, for tests.
//   instance_holder first ID    takes the instance lock of application id ID
//                               and serves hand-overs (one "second start" line
//                               each) until its standard input closes
//   instance_holder closed ID   the same with a lock that other processes may
//                               not open, as an elevated first instance's
//   instance_holder quitting ID the same as first, but its window refuses
//                               each hand-over (one "refused" line each), as
//                               a first instance that is quitting does
//   instance_holder hung ID     takes the instance lock and makes the window
//                               but never answers it (a hung first instance)
//                               until its standard input closes
//   instance_holder lock ID     takes the instance lock and shows no window
//                               (a first instance that hangs or quits, or
//                               another program with the name) until its
//                               standard input closes
//   instance_holder second ID   a second start: hands over to the first
//                               instance and ends with 0
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "shell/win/main_window_win.h"
#include "shell/win/single_instance_win.h"

namespace {

// The lock as a process of higher integrity holds it: its default security
// lets no process of lower integrity open it. An empty access list does the
// same to every other opener.
HANDLE closed_lock(const std::string& id) {
  static SECURITY_DESCRIPTOR closed;
  static ACL no_entries;
  InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
  InitializeAcl(&no_entries, sizeof no_entries, ACL_REVISION);
  SetSecurityDescriptorDacl(&closed, TRUE, &no_entries, FALSE);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &closed, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, vexlo::instance_lock_name(id).c_str());
  return mutex && GetLastError() != ERROR_ALREADY_EXISTS ? mutex : nullptr;
}

enum class Serving { Take, Refuse, Hang };

int serve(const std::string& id, bool closed, Serving serving = Serving::Take) {
  HANDLE closed_mutex = closed ? closed_lock(id) : nullptr;
  auto lock = vexlo::InstanceLock::acquire(id);
  if (closed ? !closed_mutex : !lock || !*lock) {
    std::puts("not first");
    return 3;
  }
  auto window = vexlo::MainWindow::create(vexlo::instance_window_class(id));
  if (!window) return 1;
  const UINT hand_over = vexlo::hand_over_message(id);
  (*window)->add_handler([hand_over, serving](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != hand_over) return std::nullopt;
    const bool take = serving == Serving::Take;
    std::puts(take ? "second start" : "refused");
    std::fflush(stdout);
    return take ? 1 : 0;
  });
  if (serving == Serving::Hang) {
    std::puts("ready");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
  }
  const DWORD main_thread = GetCurrentThreadId();
  std::thread([main_thread] {
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  }).detach();
  std::puts("ready");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  if (closed_mutex) CloseHandle(closed_mutex);
  return 0;
}

int hold_lock(const std::string& id) {
  auto lock = vexlo::InstanceLock::acquire(id);
  if (!lock || !*lock) {
    std::puts("not first");
    return 3;
  }
  std::puts("ready");
  std::fflush(stdout);
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}

int second(const std::string& id) {
  auto place = vexlo::take_lock_or_hand_over(id, std::chrono::seconds(5));
  if (!place) {
    std::printf("%s\n", place.error().joined().c_str());
    return 1;
  }
  if (*place) {
    std::puts("first");
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  if (std::strcmp(argv[1], "first") == 0) return serve(argv[2], false);
  if (std::strcmp(argv[1], "closed") == 0) return serve(argv[2], true);
  if (std::strcmp(argv[1], "quitting") == 0) return serve(argv[2], false, Serving::Refuse);
  if (std::strcmp(argv[1], "hung") == 0) return serve(argv[2], false, Serving::Hang);
  if (std::strcmp(argv[1], "lock") == 0) return hold_lock(argv[2]);
  if (std::strcmp(argv[1], "second") == 0) return second(argv[2]);
  return 64;
}
