// Linked into every test program: a test program that ends abnormally says
// so, and where. Under Wine no debugger reports a crash (the harness turns
// winedbg off so that no dialog hangs the run), and what the program had
// buffered on standard output is lost with it, so without this a crash ends
// the program with no output at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

void say_where(const char* what) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test) {
    std::fprintf(stderr, "\n%s in %s.%s\n", what, test->test_suite_name(), test->name());
  } else {
    std::fprintf(stderr, "\n%s outside any test\n", what);
  }
  std::fflush(stderr);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  char what[96];
  std::snprintf(what, sizeof what, "test program crashed: exception 0x%08lx at %p",
                exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  say_where(what);
  return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
  std::fflush(stdout);
  say_where("test program aborted");
}

struct CrashReport {
  CrashReport() {
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
  }
};

const CrashReport crash_report;

}  // namespace
