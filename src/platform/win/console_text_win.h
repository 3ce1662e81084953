// The Windows side of console text: which handles are consoles.
#pragma once

#include <windows.h>

namespace vexlo {

// True for a handle to a console screen buffer (a console window shows what
// is written to it); false for files, pipes, the null device and handles
// that are no handles at all.
bool is_console(HANDLE handle);

}  // namespace vexlo
