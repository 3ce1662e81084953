/*
 * Finds this process's top-level window whose class name equals session_end_window_class().
 * EnumWindows walks every top-level window, and each is checked for owner process and class; the
 * result is null when none matches.
 */
#include "support/win/session_end_window.h"

#include <string>

#include "platform/win/session_end_win.h"

namespace vexlo::test {

HWND session_end_window() {
  struct Search {
    std::wstring class_name = session_end_window_class();
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND hwnd, LPARAM data) {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[128] = {};
        GetClassNameW(hwnd, name, 128);
        // The callback always returns TRUE, so enumeration goes on and a later match replaces an
        // earlier one.
        if (owner == GetCurrentProcessId() && s->class_name == name) s->found = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace vexlo::test
