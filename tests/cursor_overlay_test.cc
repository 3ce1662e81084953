// Where a cursor lands on a picture and how its pixels get there, on
// synthetic cursors.
#include "cursor_overlay.h"

#include <gtest/gtest.h>

#include <array>

namespace vexlo {
namespace {

TEST(PlaceCursor, GeometryCases) {
  const struct {
    const char* name;
    CursorGeometry cursor;
    uint32_t picture_width, picture_height;
    int32_t origin_x, origin_y;
    std::optional<CursorPlacement> want;
  } cases[] = {
      {"hotspot at the pointer", {110, 60, 0, 0, 32, 32}, 200, 200, 100, 50, CursorPlacement{10, 10, 0, 32, 0, 32}},
      {"hotspot (5, 5)", {110, 60, 5, 5, 32, 32}, 200, 200, 100, 50, CursorPlacement{5, 5, 0, 32, 0, 32}},
      {"half over the right edge", {84, 10, 0, 0, 32, 32}, 100, 100, 0, 0, CursorPlacement{84, 10, 0, 16, 0, 32}},
      {"over the bottom edge", {10, 90, 0, 0, 32, 32}, 100, 100, 0, 0, CursorPlacement{10, 90, 0, 32, 0, 10}},
      {"over the top-left corner", {4, 3, 10, 10, 32, 32}, 100, 100, 0, 0, CursorPlacement{-6, -7, 6, 32, 7, 32}},
      {"one column left", {-31, 0, 0, 0, 32, 32}, 100, 100, 0, 0, CursorPlacement{-31, 0, 31, 32, 0, 32}},
      {"wholly left", {-32, 0, 0, 0, 32, 32}, 100, 100, 0, 0, std::nullopt},
      {"wholly above", {0, -40, 0, 0, 32, 32}, 100, 100, 0, 0, std::nullopt},
      {"at the right edge", {100, 0, 0, 0, 32, 32}, 100, 100, 0, 0, std::nullopt},
      {"below", {0, 100, 0, 0, 32, 32}, 100, 100, 0, 0, std::nullopt},
      {"on another monitor", {500, 500, 0, 0, 32, 32}, 1920, 1080, 1920, 0, std::nullopt},
      {"negative origin", {-1900, 20, 0, 0, 32, 32}, 1920, 1080, -1920, 0, CursorPlacement{20, 20, 0, 32, 0, 32}},
      {"no width", {10, 10, 0, 0, 0, 32}, 100, 100, 0, 0, std::nullopt},
      {"no height", {10, 10, 0, 0, 32, 0}, 100, 100, 0, 0, std::nullopt},
      {"far positions do not overflow", {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, 32, 32}, 100, 100, INT32_MIN,
       INT32_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_cursor(c.cursor, c.picture_width, c.picture_height, c.origin_x, c.origin_y), c.want) << c.name;
  }
}

RgbaBitmap grey_picture(uint32_t width, uint32_t height) {
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < b.pixels.size(); i += 4) b.pixels[i] = 100, b.pixels[i + 1] = 110, b.pixels[i + 2] = 120, b.pixels[i + 3] = 7;
  return b;
}

std::array<uint8_t, 4> pixel(const RgbaBitmap& b, int64_t x, int64_t y) {
  const uint8_t* p = &b.pixels[(static_cast<size_t>(y) * b.width + static_cast<size_t>(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The system's drawing on a scratch surface, imitated: what the cursor
// covers turns white, the rest of the surface keeps what was copied in.
TEST(CursorScratch, CopiesInAndBackOnlyInsideThePicture) {
  RgbaBitmap picture = grey_picture(10, 8);
  picture.pixels[(7 * 10 + 9) * 4] = 1;  // the bottom-right pixel is told apart
  const CursorGeometry cursor{8, 6, 0, 0, 4, 4};
  const auto place = place_cursor(cursor, 10, 8, 0, 0);
  ASSERT_TRUE(place.has_value());
  std::vector<uint8_t> scratch(4 * 4 * 4, 0xEE);
  copy_under_cursor(picture, *place, scratch, 4);
  // Scratch (1, 1) holds picture (9, 7) as blue, green, red, 255.
  EXPECT_EQ(std::vector<uint8_t>(scratch.begin() + 20, scratch.begin() + 24), (std::vector<uint8_t>{120, 110, 1, 255}));
  EXPECT_EQ(scratch[2 * 4], 0xEE);  // scratch (2, 0) lies off the picture: not written
  EXPECT_EQ(scratch[(3 * 4) * 4], 0xEE);

  scratch[0] = 0, scratch[1] = 0, scratch[2] = 255;  // scratch (0, 0) drawn red
  const RgbaBitmap before = picture;
  copy_back_from_cursor(picture, *place, scratch, 4);
  EXPECT_EQ(pixel(picture, 8, 6), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(picture, 9, 7), (std::array<uint8_t, 4>{1, 110, 120, 255}));  // colour kept, made opaque
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      if (x >= 8 && y >= 6) continue;
      ASSERT_EQ(pixel(picture, x, y), pixel(before, x, y)) << x << "," << y;
    }
  }
}

TEST(CompositeCursor, PremultipliedOverWithOpaqueResult) {
  RgbaBitmap picture = grey_picture(6, 6);
  // 3x2 cursor: transparent, opaque red, half-transparent white / opaque
  // black, transparent, a quarter of blue.
  const std::vector<uint32_t> argb = {0x00000000, 0xFFFF0000, 0x80808080, 0xFF000000, 0x00000000, 0x40000040};
  const auto place = place_cursor({5, 3, 1, 1, 3, 2}, 6, 6, 0, 0);  // lands at (4, 2): the last column is off
  ASSERT_TRUE(place.has_value());
  const RgbaBitmap before = picture;
  composite_cursor(picture, *place, argb, 3);
  using Px = std::array<uint8_t, 4>;
  EXPECT_EQ(pixel(picture, 4, 2), (Px{100, 110, 120, 255}));
  EXPECT_EQ(pixel(picture, 5, 2), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(picture, 4, 3), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel(picture, 5, 3), (Px{100, 110, 120, 255}));
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 6; ++x) {
      if (x >= 4 && y >= 2 && y <= 3) continue;
      ASSERT_EQ(pixel(picture, x, y), pixel(before, x, y)) << x << "," << y;
    }
  }
  // Half-transparent white over the grey, had it been on the picture.
  RgbaBitmap one = grey_picture(1, 1);
  composite_cursor(one, CursorPlacement{0, 0, 0, 1, 0, 1}, std::vector<uint32_t>{0x80808080}, 1);
  EXPECT_EQ(pixel(one, 0, 0), (Px{128 + 50, 128 + 55, 128 + 60, 255}));
}

}  // namespace
}  // namespace vexlo
