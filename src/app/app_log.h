// The tray application's log: Info and up, each record one line on standard
// output and in a log file that never grows past kLogFileLimit bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "log.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "writer.h"

namespace vexlo {

// The log file holds at most this many bytes; one file, no older copies.
inline constexpr uint64_t kLogFileLimit = 40000;

// "[2025-03-07][09:05:01][INFO][vexlo_lib] message\n"; a control character
// in the target or message (a NUL, a line feed, an escape...) is written as
// "\x" and two hex digits, so that each record stays one printable line.
std::string format_log_line(const LocalDateTime& time, const LogRecord& record);

// Writes Error, Warn and Info records; Debug and Trace are not enabled. Any
// thread may log; each record is written whole to both targets before the
// next one starts.
class AppLogSink final : public LogSink {
 public:
  using Clock = std::function<LocalDateTime()>;

  // `log_file` absent: standard output only. A file that cannot be opened
  // is tried again at the next record; standard output goes on meanwhile.
  // Something other than a regular file at `log_file` (a pipe, a device, a
  // folder) is never waited for or written: it is refused once, with a
  // warning line on `err`, and the sink goes on without its file.
  AppLogSink(std::optional<std::filesystem::path> log_file, std::shared_ptr<Writer> out,
             Clock clock = local_time_now, std::shared_ptr<Writer> err = nullptr);
  AppLogSink(const AppLogSink&) = delete;
  AppLogSink& operator=(const AppLogSink&) = delete;

  bool enabled(LogLevel level, std::string_view target) const override;
  void log(const LogRecord& record) override;
  void flush() override;

 private:
  // Opens the file for appending; one that already holds kLogFileLimit
  // bytes or more is begun anew. Caller holds mutex_.
  void open_file();
  // Deletes the file and begins an empty one. Caller holds mutex_.
  void begin_new_file();
  // Keeps `opened` as the file, or refuses for good what is no regular
  // file. Caller holds mutex_.
  void take(Result<std::unique_ptr<AppendFile>, FileOpenError> opened);

  const std::optional<std::filesystem::path> path_;
  const std::shared_ptr<Writer> out_;
  const Clock clock_;
  const std::shared_ptr<Writer> err_;
  std::mutex mutex_;
  std::unique_ptr<AppendFile> file_;  // guarded by mutex_
  bool refused_ = false;              // no regular file at path_; guarded by mutex_
  uint64_t file_size_ = 0;            // bytes in the file; guarded by mutex_
};

// Installs the tray application's sink at level Info: standard output and
// "vexlo.log" in `log_folder`, which is created when missing. Without a
// folder, or when it cannot be made, standard output alone.
void install_app_log(std::optional<std::filesystem::path> log_folder);

}  // namespace vexlo
