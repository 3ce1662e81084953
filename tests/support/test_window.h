// A window of this build's test-window helper (tests/tools/x11/
// x11_test_window or tests/tools/win/win_test_window), opened in a child
// process and closed when the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop.h"
#include "support/process.h"

namespace vexlo::test {

class TestWindow {
 public:
  // Starts the helper with `args` (its own options: --title, --x, --y,
  // --width, --height, --color, --minimized...) and waits for its "ready"
  // line. Fails the test (and returns null) when the helper does not get
  // ready.
  static std::unique_ptr<TestWindow> open(const std::vector<std::string>& args);

  NativeWindow id() const { return id_; }
  long pid() const { return child_->pid(); }
  // Closes the window by ending the helper's standard input, and waits.
  void close();
  // Waits until the helper (started with --report-exposes) has reported
  // `count` expose events; false when `timeout` passes first.
  bool wait_for_exposes(size_t count, std::chrono::milliseconds timeout);
  // The keys the helper (started with --report-keys) reported so far, one
  // name a line, each followed by a line feed ("Return\nspace\n").
  std::string keys() const;

 private:
  std::unique_ptr<Child> child_;
  NativeWindow id_ = 0;
};

// The helper program's name in this build.
std::string test_window_tool();

}  // namespace vexlo::test
