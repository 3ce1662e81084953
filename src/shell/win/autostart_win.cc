/*
 * Keeps a per-user autostart entry as a string value under the current user's Run key. It counts
 * as present only while Task Manager's StartupApproved record for the same value name does not
 * mark it switched off. autostart_command builds the string that create writes. Both create and
 * remove clear the StartupApproved record after changing the Run value.
 */
#include "shell/win/autostart_win.h"

#include <windows.h>

#include "platform/win/win_error.h"
#include "shell/win/wide_text.h"

namespace vexlo {
namespace {

Error registry_error(const std::string& what, LSTATUS status) {
  return Error(what + ": " + system_error_text(static_cast<DWORD>(status)));
}

// Task Manager's StartupApproved value: its first byte is odd while the
// entry is switched off.
bool switched_off(const std::wstring& value_name) {
  BYTE state[12] = {};
  DWORD size = sizeof state;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKeyPath, value_name.c_str(), RRF_RT_REG_BINARY,
                                      nullptr, state, &size);
  // Only the first byte is tested; any failed read, including a missing value or one of another
  // type, counts as switched on.
  return status == ERROR_SUCCESS && size >= 1 && (state[0] & 1) != 0;
}

}  // namespace

std::wstring autostart_command(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring command = L"\"" + program + L"\"";
  for (const std::string& argument : arguments) {
    const std::wstring wide = widen(argument);
    // e.g. program C:\A\v.exe with arguments --tray and "my profile" gives "C:\A\v.exe" --tray "my
    // profile".
    command += wide.find(L' ') == std::wstring::npos ? L" " + wide : L" \"" + wide + L"\"";
  }
  return command;
}

Result<std::wstring> current_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(last_error("GetModuleFileNameW"));
    // A result equal to the buffer size means the path was cut short; e.g. a 300-character path
    // fills all 260 places, the buffer grows to 520, and the second call returns 300.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

Result<bool> AutostartEntry::exists() const {
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, value_name_.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return fail(registry_error("could not read the autostart entry", status));
  return !switched_off(value_name_);
}

Result<void> AutostartEntry::create() const {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail(registry_error("could not open the Run key", status));
  // The byte count includes the terminating null; a 10-character command is stored as 22 bytes.
  const auto bytes = static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command_.c_str()), bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return fail(registry_error("could not write the autostart entry", status));
  // A switch-off note would keep the new entry from running.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKeyPath, value_name_.c_str());
  return {};
}

Result<void> AutostartEntry::remove() const {
  // A missing value counts as removed, so calling remove twice succeeds both times.
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, value_name_.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return fail(registry_error("could not remove the autostart entry", status));
  }
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKeyPath, value_name_.c_str());
  return {};
}

}  // namespace vexlo
