// Global-shortcut texts ("Ctrl+Shift+PrintScreen") parsed into modifiers and
// one key, the same grammar on every desktop. Each shell maps the key name to
// its own key code (an X keysym, a Windows virtual key).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace vexlo {

enum AcceleratorModifier : uint8_t {
  kModCtrl = 1,
  kModShift = 2,
  kModAlt = 4,
  kModSuper = 8,
};

// A parsed shortcut. `key` is the canonical key name, one of:
// "A".."Z", "0".."9", "F1".."F24", "Numpad0".."Numpad9", "PrintScreen",
// "Insert", "Home", "End", "PageUp", "PageDown", "Space", "Tab", "Enter",
// "Up", "Down", "Left", "Right", and the punctuation keys
// "`" "-" "=" "[" "]" ";" "'" "," "." "/" "\".
// Two accelerators that differ only in spelling are equal.
struct Accelerator {
  uint8_t modifiers = 0;  // AcceleratorModifier bits
  std::string key;

  bool operator==(const Accelerator&) const = default;
  // Canonical text: modifiers in the order Ctrl, Shift, Alt, Super, then the
  // key, joined by "+".
  std::string to_text() const;
};

// Modifier names "Ctrl" (also "Control"), "Shift", "Alt", "Super" and key
// names are matched without regard to ASCII case; white space around "+" is
// allowed. A failure is a sentence naming the text and what is wrong.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace vexlo
