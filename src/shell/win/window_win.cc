/*
 * Creates and drives the shell's page windows. create registers the window class, builds the
 * window styles from the definition, and creates the window hidden at a provisional size. It then
 * resizes the window for its monitor's DPI and optionally centres it. window_proc ties each HWND
 * to its WinWindow through GWLP_USERDATA from WM_NCCREATE until WM_NCDESTROY, and handle forwards
 * sizing, moving and focus to the attached PageView. The public operations go through on_main,
 * which runs them via MainWindow::run and fails once the handle is gone.
 */
#include "shell/win/window_win.h"

#include "platform/win/win_error.h"
#include "shell/win/main_window_win.h"
#include "shell/win/wide_text.h"

namespace vexlo {
namespace {

constexpr wchar_t kWindowClass[] = L"com.vexlo.screencap.page";

// Called on every create. A repeat registration fails with ERROR_CLASS_ALREADY_EXISTS, which
// counts as success. No background brush is set; WM_ERASEBKGND paints the background instead.
bool register_window_class(WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Converts logical pixels at 96 DPI to physical pixels, with MulDiv rounding. For example, 800 at
// 144 DPI gives 1200.
int scaled(uint32_t logical, UINT dpi) { return MulDiv(static_cast<int>(logical), static_cast<int>(dpi), 96); }

}  // namespace

Result<std::shared_ptr<WinWindow>> WinWindow::create(const WindowDefinition& definition,
                                                     std::weak_ptr<MainWindow> main) {
  if (!register_window_class(&WinWindow::window_proc)) return fail(last_error("RegisterClassExW"));
  // Uses plain new because the constructor is private.
  std::shared_ptr<WinWindow> window(new WinWindow());
  window->definition_ = definition;
  window->main_ = std::move(main);
  if (definition.decorations) {
    window->style_ = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (definition.resizable) window->style_ |= WS_THICKFRAME;
    if (definition.maximizable) window->style_ |= WS_MAXIMIZEBOX;
    if (definition.minimizable) window->style_ |= WS_MINIMIZEBOX;
  } else {
    window->style_ = WS_POPUP;
  }
  // Keeps the parent's painting from drawing over the child page.
  window->style_ |= WS_CLIPCHILDREN;
  if (definition.always_on_top) window->ex_style_ |= WS_EX_TOPMOST;
  // A tool window has no taskbar button and no Alt+Tab entry.
  if (definition.skip_taskbar) window->ex_style_ |= WS_EX_TOOLWINDOW;

  // Framed windows let the system choose a position. Borderless ones start at 0,0 unless centred
  // below.
  const int start = definition.decorations ? CW_USEDEFAULT : 0;
  // The size is unscaled here because the window's DPI is only known once it exists; it is
  // corrected below. `window.get()` becomes the create parameter that WM_NCCREATE stores. Without
  // WS_VISIBLE, the window starts hidden.
  HWND hwnd = CreateWindowExW(window->ex_style_, kWindowClass, widen(definition.title).c_str(), window->style_, start,
                              start, scaled(definition.width, 96), scaled(definition.height, 96), nullptr, nullptr,
                              GetModuleHandleW(nullptr), window.get());
  if (!hwnd)
    return fail(Error("could not create the " + definition.label + " window: " + system_error_text(GetLastError())));
  // This only greys the system-menu entry. A WM_CLOSE that still arrives is turned into a hide in
  // handle.
  if (!definition.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  // The definition's size is in logical pixels of the window's monitor.
  const UINT dpi = GetDpiForWindow(hwnd);
  RECT outer{0, 0, scaled(definition.width, dpi), scaled(definition.height, dpi)};
  // Grows the client rectangle to the outer one. For example, 800x600 at 144 DPI becomes a
  // 1200x900 client plus the frame for that style.
  AdjustWindowRectExForDpi(&outer, window->style_, FALSE, window->ex_style_, dpi);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  RECT placed{};
  GetWindowRect(hwnd, &placed);
  int x = placed.left, y = placed.top;
  if (definition.centre) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    // Centres the window in the work area, which excludes the taskbar. For example, a work area
    // 1920 wide and a width of 1200 give x = 360.
    x = work.left + ((work.right - work.left) - width) / 2;
    y = work.top + ((work.bottom - work.top) - height) / 2;
  }
  SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  if (definition.decorations) {
    // Icons are sized for this DPI and kept in members, so they live as long as the window that
    // shows them.
    window->big_icon_ = application_icon(GetSystemMetricsForDpi(SM_CXICON, dpi));
    window->small_icon_ = application_icon(GetSystemMetricsForDpi(SM_CXSMICON, dpi));
    if (window->big_icon_) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->big_icon_.get()));
    if (window->small_icon_) {
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->small_icon_.get()));
    }
  }
  return window;
}

WinWindow::~WinWindow() { destroy(); }

void WinWindow::attach(std::shared_ptr<PageView> page) {
  page_ = std::move(page);
  // Fits the page now only if the window still exists; otherwise WM_SIZE does it later.
  if (page_ && hwnd_) page_->fit(hwnd_);
}

void WinWindow::destroy() {
  // The page is closed before its parent window is destroyed.
  if (page_) page_->close();
  page_.reset();
  on_hidden_ = nullptr;  // the program is going: nothing is given back any more
  if (hwnd_) DestroyWindow(hwnd_);
  // Leaves hwnd_ null, so on_main calls made later report the window as gone.
  hwnd_ = nullptr;
}

Result<void> WinWindow::on_main(const std::function<Result<void>(HWND)>& operation) {
  auto main = main_.lock();
  if (!main) return fail(Error("the " + definition_.label + " window is gone"));
  Result<void> outcome;
  auto ran = main->run([&] {
    // Checked on the main thread, where WM_NCDESTROY clears hwnd_.
    if (!hwnd_) {
      outcome = fail(Error("the " + definition_.label + " window is gone"));
      return;
    }
    outcome = operation(hwnd_);
  });
  // A failure to reach the main thread is returned ahead of the operation's own outcome.
  if (!ran) return ran;
  return outcome;
}

Result<void> WinWindow::show() {
  return on_main([this](HWND hwnd) -> Result<void> {
    // A window that does not take focus appears without activation.
    ShowWindow(hwnd, definition_.focus ? SW_SHOW : SW_SHOWNA);
    return {};
  });
}

Result<void> WinWindow::hide() {
  return on_main([](HWND hwnd) -> Result<void> {
    ShowWindow(hwnd, SW_HIDE);
    return {};
  });
}

Result<void> WinWindow::unminimize() {
  return on_main([](HWND hwnd) -> Result<void> {
    // SW_RESTORE would also un-maximize a window, so it is only sent to a minimized one.
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    return {};
  });
}

Result<void> WinWindow::set_focus() {
  return on_main([](HWND hwnd) -> Result<void> {
    // The system may refuse the foreground change. Focus is still set, and the refusal is reported
    // afterwards.
    const bool foreground = SetForegroundWindow(hwnd) != FALSE;
    SetFocus(hwnd);  // the page takes it on WM_SETFOCUS
    if (!foreground) return fail(Error("Windows kept another program in the foreground"));
    return {};
  });
}

Result<void> WinWindow::set_always_on_top(bool on_top) {
  return on_main([on_top](HWND hwnd) -> Result<void> {
    if (!SetWindowPos(hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
      return fail(Error("could not change the window's place on top: " + system_error_text(GetLastError())));
    }
    return {};
  });
}

RECT WinWindow::outer_rect_for_client(int width, int height) const {
  RECT outer{0, 0, width, height};
  AdjustWindowRectExForDpi(&outer, style_, FALSE, ex_style_, GetDpiForWindow(hwnd_));
  return outer;
}

Result<void> WinWindow::set_size(uint32_t width, uint32_t height) {
  return on_main([this, width, height](HWND hwnd) -> Result<void> {
    // The width and height are for the client area. For example, 800x600 plus the frame of the
    // current style and DPI gives the window size passed on.
    const RECT outer = outer_rect_for_client(static_cast<int>(width), static_cast<int>(height));
    if (!SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail(Error("could not resize the window: " + system_error_text(GetLastError())));
    }
    return {};
  });
}

Result<void> WinWindow::set_position(int32_t x, int32_t y) {
  return on_main([x, y](HWND hwnd) -> Result<void> {
    if (!SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail(Error("could not move the window: " + system_error_text(GetLastError())));
    }
    return {};
  });
}

LRESULT CALLBACK WinWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages that arrive before WM_NCCREATE find no user data and go to DefWindowProcW below.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WinWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // After this, later messages skip the object, and a null hwnd_ makes every on_main call fail.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

LRESULT WinWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      // Keeps the page filling the client area after every resize.
      if (page_) page_->fit(hwnd_);
      return 0;
    case WM_MOVE:
      if (page_) page_->parent_moved();
      return 0;
    case WM_SETFOCUS:
      if (page_) page_->take_focus();
      return 0;
    case WM_SHOWWINDOW:
      // ShowWindow(SW_HIDE) of a shown window, whoever asked for it.
      if (!wparam && on_hidden_) on_hidden_();
      break;
    case WM_CLOSE:
      // The frame's close button hides the window like the page's own
      // "Close to tray": the program keeps running in the tray, and the tray
      // can bring the window back.
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_ERASEBKGND: {
      RECT client{};
      // The class has no background brush, so the whole client area is painted here. It is white
      // for a framed window and black for a borderless one; returning 1 marks it as erased.
      GetClientRect(hwnd_, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client,
               static_cast<HBRUSH>(GetStockObject(definition_.decorations ? WHITE_BRUSH : BLACK_BRUSH)));
      return 1;
    }
    case WM_GETMINMAXINFO:
      if (definition_.min_size) {
        const UINT dpi = GetDpiForWindow(hwnd_);
        // The minimum size is a logical client size converted to an outer tracking size. For
        // example, 400x300 at 120 DPI becomes a 500x375 client plus the frame.
        const RECT outer =
            outer_rect_for_client(scaled(definition_.min_size->first, dpi), scaled(definition_.min_size->second, dpi));
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize.x = outer.right - outer.left;
        limits->ptMinTrackSize.y = outer.bottom - outer.top;
        return 0;
      }
      break;
    case WM_DPICHANGED:
      // A framed window keeps its logical size on the new monitor. A
      // borderless one (the overlay) is sized in physical pixels by the
      // program and keeps them.
      if (definition_.decorations) {
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      // A borderless window ignores the suggested rectangle, but the message is still marked
      // handled.
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace vexlo
