// Monitor and region screenshots over a scripted grabber: the monitor found
// again by index, the region cut out of the stitched desktop, and where the
// pointer is painted.
#include "desktop_capture.h"

#include <gtest/gtest.h>

#include <array>

#include "support/fake_platform.h"

namespace vexlo {
namespace {

using test::solid_bitmap;

// One monitor as the grabber lists it: its place on the stitched desktop, its size, and the
// picture capture_image hands back. The fixture keeps each size equal to its picture's size.
struct ScriptedMonitor {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  RgbaBitmap image;
};

// Serves one ScriptedMonitor through GrabberMonitor. Every accessor succeeds, none reports
// primary, and every name is "scripted" whatever the listing says, so a monitor can only be
// matched by its place in the list.
class Monitor final : public GrabberMonitor {
 public:
  explicit Monitor(ScriptedMonitor s) : s_(std::move(s)) {}
  Result<std::string> name() const override { return std::string("scripted"); }
  Result<int32_t> x() const override { return s_.x; }
  Result<int32_t> y() const override { return s_.y; }
  Result<uint32_t> width() const override { return s_.width; }
  Result<uint32_t> height() const override { return s_.height; }
  Result<bool> is_primary() const override { return false; }
  Result<RgbaBitmap> capture_image() const override { return s_.image; }

 private:
  ScriptedMonitor s_;
};

// all_monitors returns a fresh Monitor for each scripted entry, in order, so an entry's place in
// `monitors` is the index a MonitorInfo names. With fail_list set it fails with the text the
// failure tests compare whole. monitor_at is never reached by these tests.
class Grabber final : public ScreenGrabber {
 public:
  std::vector<ScriptedMonitor> monitors;
  bool fail_list = false;
  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    if (fail_list) return fail(Error("display driver gone"));
    std::vector<std::unique_ptr<GrabberMonitor>> out;
    for (const auto& m : monitors) out.push_back(std::make_unique<Monitor>(m));
    return out;
  }
  Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t, int32_t) override { return fail(Error("unused")); }
};

// Records where it was asked to paint and marks the picture's top-left
// pixel, so that a test sees the painted picture is the one returned.
struct Painter {
  // Origins are signed and sizes unsigned, so int64_t holds both exactly.
  std::vector<std::array<int64_t, 4>> calls;  // origin x, origin y, width, height
  // When set, the call is still recorded, and then the error is returned without marking the
  // picture.
  std::optional<Error> failure;
  // The lambda captures `this`, so the Painter must outlive every CursorPainter it returns; the
  // fixture owns both.
  CursorPainter painter() {
    return [this](RgbaBitmap& bitmap, int32_t x, int32_t y) -> Result<void> {
      calls.push_back({x, y, bitmap.width, bitmap.height});
      if (failure) return fail(*failure);
      bitmap.pixels[0] = 7;
      return {};
    };
  }
};

// The stitched desktop spans x -40 to 40 and y 0 to 30. Rows 20 to 29 at x 0 to 39 belong to no
// monitor.
struct DesktopCapture : ::testing::Test {
  DesktopCapture() {
    // LEFT of RIGHT, at negative x, each a solid colour.
    grabber.monitors = {{-40, 0, 40, 30, solid_bitmap(40, 30, 200, 0, 0)},
                        {0, 0, 40, 20, solid_bitmap(40, 20, 0, 200, 0)}};
  }
  Grabber grabber;
  Painter paint;
};

TEST_F(DesktopCapture, MonitorByIndexWithThePointerAtItsPosition) {
  MonitorInfo second{1, "RIGHT", 0, 0, 40, 20, false};
  second.x = 999;  // a stale listing: the grabber's fresh position counts
  auto picture = capture_monitor_picture(grabber, second, true, paint.painter());
  ASSERT_TRUE(picture.ok()) << picture.error().joined();
  EXPECT_EQ(picture->width, 40u);
  EXPECT_EQ(picture->height, 20u);
  EXPECT_EQ(picture->pixels[0], 7) << "the painted picture is returned";
  // Bytes 4 and 5 are the second pixel's red and green, 0 and 200. The picture is stored R, G, B,
  // A, and only pixel 0 was marked.
  EXPECT_EQ(picture->pixels[4], 0);
  EXPECT_EQ(picture->pixels[5], 200);
  ASSERT_EQ(paint.calls.size(), 1u);
  // The origin and size come from the grabber's monitor 1, not from the listing's x of 999.
  EXPECT_EQ(paint.calls[0], (std::array<int64_t, 4>{0, 0, 40, 20}));

  // The negative origin reaches the painter unchanged, so the pointer is placed relative to x =
  // -40.
  auto first = capture_monitor_picture(grabber, MonitorInfo{0, "LEFT", -40, 0, 40, 30, true}, true, paint.painter());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(paint.calls.back(), (std::array<int64_t, 4>{-40, 0, 40, 30}));

  auto plain = capture_monitor_picture(grabber, second, false, paint.painter());
  ASSERT_TRUE(plain.ok());
  // Without the pointer the result is the grabber's picture byte for byte. The count stays at the
  // two calls made above.
  EXPECT_EQ(*plain, solid_bitmap(40, 20, 0, 200, 0));
  EXPECT_EQ(paint.calls.size(), 2u) << "no pointer asked, none painted";
}

TEST_F(DesktopCapture, MonitorFailures) {
  MonitorInfo third{2, "gone", 80, 0, 40, 20, false};
  // Index 2 lies past the two scripted monitors.
  EXPECT_EQ(capture_monitor_picture(grabber, third, false, paint.painter()).error().joined(), "there is no monitor 2");
  paint.failure = Error("GetCursorInfo failed");
  // The painter's error comes back as it is. That shows a default MonitorInfo resolves to a listed
  // monitor and that painting follows a successful capture.
  EXPECT_EQ(capture_monitor_picture(grabber, MonitorInfo{}, true, paint.painter()).error().joined(),
            "GetCursorInfo failed");
  grabber.fail_list = true;
  // A failed listing is reported before any painting.
  EXPECT_EQ(capture_monitor_picture(grabber, MonitorInfo{}, false, paint.painter()).error().joined(),
            "display driver gone");
}

TEST_F(DesktopCapture, RegionIsCutFromTheStitchedDesktop) {
  // The desktop picture spans (-40, 0) to (40, 30); below RIGHT is black.
  struct Case {
    Rect rect;
    uint32_t width, height;
    // The top-left of the clipped rectangle in desktop coordinates, not of the requested one.
    std::array<int64_t, 2> origin;  // where the pointer is painted from
    std::array<uint8_t, 4> top_left, bottom_right;
  };
  const Case cases[] = {
      {{-10, 5, 20, 10}, 20, 10, {-10, 5}, {200, 0, 0, 255}, {0, 200, 0, 255}},
      {{-50, -5, 20, 20}, 10, 15, {-40, 0}, {200, 0, 0, 255}, {200, 0, 0, 255}},  // clipped left and top
      {{30, 15, 100, 100}, 10, 15, {30, 15}, {0, 200, 0, 255}, {0, 0, 0, 255}},   // clipped right and bottom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.x << "," << c.rect.y);
    auto plain = capture_region_picture(grabber, c.rect, false, paint.painter());
    ASSERT_TRUE(plain.ok()) << plain.error().joined();
    ASSERT_EQ(plain->width, c.width);
    ASSERT_EQ(plain->height, c.height);
    const auto at = [&](uint32_t x, uint32_t y) {
      const uint8_t* p = &plain->pixels[(size_t{y} * plain->width + x) * 4];
      return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), c.top_left);
    EXPECT_EQ(at(c.width - 1, c.height - 1), c.bottom_right);

    auto painted = capture_region_picture(grabber, c.rect, true, paint.painter());
    ASSERT_TRUE(painted.ok());
    EXPECT_EQ(painted->pixels[0], 7);
    // The painter gets the clipped picture's size, not the requested one.
    EXPECT_EQ(paint.calls.back(), (std::array<int64_t, 4>{c.origin[0], c.origin[1], c.width, c.height}));
  }
}

TEST_F(DesktopCapture, RegionFailures) {
  // In order: zero width, zero height, starting at the right edge x = 40, ending exactly at the
  // left edge -40, and starting at the bottom edge y = 30. Each clips to nothing.
  for (const Rect& nothing : {Rect{-10, 5, 0, 10}, Rect{-10, 5, 10, 0}, Rect{40, 0, 10, 10}, Rect{-60, 0, 20, 10},
                              Rect{0, 30, 10, 10}}) {
    auto cut = capture_region_picture(grabber, nothing, true, paint.painter());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().joined(), "selection had no area");
  }
  // Even with the pointer requested, an empty selection never reaches the painter.
  EXPECT_TRUE(paint.calls.empty());
  paint.failure = Error("no cursor image");
  EXPECT_EQ(capture_region_picture(grabber, Rect{0, 0, 5, 5}, true, paint.painter()).error().joined(),
            "no cursor image");
  // With no monitors, a rectangle that would otherwise be valid gets its own error.
  grabber.monitors.clear();
  EXPECT_EQ(capture_region_picture(grabber, Rect{0, 0, 5, 5}, false, paint.painter()).error().joined(),
            "no monitors reported");
}

}  // namespace
}  // namespace vexlo
