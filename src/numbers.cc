/*
 * Parses command-line numbers with hand-written syntax checks. Each parser strips its own sign,
 * then digits_value builds the magnitude against a ceiling for the type, so a value that is too
 * large is refused instead of wrapped. parse_decimal checks the whole grammar first and only then
 * passes the text to strtod for rounding.
 */
#include "numbers.h"

#include <cstdlib>
#include <limits>
#include <string>

#include "text.h"

namespace vexlo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Magnitude of a run of digits, or nullopt when empty, not digits or past `max`.
std::optional<uint64_t> digits_value(std::string_view digits, uint64_t max) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // The bound is checked before multiplying, because value*10+d stays within max exactly when
    // value <= (max-d)/10. With max 255, "256" reaches value 25 at its last digit, and (255-6)/10
    // = 24 refuses it; "255" gets (255-5)/10 = 25 and passes.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

size_t skip_digits(std::string_view s, size_t pos) {
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  return pos;
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return digits_value(text, std::numeric_limits<uint64_t>::max());
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto value = digits_value(text, std::numeric_limits<uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A negative number may go one past the positive limit, so "-2147483648" parses while
  // "2147483648" is refused.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  const auto magnitude = digits_value(text, limit);
  if (!magnitude) return std::nullopt;
  // The magnitude is negated in 64 bits, so 2^31 becomes -2^31 without overflowing int32.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(*magnitude)) : static_cast<int32_t>(*magnitude);
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const std::string lower = ascii_lower(body);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

  // Check the syntax by hand so that strtod's extras (hexadecimal, leading
  // spaces, "nan(...)") are never accepted.
  size_t pos = skip_digits(body, 0);
  // digits counts the digits on both sides of the point, so "5." and ".5" pass but "." and ".e5"
  // fail.
  size_t digits = pos;
  if (pos < body.size() && body[pos] == '.') {
    const size_t after = skip_digits(body, pos + 1);
    digits += after - (pos + 1);
    pos = after;
  }
  if (digits == 0) return std::nullopt;
  if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    size_t exp = pos + 1;
    if (exp < body.size() && (body[exp] == '+' || body[exp] == '-')) ++exp;
    const size_t end = skip_digits(body, exp);
    // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail.
    if (end == exp) return std::nullopt;
    pos = end;
  }
  if (pos != body.size()) return std::nullopt;

  // strtod rounds correctly, gives infinity past the range and keeps
  // subnormal values; errno (ERANGE) is not needed.
  const std::string copy(body);
  const double magnitude = std::strtod(copy.c_str(), nullptr);
  return negative ? -magnitude : magnitude;
}

}  // namespace vexlo
