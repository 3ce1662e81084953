#include "platform/capture_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vexlo {
namespace {

// Plays frames through the capture's buffer rule: each frame's texture has
// the size the buffers were last made for; the frame is the sub-rectangle
// of it, then the buffers follow the content.
struct PoolSimulation {
  CaptureSize pool;
  std::optional<CropRect> crop;

  // The published frame's size, or none when the frame had no pixels.
  std::optional<CaptureSize> frame(CaptureSize content) {
    const CropRect sub =
        frame_sub_rect(static_cast<uint32_t>(pool.width), static_cast<uint32_t>(pool.height), content, crop);
    if (auto grown = frame_pool_resize(pool, content)) pool = *grown;
    if (sub.width == 0 || sub.height == 0) return std::nullopt;
    return CaptureSize{static_cast<int32_t>(sub.width), static_cast<int32_t>(sub.height)};
  }
};

TEST(CaptureGeometry, WindowResizeFollowsThePoolOneFrameLate) {
  PoolSimulation capture{{1000, 700}, std::nullopt};
  const struct {
    CaptureSize content;
    std::optional<CaptureSize> frame;
    CaptureSize pool_after;
  } steps[] = {
      {{1000, 700}, CaptureSize{1000, 700}, {1000, 700}},
      // Grown: clamped to the old texture until the pool is remade.
      {{1200, 800}, CaptureSize{1000, 700}, {1200, 800}},
      {{1200, 800}, CaptureSize{1200, 800}, {1200, 800}},
      // Shrunk: clamped to the content at once.
      {{800, 600}, CaptureSize{800, 600}, {800, 600}},
      // No content: nothing published, the pool stays.
      {{0, 0}, std::nullopt, {800, 600}},
      {{-5, 600}, std::nullopt, {800, 600}},
      {{800, 600}, CaptureSize{800, 600}, {800, 600}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(capture.frame(step.content), step.frame) << step.content.width << "x" << step.content.height;
    EXPECT_EQ(capture.pool, step.pool_after) << step.content.width << "x" << step.content.height;
  }
}

TEST(CaptureGeometry, PoolIsRemadeOnlyForAnotherNonEmptySize) {
  EXPECT_EQ(frame_pool_resize({1000, 700}, {1200, 800}), (CaptureSize{1200, 800}));
  EXPECT_EQ(frame_pool_resize({1000, 700}, {1000, 701}), (CaptureSize{1000, 701}));
  EXPECT_EQ(frame_pool_resize({1000, 700}, {1000, 700}), std::nullopt);
  EXPECT_EQ(frame_pool_resize({1000, 700}, {0, 0}), std::nullopt);
  EXPECT_EQ(frame_pool_resize({1000, 700}, {1200, 0}), std::nullopt);
  EXPECT_EQ(frame_pool_resize({1000, 700}, {0, 800}), std::nullopt);
}

TEST(CaptureGeometry, CropIsClippedToTheTexture) {
  const struct {
    uint32_t texture_width, texture_height;
    CaptureSize content;
    CropRect crop, expected;
  } cases[] = {
      {1920, 1080, {1920, 1080}, {120, 100, 640, 480}, {120, 100, 640, 480}},
      // Reaching past the right and bottom edges.
      {1920, 1080, {1920, 1080}, {1600, 900, 640, 480}, {1600, 900, 320, 180}},
      {1920, 1080, {1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      // Wholly beside the texture: nothing left.
      {1920, 1080, {1920, 1080}, {2000, 100, 640, 480}, {2000, 100, 0, 480}},
      {1920, 1080, {1920, 1080}, {100, 1080, 640, 480}, {100, 1080, 640, 0}},
      // The content size plays no part under a crop.
      {1920, 1080, {0, 0}, {120, 100, 640, 480}, {120, 100, 640, 480}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_sub_rect(c.texture_width, c.texture_height, c.content, c.crop), c.expected)
        << c.crop.x << "," << c.crop.y;
  }
}

TEST(CaptureGeometry, WithoutCropTheContentIsClampedToTheTexture) {
  EXPECT_EQ(frame_sub_rect(1000, 700, {1200, 800}, std::nullopt), (CropRect{0, 0, 1000, 700}));
  EXPECT_EQ(frame_sub_rect(1200, 800, {800, 600}, std::nullopt), (CropRect{0, 0, 800, 600}));
  EXPECT_EQ(frame_sub_rect(1200, 800, {1300, 600}, std::nullopt), (CropRect{0, 0, 1200, 600}));
  EXPECT_EQ(frame_sub_rect(1200, 800, {0, 0}, std::nullopt), (CropRect{0, 0, 0, 0}));
  EXPECT_EQ(frame_sub_rect(1200, 800, {-1, 600}, std::nullopt), (CropRect{0, 0, 0, 600}));
}

MonitorInfo monitor(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  MonitorInfo info;
  info.x = x;
  info.y = y;
  info.width = width;
  info.height = height;
  return info;
}

TEST(CaptureGeometry, MonitorIsNamedByItsCentre) {
  const struct {
    MonitorInfo monitor;
    DesktopPoint centre;
  } cases[] = {
      {monitor(-1920, 0, 1920, 1080), {-960, 540}},
      {monitor(0, 0, 1920, 1080), {960, 540}},
      {monitor(1920, -300, 1365, 767), {2602, 83}},  // halves round down
      // 32-bit sums wrap.
      {monitor(std::numeric_limits<int32_t>::max() - 10, 0, 100, 2),
       {std::numeric_limits<int32_t>::min() + 39, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor_centre(c.monitor), c.centre) << c.monitor.x;
}

TEST(CaptureGeometry, RegionBecomesACropOfItsMonitor) {
  const MonitorInfo left = monitor(-1920, 0, 1920, 1080);
  EXPECT_EQ(crop_relative_to_monitor({-1800, 100, 640, 480}, left), (CropRect{120, 100, 640, 480}));
  const MonitorInfo below = monitor(0, 1080, 2560, 1440);
  EXPECT_EQ(crop_relative_to_monitor({2000, 1500, 560, 1020}, below), (CropRect{2000, 420, 560, 1020}));
  EXPECT_EQ(crop_relative_to_monitor({0, 1080, 2560, 1440}, below), (CropRect{0, 0, 2560, 1440}));
}

}  // namespace
}  // namespace vexlo
