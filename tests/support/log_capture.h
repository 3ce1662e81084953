// Keeping what the library logs, so that tests can check their warnings.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"

namespace vexlo::test {

struct CapturedRecord {
  LogLevel level;
  std::string target, message;
};

// Accepts every level and keeps each record.
class LogCapture final : public LogSink {
 public:
  bool enabled(LogLevel, std::string_view) const override { return true; }
  void log(const LogRecord& record) override;
  std::vector<CapturedRecord> records() const;
  // Each record as "LEVEL target message".
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

// Installs a fresh LogCapture as the process's sink (with every level on)
// and takes it away again at the end of the scope.
std::shared_ptr<LogCapture> install_log_capture();
void remove_log_capture();

}  // namespace vexlo::test
