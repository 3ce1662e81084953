// Strict number syntax of the command line: no spaces, no separators, no
// hexadecimal; a value that does not fit the type is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexlo {

// An optional "+" then one or more ASCII digits; leading zeros are fine.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);
// An optional "+" or "-" then one or more ASCII digits.
std::optional<int32_t> parse_i32(std::string_view text);
// Decimal number: optional sign, digits with an optional point and fraction
// (a digit on at least one side), optional exponent; or inf, infinity, nan in
// any case with an optional sign. Values too large read as infinite.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace vexlo
