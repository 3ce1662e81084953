// The four global shortcuts of the tray application: registered from the
// settings, reported to the settings page as bindings, and acted on when
// pressed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/hotkey_binding.h"
#include "config.h"
#include "shell/accelerator.h"
#include "shell/shell.h"

namespace vexlo {

// The modes in their fixed order, with the setting each one reads.
struct HotkeyMode {
  std::string_view name;
  std::string Config::*setting;
};
inline constexpr std::array<HotkeyMode, 4> kHotkeyModes{{
    {"region", &Config::hotkey_region},
    {"full", &Config::hotkey_full},
    {"screen", &Config::hotkey_screen},
    {"record", &Config::hotkey_record},
}};

// Drops every shortcut of the program, registers the four of `settings`
// (through the main thread), stores the outcome in the state, sends it as
// "vexlo://bindings" and returns it. A mode that does not parse or register
// is reported in its binding and does not stop the others.
// While the shortcuts are suspended, each one is registered only long
// enough to learn whether it is free, then let go again.
std::vector<HotkeyBinding> apply_hotkeys(App& app, const Config& settings);

// While a shortcut field of the settings page waits for keys, the program
// lets go of its shortcuts, so that a combination bound to one of them
// reaches the page instead of firing (and a refused one does not stay with
// whoever holds it). Suspending twice is suspending once. Main thread.
void suspend_hotkeys(App& app);
// Registers the shortcuts of the settings in force again, through
// apply_hotkeys; nothing when they were not suspended. Main thread.
void resume_hotkeys(App& app);

// The shell's shortcut handler: a press acts for the first mode, in mode
// order, whose setting (as stored, untrimmed) parses to the shortcut that
// fired; releases, and presses while the shortcuts are suspended, do
// nothing. Main thread.
void on_shortcut(const AppHandle& app, const Accelerator& shortcut, KeyState state);

}  // namespace vexlo
