// The outcome of registering one shortcut mode, as the settings page shows
// it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo {

struct HotkeyBinding {
  std::string mode;         // "region", "full", "screen", "record"
  std::string accelerator;  // the setting trimmed; empty: the mode has no shortcut
  bool ok = true;           // registered, or nothing to register
  std::optional<std::string> error;  // why it did not register; none when ok

  // {"mode", "accelerator", "ok", "error"} in that order; error null when
  // absent.
  nlohmann::ordered_json to_json() const;

  bool operator==(const HotkeyBinding&) const = default;
};

// A list of bindings as the pages receive it (a JSON array, in mode order).
nlohmann::json bindings_json(const std::vector<HotkeyBinding>& bindings);

}  // namespace vexlo
