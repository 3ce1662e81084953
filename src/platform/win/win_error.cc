/*
 * Turns Windows error codes into text for Error values. last_error and hresult_error add a "<call>
 * failed" context over that text.
 */
#include "platform/win/win_error.h"

#include <cstdio>

#include "text.h"

namespace vexlo {

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length && buffer) text = utf16_to_utf8(std::u16string_view(reinterpret_cast<char16_t*>(buffer), length));
  if (buffer) LocalFree(buffer);
  // Strips trailing line breaks, spaces and periods, so "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    char hex[32];
    // A code with no system text, such as 5 if none existed, becomes "error 0x00000005".
    std::snprintf(hex, sizeof hex, "error 0x%08lX", static_cast<unsigned long>(code));
    text = hex;
  }
  return text;
}

Error last_error(const std::string& call) {
  // Read first, before any other call can overwrite the thread's last error.
  const DWORD code = GetLastError();
  return Error(system_error_text(code)).context(call + " failed");
}

Error hresult_error(const std::string& call, HRESULT result) {
  // The HRESULT's bits are passed as a DWORD, which FormatMessage also looks up.
  return Error(system_error_text(static_cast<DWORD>(result))).context(call + " failed");
}

}  // namespace vexlo
