#include "app/app_log.h"

#include <cstdio>
#include <system_error>

#include "paths.h"
#include "platform/process.h"
#include "text.h"

namespace vexlo {
namespace {

constexpr char kLogFileName[] = "vexlo.log";
constexpr char kAppLogTarget[] = "vexlo_lib";

}  // namespace

std::string format_log_line(const LocalDateTime& time, const LogRecord& record) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  std::string line = stamp;
  line += log_level_name(record.level);
  line += "][";
  line += visible_text(record.target);
  line += "] ";
  line += visible_text(record.message);
  line += '\n';
  return line;
}

AppLogSink::AppLogSink(std::optional<std::filesystem::path> log_file, std::shared_ptr<Writer> out, Clock clock,
                       std::shared_ptr<Writer> err)
    : path_(std::move(log_file)), out_(std::move(out)), clock_(std::move(clock)), err_(std::move(err)) {
  std::lock_guard lock(mutex_);
  open_file();
}

bool AppLogSink::enabled(LogLevel level, std::string_view) const {
  return static_cast<int>(level) <= static_cast<int>(LogLevel::Info);
}

void AppLogSink::log(const LogRecord& record) {
  if (!enabled(record.level, record.target)) return;
  // The clock is read under the lock so that the lines' times never go back.
  std::lock_guard lock(mutex_);
  const std::string line = format_log_line(clock_(), record);
  if (out_) {
    out_->write(line);  // a closed standard output is not an error
    out_->flush();
  }
  if (!file_) open_file();
  if (!file_) return;
  if (file_size_ > 0 && file_size_ + line.size() > kLogFileLimit) begin_new_file();
  if (!file_) return;
  if (file_->append(line)) {
    file_size_ += line.size();
  } else {
    // Unknown how much reached the file: reopen (and measure) next time.
    file_.reset();
  }
}

void AppLogSink::flush() {
  std::lock_guard lock(mutex_);
  if (out_) out_->flush();
}

void AppLogSink::open_file() {
  if (!path_ || refused_) return;
  take(open_for_append(*path_, false));
  if (file_ && file_size_ >= kLogFileLimit) begin_new_file();
}

void AppLogSink::begin_new_file() {
  file_.reset();
  std::error_code ignored;
  // Only a regular file is ever removed: whatever else took its place is
  // left as it is, and refused below.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(*path_, ignored))) {
    std::filesystem::remove(*path_, ignored);
  }
  // Emptying as well covers a file that another process kept from being
  // deleted: it is begun anew either way.
  take(open_for_append(*path_, true));
}

void AppLogSink::take(Result<std::unique_ptr<AppendFile>, FileOpenError> opened) {
  file_size_ = 0;
  if (opened) {
    file_ = std::move(opened).value();
    file_size_ = file_->size_at_open();
    return;
  }
  if (!opened.error().not_regular) return;  // tried again at the next record
  refused_ = true;
  if (err_) {
    err_->write(format_log_line(clock_(), LogRecord{LogLevel::Warn, kAppLogTarget,
                                                    "the log file " + path_text(*path_) +
                                                        " is not a regular file; logging to standard output only"}));
    err_->flush();
  }
}

void install_app_log(std::optional<std::filesystem::path> log_folder) {
  std::optional<std::filesystem::path> file;
  if (log_folder) {
    std::error_code error;
    std::filesystem::create_directories(*log_folder, error);
    if (!error) file = *log_folder / kLogFileName;
  }
  // An end that no line of the program's own tells of (a crash) leaves one.
  if (file) log_fatal_signals(*file, kLogFileLimit, kAppLogTarget);
  set_max_log_level(LogLevel::Info);
  set_log_sink(std::make_shared<AppLogSink>(std::move(file), std::make_shared<StdioWriter>(stdout), local_time_now,
                                            std::make_shared<StdioWriter>(stderr)));
}

}  // namespace vexlo
