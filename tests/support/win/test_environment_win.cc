// Linked into every test program: the programs a test starts inherit none
// of the test's own standard streams, and a test program that ends
// abnormally says so, after the name of the test it was in. Under Wine no debugger reports a
// crash (the harness turns winedbg off so that no dialog hangs the run), and
// what the program had buffered on standard output would be lost with it, so
// without this a crash ends the program with no output at all.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace {

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  std::fprintf(stderr, "\ntest program crashed: exception 0x%08lx at %p\n", exception->ExceptionRecord->ExceptionCode,
               exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
  std::fputs("\ntest program aborted\n", stderr);
  std::fflush(stderr);
}

struct CrashReport {
  CrashReport() {
    // The test's own standard streams are the test runner's pipes: no
    // program that a test starts may inherit them, or a process left over
    // from it (a console host, a daemon) keeps the runner waiting for their
    // end long after the test has ended.
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE handle = GetStdHandle(stream);
      if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    // Unbuffered: the test runner's "[ RUN ]" line for the test under way
    // is out before anything can end the program.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
  }
};

const CrashReport crash_report;

}  // namespace
