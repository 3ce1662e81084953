// Screenshots of the test desktop (LEFT and RIGHT, 1920x1080 each) through
// the X11 grabber, and the XFixes cursor painted into pictures.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "image_encode.h"
#include "platform/cursor.h"
#include "screenshot.h"
#include "support/decode.h"
#include "support/process.h"
#include "support/pixels.h"
#include "support/x11/colour_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vexlo {
namespace {

using test::changed_box;
using test::pixel;
using test::Px;

using test::ColourWindows;

// Grabs the desktop until `ready` holds for it (the server paints mapped
// windows asynchronously), at most a few seconds.
template <class Ready>
Result<DesktopShot> grab_when(ScreenGrabber& grabber, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    auto shot = grab_all_monitors(grabber);
    if (!shot || ready(*shot) || std::chrono::steady_clock::now() > deadline) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(X11Screenshot, GrabsAndStitchesBothMonitors) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  ColourWindows windows;
  ASSERT_TRUE(windows.open());
  windows.add(100, 100, 200, 100, Px{250, 20, 10, 255});     // on LEFT
  windows.add(1900, 600, 100, 50, Px{10, 240, 30, 255});     // across the seam
  windows.add(3790, 1030, 50, 50, Px{20, 30, 200, 255});     // RIGHT's bottom-right corner

  auto grabber = make_screen_grabber();
  auto shot = grab_when(*grabber, [](const DesktopShot& s) {
    return s.bitmap.width == 3840 && pixel(s.bitmap, 3839, 1079) == Px{20, 30, 200, 255} &&
           pixel(s.bitmap, 150, 150) == Px{250, 20, 10, 255} && pixel(s.bitmap, 1950, 625) == Px{10, 240, 30, 255};
  });
  ASSERT_TRUE(shot.ok()) << shot.error().joined();
  EXPECT_EQ(shot->x, 0);
  EXPECT_EQ(shot->y, 0);
  ASSERT_EQ(shot->bitmap.width, 3840u);
  ASSERT_EQ(shot->bitmap.height, 1080u);
  EXPECT_EQ(pixel(shot->bitmap, 100, 100), (Px{250, 20, 10, 255}));
  EXPECT_EQ(pixel(shot->bitmap, 299, 199), (Px{250, 20, 10, 255}));
  EXPECT_NE(pixel(shot->bitmap, 300, 150), (Px{250, 20, 10, 255}));
  EXPECT_EQ(pixel(shot->bitmap, 1900, 600), (Px{10, 240, 30, 255}));
  EXPECT_EQ(pixel(shot->bitmap, 1999, 649), (Px{10, 240, 30, 255}));
  EXPECT_EQ(pixel(shot->bitmap, 3839, 1079), (Px{20, 30, 200, 255}));
  for (size_t i = 3; i < shot->bitmap.pixels.size(); i += 4 * 997) ASSERT_EQ(shot->bitmap.pixels[i], 255);

  // One monitor: RIGHT alone, in its own coordinates.
  auto all = grabber->all_monitors();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  auto right = grab_monitor(*(*all)[1]);
  ASSERT_TRUE(right.ok()) << right.error().joined();
  EXPECT_EQ(right->x, 1920);
  ASSERT_EQ(right->bitmap.width, 1920u);
  ASSERT_EQ(right->bitmap.height, 1080u);
  EXPECT_EQ(pixel(right->bitmap, 0, 600), (Px{10, 240, 30, 255}));
  EXPECT_EQ(pixel(right->bitmap, 1919, 1079), (Px{20, 30, 200, 255}));

  auto under_point = grab_monitor_at(*grabber, 2000, 10);
  ASSERT_TRUE(under_point.ok());
  EXPECT_EQ(under_point->x, 1920);
  EXPECT_EQ(under_point->bitmap, right->bitmap);

  // The grab survives an encode and decode unchanged.
  auto png = encode_png(shot->bitmap);
  ASSERT_TRUE(png.ok()) << png.error().joined();
  auto decoded = test::decode_image(*png);
  ASSERT_TRUE(decoded.ok()) << decoded.error().joined();
  EXPECT_TRUE(*decoded == shot->bitmap);
}

RgbaBitmap filled(uint32_t width, uint32_t height) {
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < b.pixels.size(); i += 4) b.pixels[i] = 60, b.pixels[i + 1] = 200, b.pixels[i + 2] = 60;
  return b;  // alpha 0, so that every painted pixel shows by its alpha
}

TEST(X11Cursor, IsPaintedWhereThePointerStands) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  auto moved = test::run_process("/usr/bin/xdotool", {"mousemove", "--sync", "700", "400"});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;

  // The whole LEFT monitor: the cursor lands near (700, 400).
  const RgbaBitmap blank = filled(1920, 1080);
  RgbaBitmap left = blank;
  ASSERT_TRUE(draw_cursor(left, 0, 0).ok());
  const auto box = changed_box(blank, left);
  ASSERT_TRUE(box.has_value()) << "no cursor drawn";
  EXPECT_LE((*box)[0], 700u);
  EXPECT_LE((*box)[1], 400u);
  EXPECT_GT((*box)[2], 700u);
  EXPECT_GT((*box)[3], 400u);
  EXPECT_GE((*box)[0] + 64, 700u);
  EXPECT_LE((*box)[2], 700u + 64);
  for (uint32_t y = (*box)[1]; y < (*box)[3]; ++y) {
    for (uint32_t x = (*box)[0]; x < (*box)[2]; ++x) {
      if (pixel(left, x, y) != pixel(blank, x, y)) {
        ASSERT_EQ(pixel(left, x, y)[3], 255);
      }
    }
  }

  // A region picture whose top-left is the desktop point (650, 380): the
  // same drawing, shifted.
  const RgbaBitmap region_blank = filled(100, 60);
  RgbaBitmap region = region_blank;
  ASSERT_TRUE(draw_cursor(region, 650, 380).ok());
  for (uint32_t y = 0; y < 60; ++y) {
    for (uint32_t x = 0; x < 100; ++x) {
      ASSERT_EQ(pixel(region, x, y), pixel(left, x + 650, y + 380)) << x << "," << y;
    }
  }

  // RIGHT does not hold the pointer: nothing changes.
  RgbaBitmap right = filled(1920, 1080);
  ASSERT_TRUE(draw_cursor(right, 1920, 0).ok());
  EXPECT_TRUE(right == filled(1920, 1080));
}

}  // namespace
}  // namespace vexlo
