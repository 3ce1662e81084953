// The tray icon of the Windows shell: Shell_NotifyIconW with a popup menu.
// The icon's notifications and the menu's commands arrive as messages on
// the owner window, which passes them to handle().
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "shell/shell.h"

namespace vexlo {

class WinTray final : public TrayIcon {
 public:
  // The owner window's message for the icon's notifications.
  static constexpr UINT kCallbackMessage = WM_APP + 0x101;
  // Carries a change to the main thread and waits for it (Shell::run_on_main).
  using RunOnMain = std::function<Result<void>(std::function<void()>)>;

  // Builds the menu and adds the icon. `icon` is borrowed (may be null) and
  // must outlive the tray. An icon that the notification area does not take
  // yet (no taskbar at sign-in) is added when the taskbar announces itself.
  // Main thread (the owner's).
  static Result<std::shared_ptr<WinTray>> create(HWND owner, TraySpec spec, HICON icon, RunOnMain run_on_main);
  ~WinTray() override;  // removes the icon; main thread

  // Any thread; carried out on the main thread. Texts longer than the
  // notification area takes (127 UTF-16 units) are cut.
  Result<void> set_tooltip(std::string_view text) override;
  Result<void> set_item_text(std::string_view item_id, std::string_view text) override;

  // The owner's messages: an answer when the message was the tray's (its
  // notification, a menu command, "TaskbarCreated"). Main thread.
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Removes the icon from the notification area now (before the process
  // ends, so no dead icon stays behind). Main thread.
  void remove();

  // What the system holds, for tests: the menu, an item's command id, the
  // tooltip text set last and whether the notification area took the icon.
  HMENU menu() const { return menu_; }
  std::optional<UINT> command_id(std::string_view item_id) const;
  std::wstring tooltip() const;
  bool added() const { return added_; }

  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

 private:
  WinTray() = default;
  NOTIFYICONDATAW base_data() const;
  bool add_icon();
  void show_menu();

  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  RunOnMain run_on_main_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
  bool menu_on_left_click_ = false;
  std::vector<std::pair<std::string, UINT>> commands_;  // item id, command id
  mutable std::mutex tooltip_mutex_;
  std::wstring tooltip_;
  bool added_ = false;
};

}  // namespace vexlo
