// An argument exactly as the operating system gave it: bytes on Linux,
// UTF-16 code units on Windows. Turned into text only where the text is read,
// so that arguments that are not valid Unicode survive until then.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace vexlo {

class OsString {
 public:
  static OsString from_bytes(std::string bytes) { return OsString(std::move(bytes)); }
  static OsString from_utf16(std::u16string units) { return OsString(std::move(units)); }

  // UTF-8 text; what is not valid Unicode becomes U+FFFD.
  std::string to_text() const;

 private:
  explicit OsString(std::string bytes) : value_(std::move(bytes)) {}
  explicit OsString(std::u16string units) : value_(std::move(units)) {}
  std::variant<std::string, std::u16string> value_;
};

using OsArgs = std::vector<OsString>;

}  // namespace vexlo
