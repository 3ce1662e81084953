// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vexlo {

// One line: no line breaks however long the input.
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace vexlo
