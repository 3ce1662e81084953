// Full paths on Windows: GetFullPathNameW itself, which resolves drive
// letters, drive-relative and rooted paths, UNC shares, "." and ".." by text;
// and the length limit that Windows puts on them unless long paths are on.
#include "platform/full_path.h"

#include <windows.h>

#include <string>

#include "platform/win/win_error.h"

namespace vexlo {
namespace {

// Whether this process may use paths past MAX_PATH: its manifest declares
// long paths and the system has them turned on. RtlAreLongPathsEnabled
// (Windows 10 1607 and later) says both at once; without it (an older
// system, or Wine) there are none.
bool long_paths_enabled() {
  using AreLongPathsEnabled = BOOLEAN(WINAPI*)();
  static const auto are_enabled = reinterpret_cast<AreLongPathsEnabled>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlAreLongPathsEnabled")));
  return are_enabled && are_enabled();
}

}  // namespace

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

std::optional<std::string> path_length_refusal(const std::filesystem::path& path, PathUse use) {
  // What a folder to create keeps free: room for an 8.3 name inside it. A
  // twinned file keeps room for its twin, which is written first.
  const size_t limit = use == PathUse::kFile        ? MAX_PATH
                       : use == PathUse::kNewFolder ? MAX_PATH - 12
                                                    : MAX_PATH - kTwinExtra;
  auto full = full_path_by_text(path);
  const std::wstring& text = full ? full->native() : path.native();
  // A path given in the "\\?\" form goes to the file system as it is, of
  // any length.
  if (text.size() < limit || text.rfind(LR"(\\?\)", 0) == 0 || long_paths_enabled()) return std::nullopt;
  return "the path is " + std::to_string(text.size()) + " characters long; Windows allows at most " +
         std::to_string(limit - 1) +
         (use == PathUse::kTwinnedFile ? " (its temporary file, written first, is " + std::to_string(kTwinExtra) + " characters longer)"
                                       : std::string()) +
         " while long paths are turned off (LongPathsEnabled)";
}

}  // namespace vexlo
