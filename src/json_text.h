// JSON text in and out, the way the system reads and writes it everywhere:
// exactly one value per text, bounded nesting, the last of a repeated key,
// and compact output with members in ascending byte order of their keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace vexlo {

using Json = nlohmann::json;

// Arrays and objects nested deeper than this are a fault.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses `text` as exactly one JSON value: anything after it is a fault, and
// so is nesting deeper than kMaxJsonDepth. When an object holds a key twice,
// the last occurrence counts. The error is the reader's description of the
// fault, ending with " at line L column C" (1-based; the column counts bytes).
// The description is valid UTF-8 whatever the text held. A leading
// byte-order mark and a NUL byte outside a string are faults like any other
// character that cannot stand there. Never throws.
Result<Json, std::string> parse_json(std::string_view text);

// The JSON library skips a leading byte-order mark and takes a NUL byte for
// the end of the text; our readers refuse both themselves.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kStrayNulFault = "unexpected character U+0000 (NUL)";
// The offset of the first NUL byte that stands outside a JSON string (where
// the library would stop reading), if any.
std::optional<size_t> stray_nul_offset(std::string_view text);

// Compact text (no whitespace between tokens); characters beyond ASCII are
// written as they are, only '"', '\' and U+0000..U+001F are escaped. Text
// that is not valid UTF-8 is written with U+FFFD in its place. Never throws.
std::string compact_json(const Json& value);

}  // namespace vexlo
