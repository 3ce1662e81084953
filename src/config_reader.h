// Reading settings from JSON: the file's text, or an object or array that a
// page sent. Unknown keys are skipped, a known key twice is refused, every
// value must have its field's JSON type, and missing fields take the
// defaults. A failed read keeps nothing of what it had read.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config.h"
#include "result.h"

namespace vexlo {

// The field number (0-12) of a key, compared byte for byte; nullopt for any
// other key.
std::optional<size_t> config_field_index(std::string_view key);

// One JSON value (an object or an array of up to 13 fields) with nothing but
// JSON white space around it. The error message states the line and column
// of the fault ("duplicate field `dim` at line 3 column 7").
[[nodiscard]] Result<Config> config_from_json_text(std::string_view text);
// The same rules for in-memory values; messages without a position.
[[nodiscard]] Result<Config> config_from_json_object(const nlohmann::json& object);
[[nodiscard]] Result<Config> config_from_json_array(const nlohmann::json& array);

}  // namespace vexlo
