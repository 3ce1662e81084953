// XImage pixel layouts turned into RGBA: the usual 32-bit BGRX and, through
// the general path, other true-colour layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "platform/x11/x_image_x11.h"

namespace vexlo {
namespace {

struct ImageCase {
  int depth, bits_per_pixel;
  unsigned long red_mask, green_mask, blue_mask;
  unsigned long pixels[2];      // two pixels in a row
  uint8_t want[8];              // their RGBA
};

TEST(RgbaFromXImage, ConvertsTrueColourLayouts) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) GTEST_SKIP() << "no X display";
  const ImageCase cases[] = {
      {24, 32, 0xff0000, 0xff00, 0xff, {0x00102030, 0xffa0b0c0}, {0x10, 0x20, 0x30, 255, 0xa0, 0xb0, 0xc0, 255}},
      // 5-6-5: full channels scale to 255, half ones to about 128.
      {16, 16, 0xf800, 0x07e0, 0x1f, {0xffff, 0x8410}, {255, 255, 255, 255, 132, 130, 132, 255}},
      // Red and blue swapped (RGBX in memory order).
      {24, 32, 0xff, 0xff00, 0xff0000, {0x00302010, 0x0}, {0x10, 0x20, 0x30, 255, 0, 0, 0, 255}},
  };
  for (const ImageCase& c : cases) {
    XImage* image = XCreateImage(display, nullptr, c.depth, ZPixmap, 0, nullptr, 2, 1, 32, 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->bits_per_pixel, c.bits_per_pixel);
    image->data = static_cast<char*>(std::calloc(image->bytes_per_line, 1));
    image->red_mask = c.red_mask;
    image->green_mask = c.green_mask;
    image->blue_mask = c.blue_mask;
    XPutPixel(image, 0, 0, c.pixels[0]);
    XPutPixel(image, 1, 0, c.pixels[1]);
    auto bitmap = rgba_from_ximage(*image);
    XDestroyImage(image);
    ASSERT_TRUE(bitmap.ok()) << bitmap.error().joined();
    EXPECT_EQ(bitmap->width, 2u);
    EXPECT_EQ(bitmap->height, 1u);
    EXPECT_EQ(bitmap->pixels, std::vector<uint8_t>(c.want, c.want + 8)) << "depth " << c.depth;
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vexlo
