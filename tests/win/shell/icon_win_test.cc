// RGBA pictures to icons and back, the way the tray and the window icon use them.
#include "shell/win/icon_win.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

TEST(WinIcons, APictureBecomesAnIconWithTheSamePixelsAndAlpha) {
  RgbaBitmap picture{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    const size_t pixel = i / 4;
    picture.pixels[i + 0] = static_cast<uint8_t>(pixel * 3);
    picture.pixels[i + 1] = static_cast<uint8_t>(pixel * 7);
    picture.pixels[i + 2] = static_cast<uint8_t>(pixel * 11);
    picture.pixels[i + 3] = (pixel % 32) < 16 ? 255 : 0;  // opaque left half
  }
  IconHandle icon = icon_from_rgba(picture);
  ASSERT_TRUE(icon);
  auto back = rgba_from_icon(icon.get(), 32);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, picture);
  EXPECT_FALSE(rgba_from_icon(icon.get(), 16).has_value());  // another size is another image
}

TEST(WinIcons, NoPictureNoIcon) {
  EXPECT_FALSE(icon_from_rgba(RgbaBitmap{}));
  EXPECT_FALSE(icon_from_rgba(RgbaBitmap{4, 4, std::vector<uint8_t>(3)}));
  EXPECT_FALSE(rgba_from_icon(nullptr, 32).has_value());
}

TEST(WinIcons, AProgramWithoutTheIconResourceHasNoApplicationIcon) {
  // The test program carries no icon; vexlo.exe does (its own test).
  EXPECT_FALSE(application_icon(32));
}

}  // namespace
}  // namespace vexlo
