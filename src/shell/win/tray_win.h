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
#include "shell/win/icon_win.h"

namespace vexlo {

// Where the tray menu opens, in physical desktop pixels.
struct TrayMenuPlacement {
  POINT at{};
  // The icon's rectangle, which the menu must not cover, when known.
  std::optional<RECT> keep_clear;
};
// A mouse click opens the menu at the pointer. The keyboard (the menu key
// or Shift+F10 on the focused icon, or Enter when the left button opens
// the menu) opens it at the icon: its rectangle when the notification area
// tells it, else the anchor the notification carried, which for keyboard
// use is the icon's upper-left corner.
TrayMenuPlacement tray_menu_placement(bool by_mouse, POINT cursor, std::optional<RECT> icon, POINT anchor);

// The small-icon size of the notification area at `dpi` (16 at 96 dpi).
int tray_icon_size(UINT dpi);

// Whether a key selection of the icon at `now` is the press already dealt
// with at `first` (milliseconds of the system's tick count, which wraps):
// the shell often reports one Enter twice, the second within the
// double-click time.
bool same_key_press(DWORD first, DWORD now, UINT double_click_time);

class WinTray final : public TrayIcon {
 public:
  // The owner window's message for the icon's notifications.
  static constexpr UINT kCallbackMessage = WM_APP + 0x101;
  // Carries a change to the main thread and waits for it (Shell::run_on_main).
  using RunOnMain = std::function<Result<void>(std::function<void()>)>;

  // Makes the tray's icon at a size in pixels; null when there is none.
  using IconSource = std::function<IconHandle(int size)>;
  // The system's milliseconds (GetTickCount); tests give a clock of their own.
  using Ticks = std::function<DWORD()>;

  // Builds the menu and adds the icon, made by `icon_source` (may be empty:
  // no icon) at the notification area's size for the owner's DPI, and
  // made again at the new size when that DPI changes. An icon that the
  // notification area does not take yet (no taskbar at sign-in) is added
  // when the taskbar announces itself. Main thread (the owner's).
  static Result<std::shared_ptr<WinTray>> create(HWND owner, TraySpec spec, IconSource icon_source,
                                                 RunOnMain run_on_main, Ticks ticks = GetTickCount);
  ~WinTray() override;  // removes the icon; main thread

  // Any thread; carried out on the main thread. Texts longer than the
  // notification area takes (127 UTF-16 units) are cut.
  Result<void> set_tooltip(std::string_view text) override;
  Result<void> set_item_text(std::string_view item_id, std::string_view text) override;
  // The icon's balloon (a toast on Windows 10 and later) with an error
  // sign. Any thread; carried out on the main thread. Fails while the icon
  // is not in the notification area.
  Result<void> show_balloon(std::string_view title, std::string_view text);

  // The owner's messages: an answer when the message was the tray's (its
  // notification, a menu command, "TaskbarCreated"); a DPI change makes
  // the icon again and is passed on. Main thread.
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Removes the icon from the notification area now (before the process
  // ends, so no dead icon stays behind). Main thread.
  void remove();

  // What the system holds, for tests: the menu, an item's command id, the
  // tooltip text set last and whether the notification area took the icon.
  HMENU menu() const { return menu_; }
  HICON icon() const { return icon_.get(); }
  std::optional<UINT> command_id(std::string_view item_id) const;
  std::wstring tooltip() const;
  bool added() const { return added_; }

  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

 private:
  WinTray() = default;
  NOTIFYICONDATAW base_data() const;
  bool add_icon();
  void make_icon(UINT dpi);
  // `anchor`: the position the notification carried.
  void show_menu(bool by_mouse, POINT anchor);
  // A left click, also from the keyboard (Enter or Space on the icon).
  void left_click(bool by_mouse, POINT anchor);

  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
  IconSource icon_source_;
  IconHandle icon_;
  UINT taskbar_created_ = 0;
  RunOnMain run_on_main_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
  bool menu_on_left_click_ = false;
  std::vector<std::pair<std::string, UINT>> commands_;  // item id, command id
  mutable std::mutex tooltip_mutex_;
  std::wstring tooltip_;
  bool added_ = false;
  // The last notification was the mouse's right-button release, so the
  // context menu that follows is the mouse's.
  bool right_release_last_ = false;
  // The mouse's left-button release was reported and the selection that
  // the shell sends after it is the same click.
  bool left_release_reported_ = false;
  Ticks ticks_;
  // When the last key selection that counted as a press was dealt with.
  std::optional<DWORD> key_press_at_;
};

}  // namespace vexlo
