/*
 * Parses shortcut text such as "ctrl + shift + printscreen" into a modifier bit set and one
 * canonical key name, and writes an Accelerator back as canonical text. The text is split at every
 * "+", each part is trimmed, and then the part is matched without regard to ASCII case: first
 * against the modifier names, then against the key list. Modifiers must come before the single
 * key, and every failure returns a sentence that quotes the whole text. The key list is built once
 * and then shared by every later call.
 */
#include "shell/accelerator.h"

#include <array>
#include <optional>
#include <vector>

#include "text.h"

namespace vexlo {
namespace {

struct ModifierName {
  std::string_view name;
  AcceleratorModifier bit;
};

// "Ctrl" and "Control" both map to kModCtrl, so this table serves only to match input; the
// spelling written out always comes from kModifierOrder.
constexpr std::array<ModifierName, 5> kModifierNames = {{
    {"Ctrl", kModCtrl},
    {"Control", kModCtrl},
    {"Shift", kModShift},
    {"Alt", kModAlt},
    {"Super", kModSuper},
}};

// The canonical spelling of each modifier bit, in text order.
constexpr std::array<ModifierName, 4> kModifierOrder = {{
    {"Ctrl", kModCtrl},
    {"Shift", kModShift},
    {"Alt", kModAlt},
    {"Super", kModSuper},
}};

// Every key name in its canonical spelling, built once.
const std::vector<std::string>& key_names() {
  // Filled on the first call; a function-local static is initialised once even if threads call at
  // the same time. It holds 26+10+24+10+13+11 = 94 names.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (char c = 'A'; c <= 'Z'; ++c) all.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) all.emplace_back(1, c);
    for (int n = 1; n <= 24; ++n) all.push_back("F" + std::to_string(n));
    for (int n = 0; n <= 9; ++n) all.push_back("Numpad" + std::to_string(n));
    for (const char* name : {"PrintScreen", "Insert", "Home", "End", "PageUp", "PageDown", "Space",
                             "Tab", "Enter", "Up", "Down", "Left", "Right"}) {
      all.emplace_back(name);
    }
    for (const char* name : {"`", "-", "=", "[", "]", ";", "'", ",", ".", "/", "\\"}) {
      all.emplace_back(name);
    }
    return all;
  }();
  return names;
}

// Only ASCII letters are folded, so "ctrl" matches "Ctrl", while digits and punctuation must match
// exactly.
bool same_ascii_letters(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

std::optional<AcceleratorModifier> find_modifier(std::string_view part) {
  for (const ModifierName& m : kModifierNames) {
    if (same_ascii_letters(part, m.name)) return m.bit;
  }
  return std::nullopt;
}

// Returns the list's spelling, not the text as written: "pageup" yields "PageUp", so two spellings
// parse to equal accelerators.
std::optional<std::string> find_key(std::string_view part) {
  for (const std::string& name : key_names()) {
    if (same_ascii_letters(part, name)) return name;
  }
  return std::nullopt;
}

// Returns an empty view for a bit not in the table; it is called only with one bit from
// find_modifier.
std::string_view modifier_name(AcceleratorModifier bit) {
  for (const ModifierName& m : kModifierOrder) {
    if (m.bit == bit) return m.name;
  }
  return {};
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// For example, modifiers Ctrl|Alt (5) with key "F5" give "Ctrl+Alt+F5".
std::string Accelerator::to_text() const {
  std::string text;
  for (const ModifierName& m : kModifierOrder) {
    if (modifiers & m.bit) {
      text += m.name;
      text += '+';
    }
  }
  return text + key;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string shortcut = "the shortcut " + quoted(text);
  // Text that is only white space gets the "is empty" message here, before splitting could report
  // an empty part.
  if (trim_unicode_white_space(text).empty()) return fail(Error(shortcut + " is empty"));

  // Split at every "+"; the parts keep their surrounding white space until
  // they are looked at.
  std::vector<std::string_view> parts;
  // For example, "Ctrl + A" gives the parts "Ctrl " and " A", text without "+" gives one part, and
  // "Ctrl+" gives "Ctrl" and "".
  for (size_t start = 0;;) {
    const size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator result;
  std::string key_part;  // as written, for messages
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = trim_unicode_white_space(parts[i]);
    const bool last = i + 1 == parts.size();
    // The last-part check runs first, so "Ctrl+" reports "ends with". "+A" reports "begins with",
    // and "A++B" reports nothing between two "+".
    if (part.empty()) {
      if (last) {
        return fail(Error(shortcut + " ends with \"+\" and names no key after it"));
      }
      if (i == 0) return fail(Error(shortcut + " begins with \"+\" and names nothing before it"));
      return fail(Error(shortcut + " has nothing between two \"+\""));
    }
    if (const auto bit = find_modifier(part)) {
      if (!key_part.empty()) {
        return fail(Error(shortcut + " names the modifier " + quoted(part) + " after the key " +
                          quoted(key_part) + "; the key comes last"));
      }
      // Catches "Ctrl+Control+A", because both names set the same bit; the message uses the
      // canonical name.
      if (result.modifiers & *bit) {
        return fail(Error(shortcut + " names the modifier " + std::string(modifier_name(*bit)) + " twice"));
      }
      result.modifiers |= *bit;
      // A modifier in the last part, as in "Ctrl+Shift", leaves no key.
      if (last) {
        return fail(Error(shortcut + " has no key: it ends with the modifier " + quoted(part)));
      }
      continue;
    }
    const auto key = find_key(part);
    if (!key) {
      return fail(Error(shortcut + " names " + quoted(part) + ", which is neither a key nor a modifier"));
    }
    if (!key_part.empty()) {
      return fail(Error(shortcut + " names two keys, " + quoted(key_part) + " and " + quoted(part) +
                        "; a shortcut has one key"));
    }
    key_part = std::string(part);
    result.key = *key;
  }
  // Every part was either a modifier that was not last or the one key, so the key is always set
  // here.
  return result;
}

}  // namespace vexlo
