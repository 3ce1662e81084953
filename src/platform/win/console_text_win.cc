#include "platform/console_text.h"

#include <io.h>

#include <algorithm>

#include "platform/win/console_text_win.h"
#include "text.h"

namespace vexlo {

bool is_console(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  // Only console handles have a console mode (the NUL device, a character
  // device too, has none).
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != FALSE;
}

std::optional<bool> write_console_text(std::FILE* stream, std::string_view text) {
  const int descriptor = _fileno(stream);
  HANDLE handle = descriptor < 0 ? nullptr : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  // A windowed program's standard streams have no descriptor, and the C
  // runtime may fail to rebind them once the program joined its parent's
  // console: the system's standard handle is that console.
  if (descriptor < 0 && (stream == stdout || stream == stderr)) {
    handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  }
  if (!is_console(handle)) return std::nullopt;
  if (std::fflush(stream) != 0) return false;
  const std::u16string units = utf8_to_utf16(text);
  size_t done = 0;
  while (done < units.size()) {
    // The console takes a limited amount per call; a character of two
    // UTF-16 units is never split between calls.
    size_t chunk = std::min<size_t>(units.size() - done, 8192);
    if (chunk < units.size() - done && units[done + chunk - 1] >= 0xD800 && units[done + chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(handle, units.data() + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace vexlo
