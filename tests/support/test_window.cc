/*
 * Drives the platform's test-window helper as a child process. open reads the helper's first
 * output line, "ready <id>", to learn the native window id. The other methods search the helper's
 * accumulated standard output for expose and key reports, or end the helper by closing its input.
 */
#include "support/test_window.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexlo::test {

std::string test_window_tool() {
#ifdef _WIN32
  return "win_test_window";
#else
  return "x11_test_window";
#endif
}

std::unique_ptr<TestWindow> TestWindow::open(const std::vector<std::string>& args) {
  auto window = std::unique_ptr<TestWindow>(new TestWindow);
  window->child_ = Child::start(tool_path(test_window_tool()), args);
  const bool ready = window->child_->wait_for_out(
      [](const std::string& out) { return out.find('\n') != std::string::npos; }, std::chrono::seconds(30));
  const std::string out = window->child_->out();
  // rfind at position 0 tests for a prefix. The text after the six characters of "ready " is
  // parsed as the id: "ready 4194310\n" gives 4194310, because stoull stops at the line feed.
  if (!ready || out.rfind("ready ", 0) != 0) {
    ADD_FAILURE() << test_window_tool() << " did not get ready: " << out << window->child_->err();
    return nullptr;
  }
  window->id_ = std::stoull(out.substr(6));
  return window;
}

void TestWindow::close() {
  child_->close_stdin();
  if (!child_->wait_for(std::chrono::seconds(30))) child_->kill();
}

bool TestWindow::wait_for_exposes(size_t count, std::chrono::milliseconds timeout) {
  return child_->wait_for_out(
      [count](const std::string& out) {
        size_t seen = 0;
        // A report is counted only between two line feeds, so an "exposed" on the very first
        // output line, with no line feed before it, is not counted.
        for (size_t at = out.find("\nexposed\n"); at != std::string::npos; at = out.find("\nexposed\n", at + 1)) {
          ++seen;
        }
        return seen >= count;
      },
      timeout);
}

std::string TestWindow::keys() const {
  const std::string out = child_->out();
  std::string keys;
  for (size_t at = out.find("\nkey "); at != std::string::npos; at = out.find("\nkey ", at + 1)) {
    const size_t end = out.find('\n', at + 1);
    if (end == std::string::npos) break;
    // For "\nkey space\n" found at at, the name starts at at+5, and end-at-4 characters reach
    // through the closing line feed, giving "space\n". A last line with no line feed yet is
    // skipped.
    keys += out.substr(at + 5, end - at - 4);
  }
  return keys;
}

}  // namespace vexlo::test
