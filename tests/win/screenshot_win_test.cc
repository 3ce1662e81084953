// GDI screenshots of the Wine desktop and the system cursor drawn into a
// picture.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/cursor.h"
#include "screenshot.h"
#include "support/pixels.h"

namespace vexlo {
namespace {

using test::pixel;
using test::Px;

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Fills the window with the brush kept in its user data.
LRESULT CALLBACK colour_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ERASEBKGND) {
    RECT client;
    GetClientRect(window, &client);
    FillRect(reinterpret_cast<HDC>(wparam), &client, reinterpret_cast<HBRUSH>(GetWindowLongPtrW(window, GWLP_USERDATA)));
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A borderless, topmost window filled with one colour.
class ColourWindow {
 public:
  ColourWindow(int x, int y, int width, int height, COLORREF colour) : brush_(CreateSolidBrush(colour)) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = colour_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VexloScreenshotTestColour";
    RegisterClassW(&window_class);  // fails harmlessly for the second window
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, window_class.lpszClassName, L"colour", WS_POPUP, x,
                              y, width, height, nullptr, nullptr, window_class.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush_));
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    pump_messages();
  }
  ~ColourWindow() {
    if (window_) DestroyWindow(window_);
    DeleteObject(brush_);
  }
  HWND handle() const { return window_; }

 private:
  HBRUSH brush_;
  HWND window_ = nullptr;
};

TEST(GdiScreenshot, GrabsTheDisplayWithWhatIsOnIt) {
  ColourWindow window(200, 150, 300, 200, RGB(10, 200, 30));
  ASSERT_NE(window.handle(), nullptr);
  auto grabber = make_screen_grabber();
  const Px green{10, 200, 30, 255};
  Result<DesktopShot> shot = fail(Error("not grabbed"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {  // the window reaches the screen asynchronously
    pump_messages();
    shot = grab_all_monitors(*grabber);
    if (shot && shot->bitmap.width > 400 && pixel(shot->bitmap, 350, 250) == green) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(shot.ok()) << shot.error().joined();
  EXPECT_EQ(shot->x, GetSystemMetrics(SM_XVIRTUALSCREEN));
  EXPECT_EQ(shot->y, GetSystemMetrics(SM_YVIRTUALSCREEN));
  ASSERT_EQ(shot->bitmap.width, static_cast<uint32_t>(GetSystemMetrics(SM_CXVIRTUALSCREEN)));
  ASSERT_EQ(shot->bitmap.height, static_cast<uint32_t>(GetSystemMetrics(SM_CYVIRTUALSCREEN)));
  EXPECT_EQ(pixel(shot->bitmap, 200, 150), green);
  EXPECT_EQ(pixel(shot->bitmap, 499, 349), green);
  EXPECT_EQ(pixel(shot->bitmap, 350, 250), green);
  EXPECT_NE(pixel(shot->bitmap, 500, 250), green);
  for (size_t i = 3; i < shot->bitmap.pixels.size(); i += 4 * 991) ASSERT_EQ(shot->bitmap.pixels[i], 255);

  // The primary monitor alone: the display's size.
  auto at_origin = grab_monitor_at(*grabber, 0, 0);
  ASSERT_TRUE(at_origin.ok()) << at_origin.error().joined();
  EXPECT_EQ(at_origin->bitmap.width, static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(at_origin->bitmap.height, static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_EQ(pixel(at_origin->bitmap, 350, 250), green);
}

RgbaBitmap filled(uint32_t width, uint32_t height) {
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < b.pixels.size(); i += 4) b.pixels[i] = 60, b.pixels[i + 1] = 200, b.pixels[i + 2] = 60;
  return b;
}

TEST(GdiCursor, DrawsOnlyAroundThePointer) {
  // A window of this thread in front and the arrow set by this thread: the
  // current cursor is then one this process can read (under Wine, a cursor
  // handle of another process is not).
  ColourWindow window(250, 150, 200, 150, RGB(0, 0, 255));
  SetForegroundWindow(window.handle());
  SetCursorPos(300, 200);  // Wine on a bare X server may refuse; the pointer is read back below
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  pump_messages();
  CURSORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetCursorInfo(&info));
  const RgbaBitmap blank = filled(640, 480);
  RgbaBitmap picture = blank;
  auto drawn = draw_cursor(picture, 0, 0);
  ASSERT_TRUE(drawn.ok()) << drawn.error().joined();
  POINT pointer{};
  ASSERT_TRUE(GetCursorPos(&pointer));
  const int big = GetSystemMetrics(SM_CXCURSOR) * 2;
  int changed = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (pixel(picture, x, y) == pixel(blank, x, y)) continue;
      // Changed pixels lie near the pointer and are opaque.
      ASSERT_LE(std::abs(static_cast<int>(x) - pointer.x), big) << x << "," << y;
      ASSERT_LE(std::abs(static_cast<int>(y) - pointer.y), big) << x << "," << y;
      ASSERT_EQ(pixel(picture, x, y)[3], 255);
      ++changed;
    }
  }
  // The arrow shows on a flat green: some pixels must have changed.
  if (info.flags & CURSOR_SHOWING) {
    EXPECT_GT(changed, 0);
  }

  // A picture placed far from the pointer stays as it was.
  RgbaBitmap elsewhere = blank;
  auto off = draw_cursor(elsewhere, 5000, 5000);
  ASSERT_TRUE(off.ok()) << off.error().joined();
  EXPECT_TRUE(elsewhere == blank);
}

}  // namespace
}  // namespace vexlo
