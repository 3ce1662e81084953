// Who holds the PrintScreen key: Windows can give it to its own screen
// capture (a per-user registry value), which may refuse our shortcuts on it.
// Each backend defines windows_holds_printscreen and
// turn_off_windows_printscreen; desktops without such a switch read
// Undetermined and refuse to turn it off.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.h"

namespace vexlo {

enum class PrintScreenHolder { Yes, No, Undetermined };

// Never fails: anything unreadable is Undetermined. Main thread.
PrintScreenHolder windows_holds_printscreen();

// Gives PrintScreen back to the applications (the registry value becomes
// the DWORD 0). Failures: "could not open the keyboard settings: " or
// "could not change the setting: " and the system's text. Main thread.
Result<void> turn_off_windows_printscreen();

// Registry value types, with the numbers Windows gives them.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegDwordBigEndian = 5;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// The reading of the switch's value from its type and raw bytes: a 4-byte
// DWORD (either byte order) is Yes unless 0; a text value (UTF-16, trailing
// NULs dropped, inner NULs of a multi-string as line feeds) is No exactly
// when it trims to "0"; any other value is Undetermined.
PrintScreenHolder decode_printscreen_value(uint32_t type, std::string_view bytes);

}  // namespace vexlo
