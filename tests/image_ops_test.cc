// Cutting out, pasting, resampling and frame conversion.
#include "image_ops.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <array>

namespace vexlo {
namespace {

// Each pixel tells where it came from: red = x, green = y.
RgbaBitmap coordinate_bitmap(uint32_t width, uint32_t height) {
  // Same layout as the encoding tests: four bytes per pixel, rows with no padding.
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &b.pixels[(size_t{y} * width + x) * 4];
      // Values wrap past 255, so coordinates stay unique only for sizes up to 256; every use here
      // is at most 100.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      // Alpha also encodes position, so any copy that altered alpha or mixed up pixels would show.
      p[3] = static_cast<uint8_t>(x + y);
    }
  }
  return b;
}

using test::pixel;

TEST(CropImage, ClipsToTheBitmapAndCopiesPixelsUnchanged) {
  const RgbaBitmap source = coordinate_bitmap(100, 100);
  const struct {
    int64_t x, y, width, height;
    uint32_t want_x, want_y, want_width, want_height;
  } cases[] = {
      {-10, -10, 30, 30, 0, 0, 20, 20},    // the top-left block
      {10, 20, 5, 7, 10, 20, 5, 7},        // inside
      {90, 95, 20, 20, 90, 95, 10, 5},     // over the right and bottom edges
      {0, 0, 100, 100, 0, 0, 100, 100},    // all of it
      {-500, -500, 1000, 1000, 0, 0, 100, 100},
      {99, 99, 1, 1, 99, 99, 1, 1},
      {10, 20, INT64_MAX, INT64_MAX, 10, 20, 90, 80},  // the end past 64 bits
  };
  // Each case gives the clipped rectangle it expects: -10, -10 with size 30 ends at 20, 20, so
  // what is left is 0..20 in both directions.
  for (const auto& c : cases) {
    auto cut = crop_image(source, c.x, c.y, c.width, c.height);
    ASSERT_TRUE(cut.ok()) << c.x << "," << c.y;
    ASSERT_EQ(cut->width, c.want_width);
    ASSERT_EQ(cut->height, c.want_height);
    ASSERT_EQ(cut->pixels.size(), size_t{c.want_width} * c.want_height * 4);
    for (uint32_t y = 0; y < cut->height; ++y) {
      for (uint32_t x = 0; x < cut->width; ++x) {
        // Every output pixel equals the source pixel at the clipped rectangle's offset, so pixels
        // are copied unchanged.
        ASSERT_EQ(pixel(*cut, x, y), pixel(source, c.want_x + x, c.want_y + y));
      }
    }
  }
  // The source is left unmodified.
  EXPECT_EQ(source, coordinate_bitmap(100, 100));
}

TEST(CropImage, NothingLeftIsAFailure) {
  const RgbaBitmap source = coordinate_bitmap(100, 100);
  const struct {
    int64_t x, y, width, height;
  } cases[] = {{100, 0, 10, 10}, {0, 0, 0, 10},   {0, 0, 10, 0},     {-50, 0, 40, 10},
               {0, 100, 10, 5},  {10, 10, -5, 5}, {0, -20, 10, 20}, {INT64_MIN / 2, 0, 10, 10}};
  // Each case leaves no area: for example, -50 with width 40 ends at -10, wholly left of the
  // bitmap, and a negative width gives nothing.
  for (const auto& c : cases) {
    auto cut = crop_image(source, c.x, c.y, c.width, c.height);
    ASSERT_FALSE(cut.ok()) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    EXPECT_EQ(cut.error().joined(), "selection had no area");
  }
  // An empty source has no area whatever is asked.
  EXPECT_FALSE(crop_image(RgbaBitmap{}, 0, 0, 1, 1).ok());
}

TEST(PasteImage, ClipsToTheCanvas) {
  // black_bitmap is opaque black.
  RgbaBitmap canvas = black_bitmap(4, 3);
  EXPECT_EQ(pixel(canvas, 3, 2), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  // Placed at (2, -1), source row 0 falls above the canvas and source column 2 lands at x = 4,
  // past the right edge.
  paste_image(canvas, coordinate_bitmap(3, 3), 2, -1);
  // Canvas (2, 0) takes source (0, 1) outright, alpha 1 included, with no blending over the black.
  EXPECT_EQ(pixel(canvas, 2, 0), (std::array<uint8_t, 4>{0, 1, 7, 1}));
  EXPECT_EQ(pixel(canvas, 3, 1), (std::array<uint8_t, 4>{1, 2, 7, 3}));
  EXPECT_EQ(pixel(canvas, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(canvas, 2, 2), (std::array<uint8_t, 4>{0, 0, 0, 255}));  // source row 3 does not exist
  paste_image(canvas, coordinate_bitmap(3, 3), 10, 10);  // wholly outside: nothing
  // At x = -3 the source covers canvas columns -3..-1, all outside, so nothing changes.
  paste_image(canvas, coordinate_bitmap(3, 3), -3, 0);
  EXPECT_EQ(pixel(canvas, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST(ResizeTriangle, GivesTheRequestedSize) {
  const RgbaBitmap source = coordinate_bitmap(64, 48);
  const struct {
    uint32_t width, height;
  } sizes[] = {{128, 96}, {32, 24}, {1, 1}, {200, 3}, {7, 300}, {64, 48}};
  for (const auto& s : sizes) {
    // The sizes enlarge, shrink, collapse to one pixel and change the two axes in opposite
    // directions.
    const RgbaBitmap out = resize_triangle(source, s.width, s.height);
    EXPECT_EQ(out.width, s.width);
    EXPECT_EQ(out.height, s.height);
    EXPECT_EQ(out.pixels.size(), size_t{s.width} * s.height * 4);
  }
  // Asking for the source's own size returns an identical bitmap.
  EXPECT_EQ(resize_triangle(source, 64, 48), source);
  EXPECT_TRUE(resize_triangle(source, 0, 5).pixels.empty());
  // An empty source gives opaque black of the requested size.
  EXPECT_EQ(resize_triangle(RgbaBitmap{}, 2, 1), black_bitmap(2, 1));
}

TEST(ResizeTriangle, KeepsFlatColourAndAveragesWhenShrinking) {
  RgbaBitmap flat = black_bitmap(5, 3);
  // Red 90 and alpha 30 on green and blue 0 make a flat colour whose channels differ.
  for (size_t i = 0; i < flat.pixels.size(); i += 4) flat.pixels[i] = 90, flat.pixels[i + 3] = 30;
  for (const auto& size : {std::pair{17u, 11u}, std::pair{2u, 2u}}) {
    const RgbaBitmap out = resize_triangle(flat, size.first, size.second);
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
      // A flat input stays exactly flat at every size, so the filter weights add up to one without
      // rounding drift, and alpha is filtered to the same value.
      ASSERT_EQ(out.pixels[i], 90);
      ASSERT_EQ(out.pixels[i + 1], 0);
      ASSERT_EQ(out.pixels[i + 3], 30);
    }
  }
  // A fine checkerboard halves into grey: every source pixel counts.
  RgbaBitmap checker = black_bitmap(8, 8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      // Pixels whose x + y is odd are red 255, the rest black.
      if ((x + y) % 2) checker.pixels[(y * 8 + x) * 4] = 255;
    }
  }
  const RgbaBitmap half = resize_triangle(checker, 4, 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_NEAR(pixel(half, x, y)[0], 128, 4) << x << "," << y;  // edges renormalise the filter
    }
  }
}

TEST(ResizeTriangle, InterpolatesLinearlyWhenEnlarging) {
  RgbaBitmap two{2, 1, {0, 0, 0, 255, 200, 100, 0, 255}};
  // Two pixels, red 0 and 200 and green 0 and 100, stretched to eight.
  const RgbaBitmap wide = resize_triangle(two, 8, 1);
  // The edges keep the end colours, the inside rises steadily.
  EXPECT_EQ(pixel(wide, 0, 0)[0], 0);
  EXPECT_EQ(pixel(wide, 7, 0)[0], 200);
  // Each pixel is at least as red as the one before it.
  for (uint32_t x = 1; x < 8; ++x) EXPECT_GE(pixel(wide, x, 0)[0], pixel(wide, x - 1, 0)[0]);
  // Output pixel 3 centres at source position 0.875: 0.375 of the way from
  // the first source centre to the second; pixel 4 at 0.625 of it.
  EXPECT_EQ(pixel(wide, 3, 0)[0], 75);
  // 200 * 0.375 = 75 and 200 * 0.625 = 125; green at the same place is 100 * 0.625 = 62.5.
  EXPECT_EQ(pixel(wide, 4, 0)[0], 125);
  EXPECT_EQ(pixel(wide, 4, 0)[1], 63);  // 62.5 rounds half away from zero
}

TEST(FrameToRgbaBitmap, SwapsRedAndBlueAndMakesOpaque) {
  // The last case's frame owns no pixels and points at these, which are read instead.
  uint8_t held[] = {40, 50, 60, 0, 70, 80, 90, 1};  // pixels kept outside the frame
  const struct {
    BgraFrame frame;
    RgbaBitmap want;
  } cases[] = {
      {{{10, 20, 30, 0}, 1, 1, {}}, {1, 1, {30, 20, 10, 255}}},
      {{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, {}}, {2, 1, {3, 2, 1, 255, 7, 6, 5, 255}}},
      {{{}, 0, 0, {}}, {0, 0, {}}},
      {{{}, 1, 2, held}, {1, 2, {60, 50, 40, 255, 90, 80, 70, 255}}},
  };
  // Blue and red swap and every alpha, whatever its value (0, 1, 4 or 8), becomes 255.
  for (const auto& c : cases) EXPECT_EQ(frame_to_rgba_bitmap(c.frame), c.want);
}

TEST(FrameToRgbaBitmapDeathTest, AShortBufferEndsTheProcess) {
  // The threadsafe style runs the dying statement in a freshly started process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Four bytes cannot hold a 2 by 1 frame, which needs eight.
  const BgraFrame frame{{1, 2, 3, 4}, 2, 1, {}};
  EXPECT_DEATH(frame_to_rgba_bitmap(frame), "a frame's buffer always matches its size");
}

}  // namespace
}  // namespace vexlo
