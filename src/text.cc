/*
 * Decodes and encodes UTF-8 and UTF-16, putting U+FFFD where input cannot be decoded, and also
 * trims white space, lowers ASCII and escapes control bytes. Every UTF-8 reader rests on
 * valid_sequence. It checks one sequence against the well-formed byte ranges and reports the
 * decoded code point and how many bytes an invalid prefix spans. utf8_lossy uses that span to
 * write one replacement per maximal invalid subpart. next_code_point, and through it utf8_to_utf16
 * and the trimmer, step over invalid input one byte at a time. No state is kept between calls.
 */
#include "text.h"

namespace vexlo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence at pos, or 0 when invalid; `consumed` is the
// length of the maximal invalid subpart to replace (at least 1).
size_t valid_sequence(std::string_view s, size_t pos, size_t& consumed, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  consumed = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t need;
  // These bounds apply only to the first continuation byte. They are narrowed for lead bytes whose
  // full range would allow overlong forms, surrogates or values above U+10FFFF; for example, after
  // 0xE0 the second byte must be at least 0xA0.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall to the invalid branch, as do 0xF5
  // and above.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    // A sequence cut off by the end of input is invalid, but consumed still covers the bytes that
    // matched. E2 82 at the end is therefore replaced as one unit.
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const bool in_range = (i == 1) ? (b >= lo && b <= hi) : is_continuation(b);
    if (!in_range) return 0;
    // Each continuation byte adds six bits. For E2 82 AC: cp starts at 0x2, becomes 0x82, then
    // (0x82 << 6) | 0x2C = 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    // This is raised only after a byte passes, so consumed is the length of the matched prefix and
    // never less than 1.
    consumed = i + 1;
  }
  return need + 1;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, size_t& pos) {
  size_t consumed;
  char32_t cp;
  const size_t n = valid_sequence(text, pos, consumed, cp);
  // Unlike utf8_lossy, this ignores consumed and moves one byte, so callers see one nullopt per
  // invalid byte.
  if (n == 0) {
    pos += 1;
    return std::nullopt;
  }
  pos += n;
  return cp;
}

// The branch is chosen by magnitude. For example, U+00E9 takes the two-byte path: 0xE9 >> 6 gives
// C3, and 0xE9 & 0x3F gives A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t consumed;
    char32_t cp;
    const size_t n = valid_sequence(bytes, pos, consumed, cp);
    if (n == 0) {
      append_utf8(out, kReplacement);
      // The whole maximal invalid subpart is skipped. F0 9F followed by 'A' yields one U+FFFD,
      // then 'A'.
      pos += consumed;
    } else {
      // Valid sequences are copied byte for byte, not re-encoded.
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t consumed;
    char32_t cp;
    const size_t n = valid_sequence(bytes, pos, consumed, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate followed by a low one combines. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // Here each invalid byte gives its own U+FFFD, since next_code_point moves one byte at a time.
    const char32_t c = next_code_point(text, pos).value_or(kReplacement);
    if (c >= 0x10000) {
      // U+1F600 minus 0x10000 is 0xF600, which gives 0xD800 + 0x3D and 0xDC00 + 0x200.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t pos = begin;
    const auto c = next_code_point(text, pos);
    // An invalid byte stops the leading skip too, so it stays in the result.
    if (!c || !is_unicode_white_space(*c)) break;
    begin = pos;
  }
  // Walk forward, remembering where the last non-space code point ended.
  size_t end = begin;
  size_t pos = begin;
  while (pos < text.size()) {
    const auto c = next_code_point(text, pos);
    // Invalid bytes also move end, so only true white space is cut. For "  ab ", begin is 2 and
    // end is 4.
    if (!c || !is_unicode_white_space(*c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Only A to Z change; every byte of a multi-byte UTF-8 sequence is 0x80 or above and passes
    // through.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass unchanged so that UTF-8 stays readable; a tab, for example,
    // becomes \x09.
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

}  // namespace vexlo
