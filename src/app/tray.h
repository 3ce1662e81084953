// The tray icon and its menu: built once at start-up; the record item and
// the tooltip follow a running desktop recording.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "config.h"
#include "result.h"
#include "shell/shell.h"

namespace vexlo {

inline constexpr std::string_view kTrayId = "vexlo";
inline constexpr std::string_view kRecordItemIdle = "Record\u2026";
inline constexpr std::string_view kRecordItemRecording = "Stop recording";
inline constexpr std::string_view kTrayTooltipIdle = "Vexlo \u2014 PrintScreen to capture";

// The nine menu entries in menu order (separators included).
std::vector<TrayMenuEntry> tray_menu_entries();
// The tooltip for the state: idle, or recording with the settings'
// hotkey_record as stored.
std::string tray_tooltip(bool recording, const std::string& hotkey_record);

// Builds the tray icon with its menu and keeps the record item. Fails with
// the shell's error. Main thread.
[[nodiscard]] Result<void> build_tray(const AppHandle& app);
// The record item's text and the tooltip for the recording state; every
// failure is ignored. Any thread.
void refresh_tray(App& app, bool recording);
// The menu's handler. Main thread.
void on_menu_event(const AppHandle& app, const std::string& id);
// The icon's handler: the release of a left click shows the settings.
void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event);

}  // namespace vexlo
