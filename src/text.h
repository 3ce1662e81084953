// Text helpers shared by every module: UTF-8 and UTF-16 conversion with
// U+FFFD for what is not valid Unicode, and Unicode White_Space trimming.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

// Bytes as UTF-8 text: each maximal invalid subsequence becomes one U+FFFD
// (the replacement practice of the Unicode standard).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// UTF-16 code units as UTF-8 text; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// UTF-8 text (assumed valid; invalid bytes become U+FFFD) as UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

// Decodes one code point of valid UTF-8 at `pos`, advancing it; nullopt on
// an invalid sequence (pos then advances by one byte).
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property (25 code points).
bool is_unicode_white_space(char32_t c);
// Leading and trailing White_Space removed; inner white space stays.
std::string_view trim_unicode_white_space(std::string_view text);

std::string ascii_lower(std::string_view text);

// `text` with each control character (below U+0020, and U+007F) as a
// visible "\x" and two upper-case hex digits, so that it can neither end a
// line early nor put a NUL or a terminal's escape where it is written.
std::string visible_text(std::string_view text);

}  // namespace vexlo
