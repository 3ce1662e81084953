/*
 * Checks the arithmetic of the video format helpers: frame durations in 100-nanosecond units,
 * sample timestamps, the clamped bitrate, the packing of two 32-bit values into one 64-bit word,
 * and the message that refuses odd frame sizes for H.264.
 */
#include "platform/video_format.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

// Integer division truncates: 10,000,000 / 30 is 333,333.33, expected as 333,333. A rate of 0
// expects the same duration as 1 rather than a division by zero.
TEST(VideoFormat, FrameDurationIsTenMillionOverTheRate) {
  const struct {
    uint32_t fps;
    uint64_t duration;
  } cases[] = {
      {30, 333'333}, {60, 166'666}, {25, 400'000}, {1, 10'000'000}, {0, 10'000'000}, {7, 1'428'571},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_duration_100ns(c.fps), c.duration) << c.fps;
}

TEST(VideoFormat, FramesAreStampedAtIndexTimesDuration) {
  const uint64_t duration = frame_duration_100ns(30);
  EXPECT_EQ(sample_time_100ns(0, duration), 0u);
  EXPECT_EQ(sample_time_100ns(1, duration), 333'333u);
  // 90 times 333,333 is 29,999,970, not 30,000,000: the truncated duration adds up to 30 units
  // short after three seconds.
  EXPECT_EQ(sample_time_100ns(90, duration), 29'999'970u);
  EXPECT_EQ(sample_time_100ns(4'000'000'000ull, duration), 1'333'332'000'000'000ull);  // no 32-bit overflow
}

// Width times height times fps over ten, then held between 1,000,000 and 50,000,000: 1920*1080*30
// = 62,208,000 gives 6,220,800, and 2x2 at 1 fps rises to the floor.
TEST(VideoFormat, BitrateIsATenthOfThePixelRateWithinLimits) {
  const struct {
    uint32_t width, height, fps, bitrate;
  } cases[] = {
      {1920, 1080, 30, 6'220'800},
      {640, 480, 30, 1'000'000},  // 921,600 raised
      {3840, 2160, 60, 49'766'400},
      {7680, 4320, 60, 50'000'000},  // 199,065,600 lowered; the product needs 64 bits
      {2, 2, 1, 1'000'000},
      {65534, 65534, 60, 50'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_bitrate(c.width, c.height, c.fps), c.bitrate) << c.width << "x" << c.height << "@" << c.fps;
  }
}

// The first value fills the upper 32 bits: 1920 is 0x780 and 1080 is 0x438.
TEST(VideoFormat, PairsPackHighOverLow) {
  EXPECT_EQ(pack_u32_pair(1920, 1080), 0x0000078000000438ull);
  EXPECT_EQ(pack_u32_pair(30, 1), 0x0000001E00000001ull);
  EXPECT_EQ(pack_u32_pair(0xFFFFFFFF, 0), 0xFFFFFFFF00000000ull);
}

// Either odd side refuses, even 1x1, and the message names the size exactly as given.
TEST(VideoFormat, OddSidesAreRefused) {
  EXPECT_FALSE(odd_dimensions_error(1920, 1080).has_value());
  const struct {
    uint32_t width, height;
    const char* message;
  } cases[] = {
      {1920, 1081, "H.264 needs even dimensions, not 1920x1081"},
      {1921, 1080, "H.264 needs even dimensions, not 1921x1080"},
      {1, 1, "H.264 needs even dimensions, not 1x1"},
  };
  for (const auto& c : cases) {
    auto error = odd_dimensions_error(c.width, c.height);
    ASSERT_TRUE(error.has_value()) << c.message;
    EXPECT_EQ(error->joined(), c.message);
  }
}

}  // namespace
}  // namespace vexlo
