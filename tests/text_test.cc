/*
 * Tests the text helpers on literal inputs and expected outputs. Invalid UTF-8 turns into U+FFFD
 * in lossy decoding and fails the validity check. Unpaired UTF-16 surrogates become U+FFFD, and
 * OsString converts to text. Trimming removes only Unicode White_Space from both ends.
 */
#include "text.h"

#include <gtest/gtest.h>

#include "os_string.h"

namespace vexlo {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidPart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xFF", "\uFFFD"},
      {"a\xC3", "a\uFFFD"},                    // truncated two-byte sequence
      {"\xE2\x82", "\uFFFD"},                  // truncated three-byte sequence: one replacement
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is three faults
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82\xAC", "\u20AC"},
      {"\xF0\x9F\x98\x80", "\U0001F600"},
  };
  // An input is valid exactly when lossy decoding leaves it unchanged, so validity is derived per
  // case: "plain", the euro sign and the emoji pass, and every row that gains a U+FFFD fails.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

// A lone high or low surrogate gives one U+FFFD, while a proper pair joins into one code point;
// the OsString lines check the same from UTF-16 and from raw bytes.
TEST(Text, Utf16UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(utf16_to_utf8(u"a\xD800z"), "a\uFFFDz");
  EXPECT_EQ(utf16_to_utf8(u"\xDC00"), "\uFFFD");
  EXPECT_EQ(utf16_to_utf8(u"\xD83D\xDE00"), "\U0001F600");
  EXPECT_EQ(utf8_to_utf16("\U0001F600\u00e9"), u"\xD83D\xDE00\u00e9");
  EXPECT_EQ(OsString::from_utf16(u"\xD800").to_text(), "\uFFFD");
  EXPECT_EQ(OsString::from_bytes("ok\xFF").to_text(), "ok\uFFFD");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  // Only the ends are trimmed: the inner space of "a b" stays, and an input made only of white
  // space ends up empty.
  EXPECT_EQ(trim_unicode_white_space(" \t\u3000a b\u00a0\u2029"), "a b");
  EXPECT_EQ(trim_unicode_white_space("\u200b x"), "\u200b x");  // ZERO WIDTH SPACE is not White_Space
  EXPECT_EQ(trim_unicode_white_space("\u0085\u180e"), "\u180e");  // nor is U+180E
  EXPECT_EQ(trim_unicode_white_space("\u3000\u3000"), "");
  EXPECT_EQ(trim_unicode_white_space(""), "");
}

}  // namespace
}  // namespace vexlo
