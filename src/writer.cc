#include "writer.h"

#include "platform/console_text.h"

namespace vexlo {
namespace {

std::mutex& stream_mutex(std::FILE* stream) {
  static std::mutex out_mutex, err_mutex, other_mutex;
  if (stream == stdout) return out_mutex;
  if (stream == stderr) return err_mutex;
  return other_mutex;
}

}  // namespace

bool StdioWriter::write(std::string_view text) {
  std::lock_guard lock(stream_mutex(stream_));
  if (auto written = write_console_text(stream_, text)) return *written;
  const bool ok = std::fwrite(text.data(), 1, text.size(), stream_) == text.size();
  // Standard error is unbuffered in effect: each line is out before the next.
  if (stream_ == stderr) std::fflush(stream_);
  return ok;
}

bool StdioWriter::flush() {
  std::lock_guard lock(stream_mutex(stream_));
  return std::fflush(stream_) == 0;
}

}  // namespace vexlo
