// A window of this build's test-window helper (tests/tools/x11/
// x11_test_window or tests/tools/win/win_test_window), opened in a child
// process and closed when the object goes.
#pragma once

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

 private:
  std::unique_ptr<Child> child_;
  NativeWindow id_ = 0;
};

// The helper program's name in this build.
std::string test_window_tool();

}  // namespace vexlo::test
