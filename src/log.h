// The logging facade: records with a level, a target (the library module)
// and a message, handed to one process-wide sink.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace vexlo {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string_view target;  // "vexlo_lib::config", ...
  std::string_view message;
};

// A sink may be called from any thread, concurrently; it must write each
// record whole and must never wait for the command that is running.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  virtual void log(const LogRecord& record) = 0;
  virtual void flush() {}
};

// Installs the process's sink once; false when one was installed before.
bool set_log_sink(std::shared_ptr<LogSink> sink);
// Records above this level are dropped before their message is built.
void set_max_log_level(LogLevel level);
bool log_enabled(LogLevel level);
void log_message(LogLevel level, std::string_view target, std::string_view message);

// For tests: removes the sink and restores the default level.
void reset_logging_for_tests();

}  // namespace vexlo

// The message expression is evaluated only when the level is enabled.
#define VEXLO_LOG(level, target, message)                                  \
  do {                                                                     \
    if (::vexlo::log_enabled(level)) ::vexlo::log_message(level, target, message); \
  } while (0)
#define VEXLO_ERROR(target, message) VEXLO_LOG(::vexlo::LogLevel::Error, target, message)
#define VEXLO_WARN(target, message) VEXLO_LOG(::vexlo::LogLevel::Warn, target, message)
#define VEXLO_INFO(target, message) VEXLO_LOG(::vexlo::LogLevel::Info, target, message)
