/*
 * Turns accelerators into RegisterHotKey calls on one window and maps WM_HOTKEY ids back to them.
 * virtual_key translates the key name, and windows_hotkey adds the modifier flags. HotkeyRegistry
 * keeps a map from the id each combination was registered under to its accelerator. find, id_of
 * and dispatch read that map and remove_all empties it. The destructor calls remove_all and
 * discards its result.
 */
#include "shell/win/hotkeys_win.h"

#include <string_view>

#include "platform/win/win_error.h"

namespace vexlo {
namespace {

std::optional<UINT> virtual_key(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    // Only upper-case letters and digits map here, since their virtual-key codes equal their ASCII
    // codes; "a" finds no key.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<UINT>(c);
    // The US layout's punctuation keys, by the key they sit on.
    switch (c) {
      case '`':
        return VK_OEM_3;
      case '-':
        return VK_OEM_MINUS;
      case '=':
        return VK_OEM_PLUS;
      case '[':
        return VK_OEM_4;
      case ']':
        return VK_OEM_6;
      case ';':
        return VK_OEM_1;
      case '\'':
        return VK_OEM_7;
      case ',':
        return VK_OEM_COMMA;
      case '.':
        return VK_OEM_PERIOD;
      case '/':
        return VK_OEM_2;
      case '\\':
        return VK_OEM_5;
      default:
        return std::nullopt;
    }
  }
  auto number_after = [&](std::string_view prefix, int low, int high) -> std::optional<int> {
    // The prefix must be followed by one or two digits, so "Numpad" alone and "F100" are refused.
    if (key.substr(0, prefix.size()) != prefix || key.size() == prefix.size() || key.size() > prefix.size() + 2) {
      return std::nullopt;
    }
    int value = 0;
    for (char c : key.substr(prefix.size())) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
  };
  if (auto n = number_after("Numpad", 0, 9)) return static_cast<UINT>(VK_NUMPAD0 + *n);
  if (key.substr(0, 1) == "F") {
    // e.g. "F12" gives 12, so VK_F1 + 11; "F0" and "F25" fall outside 1..24 and give nothing.
    if (auto n = number_after("F", 1, 24)) return static_cast<UINT>(VK_F1 + *n - 1);
  }
  static constexpr struct {
    std::string_view name;
    UINT code;
  } kNamed[] = {
      {"PrintScreen", VK_SNAPSHOT}, {"Insert", VK_INSERT}, {"Home", VK_HOME},   {"End", VK_END},
      {"PageUp", VK_PRIOR},         {"PageDown", VK_NEXT}, {"Space", VK_SPACE}, {"Tab", VK_TAB},
      {"Enter", VK_RETURN},         {"Up", VK_UP},         {"Down", VK_DOWN},   {"Left", VK_LEFT},
      {"Right", VK_RIGHT},
  };
  // Names are compared exactly, so "space" or "pageup" find no key.
  for (const auto& named : kNamed) {
    if (named.name == key) return named.code;
  }
  return std::nullopt;
}

}  // namespace

Result<WindowsHotkey> windows_hotkey(const Accelerator& accelerator) {
  const auto code = virtual_key(accelerator.key);
  if (!code) return fail(Error("the key \"" + accelerator.key + "\" has no Windows key code"));
  WindowsHotkey hotkey;
  hotkey.virtual_key = *code;
  // MOD_NOREPEAT is set for every accelerator, whatever its modifiers.
  hotkey.modifiers = MOD_NOREPEAT;
  if (accelerator.modifiers & kModCtrl) hotkey.modifiers |= MOD_CONTROL;
  if (accelerator.modifiers & kModShift) hotkey.modifiers |= MOD_SHIFT;
  if (accelerator.modifiers & kModAlt) hotkey.modifiers |= MOD_ALT;
  if (accelerator.modifiers & kModSuper) hotkey.modifiers |= MOD_WIN;
  return hotkey;
}

HotkeyRegistry::~HotkeyRegistry() { (void)remove_all(); }

Result<void> HotkeyRegistry::add(const Accelerator& accelerator) {
  auto hotkey = windows_hotkey(accelerator);
  if (!hotkey) return fail(std::move(hotkey).error());
  int id = 1;  // the lowest id not in use
  while (registered_.count(id)) ++id;
  // On a refusal nothing is stored, so the table holds only combinations the system accepted.
  if (!RegisterHotKey(target_, id, hotkey->modifiers, hotkey->virtual_key)) {
    return fail(Error(system_error_text(GetLastError())));
  }
  registered_[id] = accelerator;
  return {};
}

Result<void> HotkeyRegistry::remove_all() {
  std::optional<Error> first_failure;
  for (const auto& [id, accelerator] : registered_) {
    if (!UnregisterHotKey(target_, id) && !first_failure) {
      // Only the first refusal is kept, but the loop still tries every remaining id.
      first_failure = Error("could not unregister " + accelerator.to_text() + ": " + system_error_text(GetLastError()));
    }
  }
  registered_.clear();
  if (first_failure) return fail(std::move(*first_failure));
  return {};
}

std::optional<Accelerator> HotkeyRegistry::find(WPARAM hotkey_id) const {
  const auto found = registered_.find(static_cast<int>(hotkey_id));
  if (found == registered_.end()) return std::nullopt;
  return found->second;
}

std::optional<WPARAM> HotkeyRegistry::id_of(const Accelerator& accelerator) const {
  for (const auto& [id, registered] : registered_) {
    // A linear scan in id order; if equal accelerators were stored twice, the lowest id is
    // returned.
    if (registered == accelerator) return static_cast<WPARAM>(id);
  }
  return std::nullopt;
}

bool HotkeyRegistry::dispatch(UINT message, WPARAM wparam, const ShortcutHandler& on_press) const {
  if (message != WM_HOTKEY) return false;
  // Windows reports presses only; a held key does not repeat (MOD_NOREPEAT).
  if (auto accelerator = find(wparam); accelerator && on_press) on_press(*accelerator, KeyState::Pressed);
  // A WM_HOTKEY whose id is not in the table still counts as handled, without calling on_press.
  return true;
}

}  // namespace vexlo
