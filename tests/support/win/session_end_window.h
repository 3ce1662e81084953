// The hidden session-end window that the command line keeps while it
// records, as the system (and `taskkill`) finds it.
#pragma once

#include <windows.h>

namespace vexlo::test {

// This process's session-end window, when it has one.
HWND session_end_window();

}  // namespace vexlo::test
