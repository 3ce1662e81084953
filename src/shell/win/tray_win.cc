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

// Looked up at run time: older systems (and Wine) may lack them, and a
// missing one must not keep the program from starting.
template <class Fn>
Fn system_function(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// Where the notification area shows the icon, when it tells.
std::optional<RECT> icon_rectangle(HWND owner) {
  using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
  static const auto get_rect = system_function<GetRect>(L"shell32.dll", "Shell_NotifyIconGetRect");
  if (!get_rect) return std::nullopt;
  NOTIFYICONIDENTIFIER icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner;
  icon.uID = kIconId;
  RECT rect{};
  if (FAILED(get_rect(&icon, &rect)) || rect.right <= rect.left || rect.bottom <= rect.top) return std::nullopt;
  return rect;
}

UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get_dpi = system_function<GetDpi>(L"user32.dll", "GetDpiForWindow");
  UINT dpi = get_dpi ? get_dpi(window) : 0;
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Version 4 notifications carry a position in WPARAM (signed: monitors
// left of or above the primary one have negative coordinates).
POINT anchor_of(WPARAM wparam) {
  return POINT{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))};
}

// Cut to `units` UTF-16 units.
std::wstring fit_units(std::wstring text, size_t units) {
  if (text.size() <= units) return text;
  size_t cut = units;
  // Never keep half of a surrogate pair.
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  text.resize(cut);
  return text;
}

std::wstring fit_tooltip(std::wstring text) { return fit_units(std::move(text), kTooltipUnits); }

}  // namespace

TrayMenuPlacement tray_menu_placement(bool by_mouse, POINT cursor, std::optional<RECT> icon, POINT anchor) {
  if (by_mouse) return {cursor, std::nullopt};
  if (icon) return {POINT{icon->left, icon->top}, icon};
  return {anchor, std::nullopt};
}

int tray_icon_size(UINT dpi) {
  using ForDpi = int(WINAPI*)(int, UINT);
  static const auto for_dpi = system_function<ForDpi>(L"user32.dll", "GetSystemMetricsForDpi");
  if (for_dpi) {
    if (const int size = for_dpi(SM_CXSMICON, dpi); size > 0) return size;
  }
  return MulDiv(16, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

bool same_key_press(DWORD first, DWORD now, UINT double_click_time) {
  return static_cast<DWORD>(now - first) <= double_click_time;
}

Result<std::shared_ptr<WinTray>> WinTray::create(HWND owner, TraySpec spec, IconSource icon_source,
                                                 RunOnMain run_on_main, Ticks ticks) {
  std::shared_ptr<WinTray> tray(new WinTray());
  tray->owner_ = owner;
  tray->ticks_ = std::move(ticks);
  tray->icon_source_ = std::move(icon_source);
  tray->make_icon(window_dpi(owner));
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
  data.hIcon = icon_.get();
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

void WinTray::make_icon(UINT dpi) {
  if (!icon_source_) return;
  IconHandle made = icon_source_(tray_icon_size(dpi));
  if (!made) return;  // the icon shown so far stays
  IconHandle previous = std::exchange(icon_, std::move(made));
  if (!added_) return;
  NOTIFYICONDATAW data = base_data();
  data.uFlags = NIF_ICON;
  data.hIcon = icon_.get();
  Shell_NotifyIconW(NIM_MODIFY, &data);
  // `previous` is destroyed only now that the notification area has let go.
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

Result<void> WinTray::show_balloon(std::string_view title, std::string_view text) {
  // szInfoTitle holds 64 units and szInfo 256, each with its NUL.
  const std::wstring wide_title = fit_units(widen(title), 63);
  const std::wstring wide_text = fit_units(widen(text), 255);
  Result<void> outcome;
  auto ran = run_on_main_([&] {
    if (!added_) {
      outcome = fail(Error("the tray icon is not in the notification area"));
      return;
    }
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_ERROR;
    wcsncpy(data.szInfoTitle, wide_title.c_str(), 63);
    wcsncpy(data.szInfo, wide_text.c_str(), 255);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) outcome = fail(Error("the notification area refused the balloon"));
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

void WinTray::show_menu(bool by_mouse, POINT anchor) {
  POINT cursor{};
  GetCursorPos(&cursor);
  const TrayMenuPlacement placement =
      tray_menu_placement(by_mouse, cursor, by_mouse ? std::nullopt : icon_rectangle(owner_), anchor);
  // The menu closes when the user clicks elsewhere only while our window is
  // in the foreground, and the message after it makes the switch stick.
  SetForegroundWindow(owner_);
  UINT flags = (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN) | TPM_BOTTOMALIGN |
               TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY;
  TPMPARAMS clear{};
  clear.cbSize = sizeof clear;
  if (placement.keep_clear) {
    clear.rcExclude = *placement.keep_clear;
    flags |= TPM_VERTICAL;  // above or below the icon, never over it
  }
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(menu_, flags, placement.at.x, placement.at.y, owner_,
                                                         placement.keep_clear ? &clear : nullptr));
  PostMessageW(owner_, WM_NULL, 0, 0);
  if (chosen != 0) {
    PostMessageW(owner_, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  } else if (!by_mouse && added_) {
    // Dismissed from the keyboard: the focus goes back to the icon.
    NOTIFYICONDATAW data = base_data();
    Shell_NotifyIconW(NIM_SETFOCUS, &data);
  }
}

void WinTray::left_click(bool by_mouse, POINT anchor) {
  if (on_icon_) {
    on_icon_(TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down});
    on_icon_(TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  }
  if (menu_on_left_click_) show_menu(by_mouse, anchor);
}

std::optional<LRESULT> WinTray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCallbackMessage) {
    // Version 4 notifications: the event in the low word, the icon id in the high word.
    if (HIWORD(lparam) != kIconId) return 0;
    const UINT event = LOWORD(lparam);
    const POINT anchor = anchor_of(wparam);
    // What came just before, for the events that depend on it; moves of the
    // pointer in between do not count.
    const bool after_right_release = right_release_last_;
    const bool after_left_release = left_release_reported_;
    if (event != WM_MOUSEMOVE) {
      right_release_last_ = event == WM_RBUTTONUP;
      left_release_reported_ = event == WM_LBUTTONUP;
    }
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
        if (menu_on_left_click_) show_menu(true, anchor);
        break;
      case NIN_SELECT:
        // After a mouse click the shell selects the icon too: that click
        // was reported already. Otherwise Enter on an icon the mouse had
        // selected.
        if (!after_left_release) left_click(false, anchor);
        break;
      case NIN_KEYSELECT:  // Enter or Space on the focused icon
        if (key_press_at_ && same_key_press(*key_press_at_, ticks_(), GetDoubleClickTime())) break;
        // Marked before as well: the repeat may come while the press is
        // dealt with (inside the menu's loop).
        key_press_at_ = ticks_();
        left_click(false, anchor);
        // From its end: the press may have kept this thread busy while the
        // repeat waited.
        key_press_at_ = ticks_();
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
        // After a right click, or from the menu key or Shift+F10 on the
        // focused icon.
        show_menu(after_right_release, anchor);
        break;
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
  if (message == WM_DPICHANGED) {
    make_icon(LOWORD(wparam));
    return std::nullopt;  // the owner's other handlers may want it too
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    // The taskbar is remade after some display changes: its size may be new.
    make_icon(window_dpi(owner_));
    add_icon();
    return 0;
  }
  return std::nullopt;
}

}  // namespace vexlo
