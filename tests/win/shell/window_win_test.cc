// The page windows made from their definitions (without their web pages,
// which need the WebView2 Runtime): styles, sizes in physical pixels,
// visibility, placement and what the frame's close button does.
#include "shell/win/window_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/startup.h"
#include "shell/win/main_window_win.h"
#include "win/shell/message_pump.h"

namespace vexlo {
namespace {

// The application's own definitions, as the tray application makes them.
WindowDefinition settings_definition() { return window_definitions().at(0); }
WindowDefinition overlay_definition() { return window_definitions().at(1); }

struct WindowFixture : ::testing::Test {
  void SetUp() override {
    auto made = MainWindow::create(L"vexlo.test.windows");
    ASSERT_TRUE(made.ok());
    main = std::shared_ptr<MainWindow>(std::move(*made));
  }
  std::shared_ptr<WinWindow> make(const WindowDefinition& definition) {
    auto window = WinWindow::create(definition, main);
    EXPECT_TRUE(window.ok()) << window.error().joined();
    return window.ok() ? *window : nullptr;
  }
  std::shared_ptr<MainWindow> main;
};

RECT client_rect(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return client;
}

RECT window_rect(HWND hwnd) {
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  return frame;
}

std::wstring title_of(HWND hwnd) {
  wchar_t title[128] = {};
  GetWindowTextW(hwnd, title, 128);
  return title;
}

TEST_F(WindowFixture, TheSettingsWindowIsAHiddenFramedWindowOfItsLogicalSizeCentred) {
  auto window = make(settings_definition());
  ASSERT_TRUE(window);
  HWND hwnd = window->hwnd();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(title_of(hwnd), L"Vexlo");
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(ex_style & WS_EX_TOPMOST);
  EXPECT_FALSE(ex_style & WS_EX_TOOLWINDOW);

  // 620 x 760 logical pixels at the monitor's scale.
  const UINT dpi = GetDpiForWindow(hwnd);
  const RECT client = client_rect(hwnd);
  EXPECT_EQ(client.right, MulDiv(620, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(760, dpi, 96));
  // Centred in the work area of its monitor.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT frame = window_rect(hwnd);
  const RECT& work = monitor.rcWork;
  EXPECT_NEAR((frame.left + frame.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
  EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);

  // It cannot be made smaller than 520 x 560 logical pixels of client area.
  MINMAXINFO limits{};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT smallest{0, 0, MulDiv(520, dpi, 96), MulDiv(560, dpi, 96)};
  AdjustWindowRectExForDpi(&smallest, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(ex_style), dpi);
  EXPECT_EQ(limits.ptMinTrackSize.x, smallest.right - smallest.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, smallest.bottom - smallest.top);
}

TEST_F(WindowFixture, TheOverlayIsAHiddenBorderlessTopmostToolWindow) {
  auto window = make(overlay_definition());
  ASSERT_TRUE(window);
  HWND hwnd = window->hwnd();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(title_of(hwnd), L"Vexlo selection");
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_NE(style & WS_CAPTION, WS_CAPTION);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);  // no taskbar button, no Alt+Tab entry
  const UINT dpi = GetDpiForWindow(hwnd);
  EXPECT_EQ(client_rect(hwnd).right, MulDiv(800, dpi, 96));
  EXPECT_EQ(client_rect(hwnd).bottom, MulDiv(600, dpi, 96));
}

TEST_F(WindowFixture, TheOverlayIsPlacedInPhysicalPixelsAndShownWithoutTakingFocus) {
  auto settings = make(settings_definition());
  auto overlay = make(overlay_definition());
  ASSERT_TRUE(settings && overlay);
  ASSERT_TRUE(settings->show().ok());
  test::pump_pending_messages();

  // As the capture places it: size first, then position, then on top.
  ASSERT_TRUE(overlay->set_size(1234, 567).ok());
  ASSERT_TRUE(overlay->set_position(-10, 20).ok());
  ASSERT_TRUE(overlay->set_always_on_top(true).ok());
  const RECT frame = window_rect(overlay->hwnd());
  EXPECT_EQ(frame.left, -10);
  EXPECT_EQ(frame.top, 20);
  EXPECT_EQ(frame.right - frame.left, 1234);
  EXPECT_EQ(frame.bottom - frame.top, 567);
  EXPECT_EQ(client_rect(overlay->hwnd()).right, 1234);

  const HWND active_before = GetActiveWindow();
  ASSERT_TRUE(overlay->show().ok());
  test::pump_pending_messages();
  EXPECT_TRUE(IsWindowVisible(overlay->hwnd()));
  EXPECT_EQ(GetActiveWindow(), active_before);  // shown, not activated
  EXPECT_NE(GetActiveWindow(), overlay->hwnd());
  (void)overlay->set_focus();
  test::pump_pending_messages();
  EXPECT_EQ(GetActiveWindow(), overlay->hwnd());

  ASSERT_TRUE(overlay->hide().ok());
  EXPECT_FALSE(IsWindowVisible(overlay->hwnd()));
  ASSERT_TRUE(overlay->set_always_on_top(false).ok());
  EXPECT_FALSE(GetWindowLongPtrW(overlay->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(WindowFixture, TheSettingsWindowComesBackFromMinimizedAndItsCloseButtonOnlyHidesIt) {
  auto window = make(settings_definition());
  ASSERT_TRUE(window);
  HWND hwnd = window->hwnd();
  ASSERT_TRUE(window->show().ok());
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(hwnd));
  ASSERT_TRUE(window->unminimize().ok());
  EXPECT_FALSE(IsIconic(hwnd));
  ASSERT_TRUE(window->set_always_on_top(true).ok());
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_TRUE(window->set_always_on_top(false).ok());

  // The frame's close button: hidden, still there for the tray to show.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  ASSERT_TRUE(window->show().ok());
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

// The application hears of every hide of a shown window, whoever asked for
// it, so that a page that was reading a shortcut cannot keep the shortcuts
// away.
TEST_F(WindowFixture, EveryHideOfTheShownWindowIsReported) {
  auto window = make(settings_definition());
  ASSERT_TRUE(window);
  HWND hwnd = window->hwnd();
  int hides = 0;
  window->on_hidden([&] { ++hides; });
  ASSERT_TRUE(window->show().ok());
  EXPECT_EQ(hides, 0);
  ASSERT_TRUE(window->hide().ok());  // the program
  EXPECT_EQ(hides, 1);
  ASSERT_TRUE(window->hide().ok());  // already hidden: nothing happens
  EXPECT_EQ(hides, 1);
  ASSERT_TRUE(window->show().ok());
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);  // the frame's close button
  EXPECT_EQ(hides, 2);
  ASSERT_TRUE(window->show().ok());
  ShowWindow(hwnd, SW_HIDE);  // the page's "Close to tray"
  EXPECT_EQ(hides, 3);
  ASSERT_TRUE(window->show().ok());
  window->destroy();  // the end of the program gives nothing back
  EXPECT_EQ(hides, 3);
}

TEST_F(WindowFixture, OperationsFromAnotherThreadRunOnTheMainThread) {
  auto window = make(overlay_definition());
  ASSERT_TRUE(window);
  std::atomic<bool> done{false};
  bool shown = false, moved = false;
  std::thread worker([&] {
    moved = window->set_position(33, 44).ok();
    shown = window->show().ok();
    done = true;
  });
  ASSERT_TRUE(test::pump_messages_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(moved && shown);
  EXPECT_EQ(window_rect(window->hwnd()).left, 33);
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
}

TEST_F(WindowFixture, AWindowThatIsGoneRefusesOperations) {
  auto window = make(overlay_definition());
  ASSERT_TRUE(window);
  window->destroy();
  auto shown = window->show();
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message(), "the overlay window is gone");
  // And once the main thread's loop has ended, from any thread.
  auto other = make(settings_definition());
  main->close();
  bool refused = false;
  std::thread worker([&] { refused = !other->hide().ok(); });
  worker.join();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace vexlo
