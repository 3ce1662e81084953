/*
 * Tests decode_printscreen_value, which turns a registry type code and the value's raw data bytes
 * into a PrintScreenHolder, with no registry involved. Each case is a label, a type constant, a
 * byte string and the expected reading. Every case goes through the decoder, and the result is
 * compared by name, so a mismatch prints readable text and the label. Text bytes are built by
 * utf16le one byte at a time, so the data is the same whatever the host's byte order.
 */
#include "app/winkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo {
namespace {

using namespace std::string_literals;

// UTF-16 little-endian bytes, as the registry stores text.
std::string utf16le(const std::u16string& units) {
  std::string bytes;
  for (char16_t unit : units) {
    // Low byte first, then high byte, so u"0" (unit 0x0030) becomes the two bytes 30 00.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Gives each result a name, so EXPECT_STREQ prints readable text; "?" covers a value outside the
// enumerators.
const char* holder_name(PrintScreenHolder holder) {
  switch (holder) {
    case PrintScreenHolder::Yes: return "Yes";
    case PrintScreenHolder::No: return "No";
    case PrintScreenHolder::Undetermined: return "Undetermined";
  }
  return "?";
}

struct DecodeCase {
  const char* name;
  uint32_t type;
  std::string bytes;
  PrintScreenHolder holder;
};

TEST(DecodePrintScreenValue, EveryTypeAndShape) {
  using enum PrintScreenHolder;
  // The rows pin down these rules. Both DWORD kinds need exactly 4 bytes and read No only at zero.
  // Text reads No only for a single 0 padded with whitespace, trailing NULs or an odd last byte;
  // 00, 0 0, an inner NUL, empty text and a lone surrogate read Yes. QWORD, binary and type 0 read
  // Undetermined in every row.
  const std::vector<DecodeCase> cases = {
      {"DWORD 1", kRegDword, "\x01\x00\x00\x00"s, Yes},
      {"DWORD 0", kRegDword, "\x00\x00\x00\x00"s, No},
      {"DWORD 256 (little-endian)", kRegDword, "\x00\x01\x00\x00"s, Yes},
      {"DWORD all ones", kRegDword, "\xFF\xFF\xFF\xFF"s, Yes},
      {"DWORD of 3 bytes is not text", kRegDword, "\x01\x00\x00"s, Undetermined},
      {"DWORD of 8 bytes is not text", kRegDword, "\x01\x00\x00\x00\x00\x00\x00\x00"s, Undetermined},
      {"DWORD of no bytes", kRegDword, "", Undetermined},
      {"big-endian 00 00 00 01", kRegDwordBigEndian, "\x00\x00\x00\x01"s, Yes},
      {"big-endian 01 00 00 00", kRegDwordBigEndian, "\x01\x00\x00\x00"s, Yes},
      {"big-endian 0", kRegDwordBigEndian, "\x00\x00\x00\x00"s, No},
      {"big-endian of 2 bytes", kRegDwordBigEndian, "\x00\x01"s, Undetermined},
      {"text \" 0 \"", kRegSz, utf16le(u" 0 \0"s), No},
      {"text \"0\" without its NUL", kRegSz, utf16le(u"0"), No},
      {"text \"0\" with several NULs", kRegSz, utf16le(u"0\0\0\0"s), No},
      {"text \"0\" in tabs and a line break", kRegSz, utf16le(u"\t0\r\n\0"s), No},
      {"text \"0\" in ideographic spaces", kRegSz, utf16le(u"\u30000\u3000\0"s), No},
      {"text \"1\"", kRegSz, utf16le(u"1\0"s), Yes},
      {"empty text", kRegSz, utf16le(u"\0"s), Yes},
      {"text of no bytes", kRegSz, "", Yes},
      {"text of spaces", kRegSz, utf16le(u"   \0"s), Yes},
      {"text \"00\"", kRegSz, utf16le(u"00\0"s), Yes},
      {"text \"0 0\"", kRegSz, utf16le(u"0 0\0"s), Yes},
      {"text with a NUL inside", kRegSz, utf16le(u"0\0x\0"s), Yes},
      {"text with an odd last byte", kRegSz, utf16le(u"0\0"s) + "\x30", No},
      {"text of a lone surrogate", kRegSz, utf16le(u"\xD800\0"s), Yes},
      {"expandable text \"0\"", kRegExpandSz, utf16le(u"0\0"s), No},
      {"expandable text \"%ON%\"", kRegExpandSz, utf16le(u"%ON%\0"s), Yes},
      {"multi-string \"0\"", kRegMultiSz, utf16le(u"0\0\0"s), No},
      {"multi-string \"\", \" 0\"", kRegMultiSz, utf16le(u"\0 0\0\0"s), No},
      {"multi-string \"0\", \"1\"", kRegMultiSz, utf16le(u"0\0" u"1\0\0"s), Yes},
      {"QWORD 1", kRegQword, "\x01\x00\x00\x00\x00\x00\x00\x00"s, Undetermined},
      {"QWORD 0", kRegQword, "\x00\x00\x00\x00\x00\x00\x00\x00"s, Undetermined},
      {"binary of 4 bytes", kRegBinary, "\x01\x00\x00\x00"s, Undetermined},
      {"binary text \"0\"", kRegBinary, utf16le(u"0\0"s), Undetermined},
      {"no type", 0, "\x01\x00\x00\x00"s, Undetermined},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_STREQ(holder_name(decode_printscreen_value(c.type, c.bytes)), holder_name(c.holder)) << c.name;
  }
}

}  // namespace
}  // namespace vexlo
