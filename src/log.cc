/*
 * Sends each log record through a level check, then to the thread's warning collector, then to the
 * one process-wide sink. The maximum level is a relaxed atomic, so any thread may change it. The
 * sink is a shared pointer guarded by a mutex, and it can be installed only once until
 * reset_logging_for_tests clears it. Each thread chains its WarningCollectors through outer_:
 * construction pushes a collector and destruction pops it, so collectors must end on their own
 * thread in reverse order of creation.
 */
#include "log.h"

#include <mutex>

#include "log_warnings.h"

namespace vexlo {
namespace {

constexpr LogLevel kDefaultMaxLevel = LogLevel::Trace;

std::mutex sink_mutex;
std::shared_ptr<LogSink> installed_sink;  // guarded by sink_mutex
std::atomic<int> max_level{static_cast<int>(kDefaultMaxLevel)};

thread_local WarningCollector* thread_collector = nullptr;

std::shared_ptr<LogSink> current_sink() {
  std::lock_guard lock(sink_mutex);
  return installed_sink;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators, such as static_cast<LogLevel>(0).
  return "TRACE";
}

bool set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sink_mutex);
  if (installed_sink) return false;
  installed_sink = std::move(sink);
  return true;
}

void set_max_log_level(LogLevel level) { max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

bool log_enabled(LogLevel level) {
  // Lower numbers are more severe: with the maximum at Info (3), Debug (4) is dropped.
  return static_cast<int>(level) <= max_level.load(std::memory_order_relaxed);
}

void log_message(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  // Collected before the sink is looked up, so a collector still gets warnings when no sink is
  // installed or the sink refuses Warn.
  if (level == LogLevel::Warn) collect_warning(message);
  // Copied under the lock and called outside it, so a slow sink never blocks other threads, and
  // the copy keeps the sink alive even if it is reset meanwhile.
  std::shared_ptr<LogSink> sink = current_sink();
  if (!sink || !sink->enabled(level, target)) return;
  sink->log(LogRecord{level, target, message});
}

WarningCollector::WarningCollector() : outer_(thread_collector) { thread_collector = this; }

WarningCollector::~WarningCollector() { thread_collector = outer_; }

void collect_warning(std::string_view message) {
  if (thread_collector) thread_collector->messages_.emplace_back(message);
}

void reset_logging_for_tests() {
  std::lock_guard lock(sink_mutex);
  installed_sink.reset();
  max_level.store(static_cast<int>(kDefaultMaxLevel), std::memory_order_relaxed);
}

}  // namespace vexlo
