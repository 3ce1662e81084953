/*
 * Converts registration outcomes into page JSON: one ordered object per binding, collected into an
 * array.
 */
#include "app/hotkey_binding.h"

namespace vexlo {

nlohmann::ordered_json HotkeyBinding::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mode"] = mode;
  out["accelerator"] = accelerator;
  out["ok"] = ok;
  // An absent error is written as null, so the key is always present.
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::json bindings_json(const std::vector<HotkeyBinding>& bindings) {
  nlohmann::json list = nlohmann::json::array();
  for (const HotkeyBinding& binding : bindings) list.push_back(nlohmann::json(binding.to_json()));
  return list;
}

}  // namespace vexlo
