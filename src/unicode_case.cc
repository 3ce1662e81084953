/*
 * Lower-cases UTF-8 text by full Unicode mappings, repairing invalid bytes first so that decoding
 * cannot fail. Each code point is found by binary search, first in the table of mappings that
 * expand to several code points, then in the one-to-one table. Capital sigma alone looks at its
 * neighbours in the decoded array to choose the final or the ordinary small form. The searches
 * need the generated tables sorted by code, and the range tables sorted and non-overlapping.
 */
#include "unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "text.h"

namespace vexlo {
namespace {

struct LowerMapping {
  char32_t code;
  char32_t lower;
};
struct LowerExpansion {
  char32_t code;
  uint8_t count;
  char32_t lower[3];
};
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Made at build time from the Unicode Character Database.
#include "unicode_case_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  // upper_bound finds the first range starting after c, so only the range before it can hold c.
  // With ranges [1,3] and [4,9], c = 5 gives end(), and prev lands on [4,9].
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](char32_t value, const CodeRange& range) { return value < range.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCasedRanges, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorableRanges, c); }

// After skipping case-ignorable characters, the next one is cased.
template <class It>
bool cased_after_ignorables(It first, It last) {
  const It found = std::find_if(first, last, [](char32_t c) { return !is_case_ignorable(c); });
  return found != last && is_cased(*found);
}

void append_lower(std::string& out, char32_t c) {
  const auto expanding = std::lower_bound(std::begin(kLowerExpanding), std::end(kLowerExpanding), c,
                                          [](const LowerExpansion& e, char32_t value) { return e.code < value; });
  if (expanding != std::end(kLowerExpanding) && expanding->code == c) {
    for (uint8_t i = 0; i < expanding->count; ++i) append_utf8(out, expanding->lower[i]);
    return;
  }
  const auto simple = std::lower_bound(std::begin(kLowerSimple), std::end(kLowerSimple), c,
                                       [](const LowerMapping& m, char32_t value) { return m.code < value; });
  // A character found in neither table maps to itself.
  append_utf8(out, simple != std::end(kLowerSimple) && simple->code == c ? simple->lower : c);
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  // The text is valid UTF-8 by now, so every decode yields a value.
  for (size_t pos = 0; pos < text.size();) chars.push_back(*next_code_point(text, pos));

  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != kCapitalSigma) {
      append_lower(out, chars[i]);
      continue;
    }
    // The reverse range starts at chars[i-1] and walks toward the start. In ΟΔΟΣ, the sigma at
    // index 3 has a cased Ο before it and nothing after it, so it becomes U+03C2.
    const bool word_final = cased_after_ignorables(chars.rbegin() + static_cast<ptrdiff_t>(chars.size() - i),
                                                   chars.rend()) &&
                            !cased_after_ignorables(chars.begin() + static_cast<ptrdiff_t>(i + 1), chars.end());
    append_utf8(out, word_final ? kFinalSigma : kSmallSigma);
  }
  return out;
}

}  // namespace vexlo
