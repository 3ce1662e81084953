// Full paths on Windows: GetFullPathNameW itself, which resolves drive
// letters, drive-relative and rooted paths, UNC shares, "." and ".." by text.
#include "platform/full_path.h"

#include <windows.h>

#include <string>

#include "platform/win/win_error.h"

namespace vexlo {

Result<std::filesystem::path> full_path_by_text(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      const DWORD code = GetLastError();
      return fail(Error(system_error_text(code == ERROR_SUCCESS ? ERROR_INVALID_NAME : code)));
    }
    if (length < full.size()) {  // written, without the terminating NUL
      full.resize(length);
      return std::filesystem::path(full);
    }
    full.resize(length);  // the size needed, NUL included
  }
  // The current directory kept changing under us.
  return fail(Error(system_error_text(ERROR_FILENAME_EXCED_RANGE)));
}

}  // namespace vexlo
