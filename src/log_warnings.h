// Warnings that a caller hears of in its result: while a WarningCollector
// lives, the warnings logged on its thread are kept for it as well as
// handed to the log's sink. For a front end whose client reads no log (an
// agent reads a tool's result, not the server's standard error).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

class WarningCollector {
 public:
  // Collects on the calling thread; a collector made inside another takes
  // the warnings until it goes, then the outer one collects again.
  WarningCollector();
  ~WarningCollector();
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;

  // The warnings' messages, oldest first.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  friend void collect_warning(std::string_view message);
  WarningCollector* outer_;
  std::vector<std::string> messages_;
};

// Keeps `message` for the thread's current collector, if there is one.
void collect_warning(std::string_view message);

}  // namespace vexlo
