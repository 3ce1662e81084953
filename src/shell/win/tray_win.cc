#include "shell/win/tray_win.h"

#include <shellapi.h>

#include <cwchar>

#include "log.h"
#include "platform/win/win_error.h"
#include "shell/win/wide_text.h"

namespace vexlo {
namespace {

constexpr UINT kIconId = 1;
// Menu command ids start here, clear of the system's own commands.
constexpr UINT kFirstCommand = 0x1000;
// szTip holds 128 units with its terminating NUL.
constexpr size_t kTooltipUnits = 127;

std::wstring fit_tooltip(std::wstring text) {
  if (text.size() <= kTooltipUnits) return text;
  size_t cut = kTooltipUnits;
  // Never keep half of a surrogate pair.
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  text.resize(cut);
  return text;
}

}  // namespace

Result<std::shared_ptr<WinTray>> WinTray::create(HWND owner, TraySpec spec, HICON icon, RunOnMain run_on_main) {
  std::shared_ptr<WinTray> tray(new WinTray());
  tray->owner_ = owner;
  tray->icon_ = icon;
  tray->run_on_main_ = std::move(run_on_main);
  tray->on_menu_ = std::move(spec.on_menu);
  tray->on_icon_ = std::move(spec.on_icon);
  tray->menu_on_left_click_ = spec.menu_on_left_click;
  tray->tooltip_ = fit_tooltip(widen(spec.tooltip));
  tray->menu_ = CreatePopupMenu();
  if (!tray->menu_) return fail(last_error("CreatePopupMenu").context("could not build the tray menu"));
  UINT next_command = kFirstCommand;
  for (const TrayMenuEntry& entry : spec.menu) {
    BOOL appended;
    if (entry.is_separator()) {
      appended = AppendMenuW(tray->menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      const UINT command = next_command++;
      appended = AppendMenuW(tray->menu_, MF_STRING, command, widen(entry.text).c_str());
      tray->commands_.emplace_back(entry.id, command);
    }
    if (!appended) return fail(Error("could not build the tray menu: " + system_error_text(GetLastError())));
  }
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated process still hears Explorer's restart.
  if (tray->taskbar_created_) ChangeWindowMessageFilterEx(owner, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  if (!tray->add_icon()) {
    VEXLO_WARN("vexlo_lib",
               "the notification area did not take the tray icon yet; it is added when the taskbar starts");
  }
  return tray;
}

WinTray::~WinTray() {
  remove();
  if (menu_) DestroyMenu(menu_);
}

NOTIFYICONDATAW WinTray::base_data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kIconId;
  return data;
}

bool WinTray::add_icon() {
  NOTIFYICONDATAW data = base_data();
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon_;
  {
    std::lock_guard lock(tooltip_mutex_);
    wcsncpy(data.szTip, tooltip_.c_str(), kTooltipUnits);
  }
  // After Explorer restarts the old icon is gone; when the taskbar was only
  // remade, the icon may still be there, and is brought up to date.
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  if (added_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return added_;
}

void WinTray::remove() {
  if (!added_) return;
  NOTIFYICONDATAW data = base_data();
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

Result<void> WinTray::set_tooltip(std::string_view text) {
  std::wstring wide = fit_tooltip(widen(text));
  Result<void> outcome;
  auto ran = run_on_main_([&] {
    {
      std::lock_guard lock(tooltip_mutex_);
      tooltip_ = wide;
    }
    if (!added_) return;  // kept for when the icon is added
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    wcsncpy(data.szTip, wide.c_str(), kTooltipUnits);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) outcome = fail(Error("the notification area refused the tooltip"));
  });
  if (!ran) return ran;
  return outcome;
}

Result<void> WinTray::set_item_text(std::string_view item_id, std::string_view text) {
  const auto command = command_id(item_id);
  if (!command) return fail(Error("the tray menu has no item \"" + std::string(item_id) + "\""));
  const std::wstring wide = widen(text);
  Result<void> outcome;
  auto ran = run_on_main_([&] {
    if (!ModifyMenuW(menu_, *command, MF_BYCOMMAND | MF_STRING, *command, wide.c_str())) {
      outcome = fail(Error("could not change the tray menu: " + system_error_text(GetLastError())));
    }
  });
  if (!ran) return ran;
  return outcome;
}

std::optional<UINT> WinTray::command_id(std::string_view item_id) const {
  for (const auto& [id, command] : commands_) {
    if (id == item_id) return command;
  }
  return std::nullopt;
}

std::wstring WinTray::tooltip() const {
  std::lock_guard lock(tooltip_mutex_);
  return tooltip_;
}

void WinTray::show_menu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while our window is
  // in the foreground, and the message after it makes the switch stick.
  SetForegroundWindow(owner_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, owner_, nullptr);
  PostMessageW(owner_, WM_NULL, 0, 0);
}

std::optional<LRESULT> WinTray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCallbackMessage) {
    // Version 4 notifications: the event in the low word, the icon id in the high word.
    if (HIWORD(lparam) != kIconId) return 0;
    const UINT event = LOWORD(lparam);
    auto report = [&](TrayIconEvent::Kind kind, MouseButton button, ButtonState state) {
      if (on_icon_) on_icon_(TrayIconEvent{kind, button, state});
    };
    using Kind = TrayIconEvent::Kind;
    switch (event) {
      case WM_LBUTTONDOWN:
        report(Kind::Click, MouseButton::Left, ButtonState::Down);
        break;
      case WM_LBUTTONUP:
        report(Kind::Click, MouseButton::Left, ButtonState::Up);
        if (menu_on_left_click_) show_menu();
        break;
      case WM_RBUTTONDOWN:
        report(Kind::Click, MouseButton::Right, ButtonState::Down);
        break;
      case WM_RBUTTONUP:
        report(Kind::Click, MouseButton::Right, ButtonState::Up);
        break;
      case WM_MBUTTONDOWN:
        report(Kind::Click, MouseButton::Middle, ButtonState::Down);
        break;
      case WM_MBUTTONUP:
        report(Kind::Click, MouseButton::Middle, ButtonState::Up);
        break;
      case WM_LBUTTONDBLCLK:
        report(Kind::DoubleClick, MouseButton::Left, ButtonState::Down);
        break;
      case WM_RBUTTONDBLCLK:
        report(Kind::DoubleClick, MouseButton::Right, ButtonState::Down);
        break;
      case WM_MBUTTONDBLCLK:
        report(Kind::DoubleClick, MouseButton::Middle, ButtonState::Down);
        break;
      case WM_MOUSEMOVE:
        report(Kind::Move, MouseButton::Left, ButtonState::Up);
        break;
      case WM_CONTEXTMENU:
        show_menu();
        break;  // a right click, or the menu key on the icon
      default:
        break;
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0 && lparam == 0) {
    const UINT command = LOWORD(wparam);
    for (const auto& [id, item_command] : commands_) {
      if (item_command == command) {
        if (on_menu_) on_menu_(id);
        return 0;
      }
    }
    return std::nullopt;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    add_icon();
    return 0;
  }
  return std::nullopt;
}

}  // namespace vexlo
