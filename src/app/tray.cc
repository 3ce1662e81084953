/*
 * Builds the tray icon and routes its events. build_tray creates the icon with the menu from
 * tray_menu_entries and keeps a handle to the record item in shared state. on_menu_event maps item
 * ids to the captures, the recording toggle, the settings or quitting. refresh_tray rewrites the
 * record item's text and the tooltip for the recording state. The record item handle sits under
 * its own mutex so that refresh_tray can run from any thread.
 */
#include "app/tray.h"

#include <utility>

#include "app/capture.h"
#include "app/recording.h"
#include "app/startup.h"

namespace vexlo {

// These ids are the ones on_menu_event matches. "record" is also the id build_tray keeps, so that
// item's text can change later.
std::vector<TrayMenuEntry> tray_menu_entries() {
  return {
      {"region", "Capture region\tPrintScreen"},
      {"full", "Capture all screens"},
      {"screen", "Capture this screen"},
      TrayMenuEntry::separator(),
      {"record", std::string(kRecordItemIdle)},
      TrayMenuEntry::separator(),
      {"settings", "Settings\u2026"},
      TrayMenuEntry::separator(),
      {"quit", "Quit Vexlo"},
  };
}

// Recording with hotkey_record "Ctrl+R" gives "Vexlo — recording · Ctrl+R to stop". An empty
// hotkey points the user to the menu instead.
std::string tray_tooltip(bool recording, const std::string& hotkey_record) {
  if (!recording) return std::string(kTrayTooltipIdle);
  if (hotkey_record.empty()) return "Vexlo \u2014 recording \u00b7 stop it from this menu";
  return "Vexlo \u2014 recording \u00b7 " + hotkey_record + " to stop";
}

Result<void> build_tray(const AppHandle& app) {
  TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = std::string(kTrayTooltipIdle);
  spec.menu = tray_menu_entries();
  spec.menu_on_left_click = false;
  spec.icon = app->shell.default_window_icon();
  // The handlers hold the application for the life of the tray, which is
  // the life of the process.
  spec.on_menu = [app](const std::string& id) { on_menu_event(app, id); };
  spec.on_icon = [app](const TrayIconEvent& event) { on_tray_icon_event(app, event); };
  auto tray = app->shell.create_tray(std::move(spec));
  if (!tray) return fail(std::move(tray).error());
  // Stored under its lock, so refresh_tray on any thread sees either no item or the complete
  // handle.
  std::lock_guard lock(app->state.tray_record_item.mutex);
  app->state.tray_record_item.value = TrayItemHandle{*tray, "record"};
  return {};
}

void refresh_tray(App& app, bool recording) {
  const std::string hotkey_record = app.state.config().hotkey_record;
  {
    std::lock_guard lock(app.state.tray_record_item.mutex);
    // Before build_tray has stored the item, only the tooltip is updated.
    if (const auto& item = app.state.tray_record_item.value) {
      (void)item->tray->set_item_text(item->id, recording ? kRecordItemRecording : kRecordItemIdle);
    }
  }
  if (auto tray = app.shell.tray(kTrayId)) (void)tray->set_tooltip(tray_tooltip(recording, hotkey_record));
}

// An id matching none of these is ignored.
void on_menu_event(const AppHandle& app, const std::string& id) {
  if (id == "region") {
    start_capture(app, CaptureMode::Region);
  } else if (id == "full") {
    start_capture(app, CaptureMode::Full);
  } else if (id == "screen") {
    start_capture(app, CaptureMode::Screen);
  } else if (id == "record") {
    toggle_recording(app);
  } else if (id == "settings") {
    show_settings(*app);
  } else if (id == "quit") {
    quit_app(app);
  }
}

// Only a left-button release on the icon counts; presses and other buttons do nothing here.
void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    show_settings(*app);
  }
}

}  // namespace vexlo
