/*
 * Decodes the raw registry value of the Windows PrintScreen switch into Yes, No or Undetermined. A
 * four-byte DWORD is read in the byte order its type names. Text types are turned from UTF-16
 * little-endian into UTF-8 and compared after trimming.
 */
#include "app/winkeys.h"

#include <string>

#include "text.h"

namespace vexlo {
namespace {

// Reads b[0] to b[3] without checking the size; decode_printscreen_value calls it and
// big_endian_u32 only after checking the size is exactly 4.
uint32_t little_endian_u32(std::string_view b) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[0])) | static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
}

uint32_t big_endian_u32(std::string_view b) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[3])) | static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[0])) << 24;
}

// Registry text is UTF-16 little-endian; an odd last byte is no code unit.
std::u16string utf16_units(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The i + 1 < size test leaves an odd last byte out, so 5 bytes give 2 units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return units;
}

}  // namespace

PrintScreenHolder decode_printscreen_value(uint32_t type, std::string_view bytes) {
  // A DWORD type of any other size fails this test, fails the text-type check below as well, and
  // reads Undetermined.
  if (bytes.size() == 4 && (type == kRegDword || type == kRegDwordBigEndian)) {
    const uint32_t number = type == kRegDword ? little_endian_u32(bytes) : big_endian_u32(bytes);
    return number != 0 ? PrintScreenHolder::Yes : PrintScreenHolder::No;
  }
  if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return PrintScreenHolder::Undetermined;
  std::u16string units = utf16_units(bytes);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Trailing NULs are already gone, so only inner ones turn into line feeds; "0\0\0" as a
  // multi-string reads "0", which is No.
  if (type == kRegMultiSz) {
    for (char16_t& unit : units) {
      if (unit == u'\0') unit = u'\n';
    }
  }
  const std::string text = utf16_to_utf8(units);
  // Any other trimmed text, the empty text included, reads Yes.
  return trim_unicode_white_space(text) == "0" ? PrintScreenHolder::No : PrintScreenHolder::Yes;
}

}  // namespace vexlo
