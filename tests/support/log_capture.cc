/*
 * Implements a sink that keeps each record under a mutex, so that records() and lines() return
 * copies tests can read while other threads still log. install_log_capture resets logging before
 * it sets a new sink.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace vexlo::test {

void LogCapture::log(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> lines;
  for (const CapturedRecord& r : records()) {
    lines.push_back(std::string(log_level_name(r.level)) + " " + r.target + " " + r.message);
  }
  return lines;
}

std::shared_ptr<LogCapture> install_log_capture() {
  reset_logging_for_tests();
  auto sink = std::make_shared<LogCapture>();
  // EXPECT_TRUE marks a failure without stopping the test, so the sink is returned even if
  // set_log_sink refuses it.
  EXPECT_TRUE(set_log_sink(sink));
  return sink;
}

void remove_log_capture() { reset_logging_for_tests(); }

}  // namespace vexlo::test
