// The autostart entry of the Windows shell: a value in the current user's
// Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) holding the
// quoted program path and the launch arguments.
#pragma once

#include <string>
#include <vector>

#include "result.h"

namespace vexlo {

inline constexpr wchar_t kRunKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Task Manager's "Disable" for a Run value is kept.
inline constexpr wchar_t kStartupApprovedKeyPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The command of the entry: the program path in double quotes, then each
// argument after a space (quoted when it holds a space).
std::wstring autostart_command(const std::wstring& program, const std::vector<std::string>& arguments);
// This program's full path.
Result<std::wstring> current_program_path();

class AutostartEntry {
 public:
  // `value_name` names the Run value ("Vexlo"); `command` is what it starts.
  AutostartEntry(std::wstring value_name, std::wstring command)
      : value_name_(std::move(value_name)), command_(std::move(command)) {}

  // Whether the entry exists and Task Manager has not switched it off.
  Result<bool> exists() const;
  // Writes the value (replacing an older command) and takes back a switch-off
  // from Task Manager, so that the program starts at the next sign-in.
  Result<void> create() const;
  // Removes the value (and Task Manager's note about it); a missing value is
  // no failure.
  Result<void> remove() const;

 private:
  std::wstring value_name_;
  std::wstring command_;
};

}  // namespace vexlo
