#include "unicode_case.h"

#include <gtest/gtest.h>

#include "text.h"

namespace vexlo {
namespace {

TEST(UnicodeLowercase, FullMappingWithFinalSigma) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Untitled - NOTEPAD", "untitled - notepad"},
      {"", ""},
      {"\u0130stanbul", "i\u0307stanbul"},  // capital dotted I becomes two characters
      {"I", "i"},                           // no language-specific (Turkish) rule
      {"\u1E9E", "\u00DF"},                 // capital sharp s
      {"\u00DF", "\u00DF"},
      {"\u03A3", "\u03C3"},                 // a lone sigma ends no word
      {"\u03A3\u03B1", "\u03C3\u03B1"},     // word-initial
      {"\u0391\u03A3", "\u03B1\u03C2"},     // word-final
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},
      {"\u0391\u03A3.", "\u03B1\u03C2."},
      {"\u0391\u03A3 \u0392", "\u03B1\u03C2 \u03B2"},
      {"\u0391\u03A3'\u0392", "\u03B1\u03C3'\u03B2"},  // an apostrophe is skipped: the word goes on
      {"\u0391\u03A3'", "\u03B1\u03C2'"},
      {"\u0391'\u03A3", "\u03B1'\u03C2"},               // skipped before the sigma too
      {"\u1F48\u0394\u03A5\u03A3\u03A3\u0395\u038E\u03A3", "\u1F40\u03B4\u03C5\u03C3\u03C3\u03B5\u03CD\u03C2"},
      {"\u041F\u0420\u0418\u0412\u0415\u0422, \u041C\u0418\u0420", "\u043F\u0440\u0438\u0432\u0435\u0442, "
                                                                  "\u043C\u0438\u0440"},
      {"\u0401\u0416", "\u0451\u0436"},
      {"\u01C4", "\u01C6"},            // DZ with caron
      {"\u01C5", "\u01C6"},            // its title-case form
      {"\u216B", "\u217B"},            // Roman numeral twelve
      {"\u24B6", "\u24D0"},            // circled A
      {"\U00010400", "\U00010428"},    // Deseret, beyond the BMP
      {"\uFF21\uFF22", "\uFF41\uFF42"},  // full-width letters
      {"\u212A", "k"},                 // Kelvin sign
      {"\u6F22\u5B57 \U0001F600", "\u6F22\u5B57 \U0001F600"},
      {"a\xFF" "B", "a\uFFFD" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.in;
}

TEST(UnicodeLowercase, AsciiAgreesWithAsciiLower) {
  std::string all;
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  EXPECT_EQ(unicode_lowercase(all), ascii_lower(all));
}

}  // namespace
}  // namespace vexlo
