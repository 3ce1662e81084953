// Global shortcuts of the Windows shell: RegisterHotKey on one window of the
// main thread, and WM_HOTKEY turned back into the accelerator that was
// registered. Windows reports presses only (never releases).
#pragma once

#include <windows.h>

#include <map>
#include <optional>

#include "result.h"
#include "shell/accelerator.h"
#include "shell/shell.h"

namespace vexlo {

// The system's form of an accelerator: MOD_* flags (with MOD_NOREPEAT, so a
// held key fires once) and the virtual-key code. Fails for a key name that
// has no virtual key.
struct WindowsHotkey {
  UINT modifiers = 0;
  UINT virtual_key = 0;
};
Result<WindowsHotkey> windows_hotkey(const Accelerator& accelerator);

// The shortcuts registered for one window. Main thread (the window's) only.
class HotkeyRegistry {
 public:
  explicit HotkeyRegistry(HWND target) : target_(target) {}
  ~HotkeyRegistry();  // unregisters what is left

  // Registers the shortcut; a refusal (another program or this one holds the
  // combination) fails with the system's text.
  Result<void> add(const Accelerator& accelerator);
  // Unregisters every shortcut; all are dropped from the table even when the
  // system refuses one, and the first refusal is returned.
  Result<void> remove_all();
  // The accelerator that a WM_HOTKEY's id stands for.
  std::optional<Accelerator> find(WPARAM hotkey_id) const;
  // The id a registered accelerator has in WM_HOTKEY.
  std::optional<WPARAM> id_of(const Accelerator& accelerator) const;
  // A press of a registered shortcut (WM_HOTKEY) goes to `on_press`; true
  // when the message was one.
  bool dispatch(UINT message, WPARAM wparam, const ShortcutHandler& on_press) const;

  HotkeyRegistry(const HotkeyRegistry&) = delete;
  HotkeyRegistry& operator=(const HotkeyRegistry&) = delete;

 private:
  HWND target_;
  std::map<int, Accelerator> registered_;
};

}  // namespace vexlo
