/*
 * Converts the stored bytes or UTF-16 units to UTF-8 text when asked.
 */
#include "os_string.h"

#include "text.h"

namespace vexlo {

std::string OsString::to_text() const {
  if (const auto* bytes = std::get_if<std::string>(&value_)) return utf8_lossy(*bytes);
  return utf16_to_utf8(std::get<std::u16string>(value_));
}

}  // namespace vexlo
