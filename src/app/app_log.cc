#include "app/app_log.h"

#include <cstdio>
#include <system_error>

#include "text.h"

namespace vexlo {
namespace {

constexpr char kLogFileName[] = "vexlo.log";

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

AppLogSink::AppLogSink(std::optional<std::filesystem::path> log_file, std::shared_ptr<Writer> out, Clock clock)
    : path_(std::move(log_file)), out_(std::move(out)), clock_(std::move(clock)) {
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
  if (!path_) return;
  if (!file_.is_open()) open_file();
  if (!file_.is_open()) return;
  if (file_size_ > 0 && file_size_ + line.size() > kLogFileLimit) begin_new_file();
  if (!file_.is_open()) return;
  file_.write(line.data(), static_cast<std::streamsize>(line.size()));
  file_.flush();
  if (file_) {
    file_size_ += line.size();
  } else {
    // Unknown how much reached the file: reopen (and measure) next time.
    file_.close();
  }
}

void AppLogSink::flush() {
  std::lock_guard lock(mutex_);
  if (out_) out_->flush();
  if (file_.is_open()) file_.flush();
}

void AppLogSink::open_file() {
  if (!path_) return;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(*path_, error);
  if (!error && size >= kLogFileLimit) {
    begin_new_file();
    return;
  }
  file_.clear();
  file_.open(*path_, std::ios::binary | std::ios::app);
  // A file that is missing (or unreadable for its size) starts from nothing.
  file_size_ = error ? 0 : size;
}

void AppLogSink::begin_new_file() {
  if (file_.is_open()) file_.close();
  std::error_code ignored;
  std::filesystem::remove(*path_, ignored);
  file_.clear();
  // Truncating as well covers a file that another process kept from being
  // deleted: it is begun anew either way.
  file_.open(*path_, std::ios::binary | std::ios::trunc);
  file_size_ = 0;
}

void install_app_log(std::optional<std::filesystem::path> log_folder) {
  std::optional<std::filesystem::path> file;
  if (log_folder) {
    std::error_code error;
    std::filesystem::create_directories(*log_folder, error);
    if (!error) file = *log_folder / kLogFileName;
  }
  set_max_log_level(LogLevel::Info);
  set_log_sink(std::make_shared<AppLogSink>(std::move(file), std::make_shared<StdioWriter>(stdout)));
}

}  // namespace vexlo
