// UTF-8 text of the shell's interface and the UTF-16 text of Windows calls.
#pragma once

#include <string>
#include <string_view>

#include "text.h"

namespace vexlo {

inline std::wstring widen(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace vexlo
