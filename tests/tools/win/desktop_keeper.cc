// Keeps Wine's desktop process running for a whole test run. Wine ends it
// once no program uses the desktop, and the next test's program that opens
// a window starts it again, as a process of its own that outlives the test
// (and may hold what that program inherited). The test harness starts this
// before the tests and ends it after them.
#include <windows.h>

#include <cstdio>

int main() {
  // Asking for the desktop window starts the desktop process and makes
  // this program one of its users.
  if (!GetDesktopWindow()) return 1;
  std::puts("ready");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
