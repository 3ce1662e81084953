// Grabs over a scripted screen grabber: stitching, skipping, resampling and
// the fall-backs of the point grab.
#include "screenshot.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "image_ops.h"
#include "log.h"
#include "support/fake_platform.h"
#include "support/log_capture.h"
#include "support/pixels.h"

namespace vexlo {
namespace {

// A monitor with a scripted picture; any of its answers can fail.
struct FakeMonitorScript {
  // This is the position and size the monitor reports; the fake grabber's monitor_at uses them to
  // decide which monitor covers a point.
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  std::optional<RgbaBitmap> image;  // none: the capture fails
  // When set, x() fails, and grab_monitor then fails with "position unknown" even though the
  // script has an image.
  bool fail_geometry = false;
  // The counter is shared because all_monitors and monitor_at copy the script into each
  // FakeMonitor; the test reads the count back through grabber_.monitors.
  std::shared_ptr<int> captures = std::make_shared<int>(0);  // pictures taken of it
};

class FakeMonitor final : public GrabberMonitor {
 public:
  // Each monitor keeps its own copy of the script, and only the captures counter is shared with
  // the grabber's copy.
  explicit FakeMonitor(FakeMonitorScript script) : s_(std::move(script)) {}
  Result<std::string> name() const override { return std::string("fake"); }
  Result<int32_t> x() const override {
    if (s_.fail_geometry) return fail(Error("position unknown"));
    return s_.x;
  }
  Result<int32_t> y() const override { return s_.y; }
  Result<uint32_t> width() const override { return s_.width; }
  Result<uint32_t> height() const override { return s_.height; }
  Result<bool> is_primary() const override { return false; }
  // The attempt is counted before the failure check, so failed captures count too; the joined
  // error reads "capture failed: device lost".
  Result<RgbaBitmap> capture_image() const override {
    ++*s_.captures;
    if (!s_.image) return fail(Error("device lost").context("capture failed"));
    return *s_.image;
  }

 private:
  FakeMonitorScript s_;
};

class FakeGrabber final : public ScreenGrabber {
 public:
  std::vector<FakeMonitorScript> monitors;
  bool fail_list = false;

  // Each call builds fresh monitors in script order, and the stitching tests rely on that order to
  // decide which monitor wins an overlap.
  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    if (fail_list) return fail(Error("display driver gone"));
    std::vector<std::unique_ptr<GrabberMonitor>> out;
    for (const auto& m : monitors) out.push_back(std::make_unique<FakeMonitor>(m));
    return out;
  }
  // The first monitor whose half-open rectangle holds the point is returned; the sums are widened
  // to int64 so that x + width cannot overflow int32.
  Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t x, int32_t y) override {
    for (const auto& m : monitors) {
      if (x >= m.x && y >= m.y && x < int64_t{m.x} + m.width && y < int64_t{m.y} + m.height) {
        return std::unique_ptr<GrabberMonitor>(std::make_unique<FakeMonitor>(m));
      }
    }
    // A point on no monitor fails here, and the GrabMonitorAt test expects grab_monitor_at to fall
    // back to the first listed monitor in that case.
    return fail(Error("no monitor there"));
  }
};


class Screenshots : public ::testing::Test {
 protected:
  // Each test gets a fresh capture, so lines() holds only that test's warnings.
  void SetUp() override { log_ = test::install_log_capture(); }
  void TearDown() override { test::remove_log_capture(); }

  std::shared_ptr<test::LogCapture> log_;
  FakeGrabber grabber_;
};

using test::solid_bitmap;

using test::pixel;

// A single monitor's picture comes back byte for byte, and its negative x becomes the shot's
// origin.
TEST_F(Screenshots, OneMonitorIsPassedThroughAtItsPosition) {
  RgbaBitmap picture = solid_bitmap(4, 3, 1, 2, 3, 4);
  // Changing one byte lets the comparison catch a picture that was redrawn as a solid fill.
  picture.pixels[0] = 99;
  grabber_.monitors = {{-1920, 0, 4, 3, picture}};
  auto shot = grab_all_monitors(grabber_);
  ASSERT_TRUE(shot.ok()) << shot.error().joined();
  EXPECT_EQ(shot->bitmap, picture);  // unchanged: not even made opaque
  EXPECT_EQ(shot->x, -1920);
  EXPECT_EQ(shot->y, 0);
  EXPECT_TRUE(log_->lines().empty());
}

// The desktop is the union of the monitors: 1920 + 1280 = 3200 wide and max(1080, 1024) = 1080
// high.
TEST_F(Screenshots, TwoMonitorsAreStitchedOnOpaqueBlack) {
  grabber_.monitors = {{0, 0, 1920, 1080, solid_bitmap(1920, 1080, 200, 0, 0, 0)},
                       {1920, 0, 1280, 1024, solid_bitmap(1280, 1024, 0, 200, 0)}};
  auto shot = grab_all_monitors(grabber_);
  ASSERT_TRUE(shot.ok()) << shot.error().joined();
  EXPECT_EQ(shot->x, 0);
  EXPECT_EQ(shot->y, 0);
  ASSERT_EQ(shot->bitmap.width, 3200u);
  ASSERT_EQ(shot->bitmap.height, 1080u);
  ASSERT_EQ(shot->bitmap.pixels.size(), 3200u * 1080 * 4);
  using Px = std::array<uint8_t, 4>;
  EXPECT_EQ(pixel(shot->bitmap, 0, 0), (Px{200, 0, 0, 0}));  // copied as it is, alpha included
  EXPECT_EQ(pixel(shot->bitmap, 1919, 1079), (Px{200, 0, 0, 0}));
  // The second picture is built without an alpha argument and comes out with alpha 255.
  EXPECT_EQ(pixel(shot->bitmap, 1920, 0), (Px{0, 200, 0, 255}));
  EXPECT_EQ(pixel(shot->bitmap, 3199, 1023), (Px{0, 200, 0, 255}));
  // Rows 1024..1079 under the shorter second monitor have no source, so they must stay opaque
  // black.
  for (uint32_t y = 1024; y < 1080; ++y) {
    for (uint32_t x = 1920; x < 3200; ++x) {
      ASSERT_EQ(pixel(shot->bitmap, x, y), (Px{0, 0, 0, 255})) << x << "," << y;
    }
  }
}

// The bounds run from left -4 and top -2 to right max(0, 4, 1) = 4 and bottom 4, which gives 8x6
// with origin -4,-2.
TEST_F(Screenshots, NegativeOriginsAndOverlapsLaterMonitorWins) {
  // A above-left of B, C overlapping B's top-left corner.
  grabber_.monitors = {{-4, -2, 4, 2, solid_bitmap(4, 2, 10, 10, 10)},
                       {0, 0, 4, 4, solid_bitmap(4, 4, 20, 20, 20)},
                       {-1, -1, 2, 2, solid_bitmap(2, 2, 30, 30, 30)}};
  auto shot = grab_all_monitors(grabber_);
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->x, -4);
  EXPECT_EQ(shot->y, -2);
  ASSERT_EQ(shot->bitmap.width, 8u);
  ASSERT_EQ(shot->bitmap.height, 6u);
  // Row 0 is desktop y = -2; in row 1 (y = -1), A covers x -4..-2 and C covers x -1..0, drawn over
  // A.
  const char* expected[] = {  // a: A, b: B, c: C, k: black
      "aaaakkkk",
      "aaacckkk",
      "kkkccbbb",
      "kkkkbbbb",
      "kkkkbbbb",
      "kkkkbbbb"};
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const char c = expected[y][x];
      // Each letter maps to its monitor's gray level, and black maps to 0.
      const uint8_t v = c == 'a' ? 10 : c == 'b' ? 20 : c == 'c' ? 30 : 0;
      EXPECT_EQ(pixel(shot->bitmap, x, y), (std::array<uint8_t, 4>{v, v, v, 255})) << x << "," << y;
    }
  }
}

// The failed monitor also drops out of the bounds, so the shot is only the second monitor at
// 1920,0.
TEST_F(Screenshots, AMonitorThatFailsIsSkippedWithAWarning) {
  grabber_.monitors = {{0, 0, 1920, 1080, std::nullopt}, {1920, 0, 2, 2, solid_bitmap(2, 2, 5, 6, 7)}};
  auto shot = grab_all_monitors(grabber_);
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->bitmap, solid_bitmap(2, 2, 5, 6, 7));
  EXPECT_EQ(shot->x, 1920);
  EXPECT_EQ(shot->y, 0);
  // The warning carries only the outermost context, not the whole joined chain.
  EXPECT_EQ(log_->lines(), std::vector<std::string>{
                               "WARN vexlo_lib::capture skipping a monitor that would not capture: capture failed"});
}

// Three desktop-wide failures each have their own message: every capture failing, an empty list,
// and the listing itself failing.
TEST_F(Screenshots, FailuresOfTheWholeDesktop) {
  grabber_.monitors = {{0, 0, 10, 10, std::nullopt}, {10, 0, 10, 10, std::nullopt}};
  auto all_failed = grab_all_monitors(grabber_);
  ASSERT_FALSE(all_failed.ok());
  EXPECT_EQ(all_failed.error().joined(), "every monitor refused to capture");
  // Each monitor that fails is still warned about before the overall error.
  EXPECT_EQ(log_->lines().size(), 2u);

  grabber_.monitors.clear();
  auto none = grab_all_monitors(grabber_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().joined(), "no monitors reported");

  grabber_.fail_list = true;
  auto list_failed = grab_all_monitors(grabber_);
  ASSERT_FALSE(list_failed.ok());
  EXPECT_EQ(list_failed.error().joined(), "display driver gone");
}

// The monitor reports 3840x2160 but captures 1920x1080; grab_monitor scales the picture to the
// reported size, and a solid colour stays solid.
TEST_F(Screenshots, AnImageOfAnotherSizeIsResampledWithAWarning) {
  grabber_.monitors = {{0, 0, 3840, 2160, solid_bitmap(1920, 1080, 40, 50, 60)}};
  // grab_monitor takes a single GrabberMonitor, so the test lists the monitors itself.
  auto all = grabber_.all_monitors();
  ASSERT_TRUE(all.ok());
  auto shot = grab_monitor(*all->front());
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->width, 3840u);
  EXPECT_EQ(shot->height, 2160u);
  EXPECT_EQ(shot->bitmap, solid_bitmap(3840, 2160, 40, 50, 60));
  EXPECT_EQ(log_->lines(), std::vector<std::string>{"WARN vexlo_lib::capture monitor 3840x2160 at 0,0 returned a "
                                                    "1920x1080 buffer; resampling to fit"});
}

// The first script fails at x() even though it has an image, and the second fails at capture;
// grab_monitor passes each error on unchanged.
TEST_F(Screenshots, GrabMonitorFailsWithTheGrabbersError) {
  grabber_.monitors = {{0, 0, 10, 10, solid_bitmap(10, 10, 1, 1, 1), /*fail_geometry=*/true},
                       {0, 0, 10, 10, std::nullopt}};
  auto all = grabber_.all_monitors();
  ASSERT_TRUE(all.ok());
  auto geometry = grab_monitor(*(*all)[0]);
  ASSERT_FALSE(geometry.ok());
  EXPECT_EQ(geometry.error().joined(), "position unknown");
  auto capture = grab_monitor(*(*all)[1]);
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error().joined(), "capture failed: device lost");
  // grab_monitor_or_skip turns either failure into an empty optional instead of an error.
  EXPECT_FALSE(grab_monitor_or_skip(*(*all)[1]).has_value());
  EXPECT_FALSE(grab_monitor_or_skip(*(*all)[0]).has_value());
}

// The point {150,50} lies in the gap between the monitors and {-5,-5} is off every monitor, so
// both take the first monitor; {299,99} is the last pixel inside the second monitor, because right
// and bottom edges are exclusive.
TEST_F(Screenshots, GrabMonitorAtPicksTheMonitorUnderThePointOrTheFirst) {
  grabber_.monitors = {{0, 0, 100, 100, solid_bitmap(100, 100, 1, 0, 0)},
                       {200, 0, 100, 100, solid_bitmap(100, 100, 2, 0, 0)}};
  const struct {
    int32_t x, y;
    int32_t want_x;
    uint8_t want_red;
  } cases[] = {{250, 50, 200, 2}, {0, 0, 0, 1}, {150, 50, 0, 1}, {-5, -5, 0, 1}, {299, 99, 200, 2}};
  for (const auto& c : cases) {
    auto shot = grab_monitor_at(grabber_, c.x, c.y);
    ASSERT_TRUE(shot.ok()) << c.x << "," << c.y;
    EXPECT_EQ(shot->x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(shot->y, 0);
    // pixels[0] is the red byte of the top-left pixel, which tells which monitor was grabbed.
    EXPECT_EQ(shot->bitmap.pixels[0], c.want_red) << c.x << "," << c.y;
  }

  grabber_.monitors.clear();
  auto none = grab_monitor_at(grabber_, 0, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().joined(), "no monitors reported");
  grabber_.fail_list = true;
  auto list_failed = grab_monitor_at(grabber_, 0, 0);
  ASSERT_FALSE(list_failed.ok());
  EXPECT_EQ(list_failed.error().joined(), "display driver gone");

  grabber_.fail_list = false;
  // When the monitor under the point fails to capture, its error is returned rather than skipped.
  grabber_.monitors = {{0, 0, 10, 10, std::nullopt}};
  auto capture_failed = grab_monitor_at(grabber_, 1, 1);
  ASSERT_FALSE(capture_failed.ok());
  EXPECT_EQ(capture_failed.error().joined(), "capture failed: device lost");
}

// A picture whose every pixel differs, so that misplaced copies show.
RgbaBitmap numbered(uint32_t width, uint32_t height, uint8_t seed) {
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  // Byte i is (i * 7 + seed) mod 256, so neighbouring bytes differ and the seed tells the pictures
  // apart.
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

// The bounds are x 0..70 (40 + 30) and y 0..40 (10 + 30); the third monitor covers x 30..50 and y
// 20..25, overlapping both of the others.
TEST_F(Screenshots, AreasAreCutFromTheStitchedDesktop) {
  // Two monitors of different heights, the second one lower, a third one
  // overlapping the first: the desktop has gaps and an overlap.
  grabber_.monitors = {{0, 0, 40, 30, numbered(40, 30, 1)},
                       {40, 10, 30, 30, numbered(30, 30, 2)},
                       {30, 20, 20, 5, numbered(20, 5, 3)}};
  auto whole = grab_all_monitors(grabber_);
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole->bitmap.width, 70u);
  ASSERT_EQ(whole->bitmap.height, 40u);
  // The areas include the whole desktop, ones reaching past the top-left (-10,-10) or the
  // bottom-right (60,30 with 50x50), strips that cross the gaps and the overlap, and the last
  // single pixel.
  const Rect areas[] = {{0, 0, 70, 40},  {5, 5, 10, 10},   {35, 0, 10, 40},   {-10, -10, 30, 30},
                        {60, 30, 50, 50}, {0, 30, 40, 10}, {25, 15, 30, 20}, {69, 39, 1, 1}};
  for (const Rect& area : areas) {
    auto cut = grab_desktop_area(grabber_, area);
    ASSERT_TRUE(cut.ok()) << area.x << "," << area.y << ": " << cut.error().joined();
    // Each expected cut is crop_image of the stitched whole, so grab_desktop_area must match it
    // pixel for pixel, clipping included.
    auto expected = crop_image(whole->bitmap, area.x, area.y, area.width, area.height);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(cut->bitmap, *expected) << area.x << "," << area.y << " " << area.width << "x" << area.height;
    // The origin is clipped to the desktop's top-left, here 0,0, so an area at (-10,-10) reports
    // 0,0.
    EXPECT_EQ(cut->x, std::max(area.x, 0)) << area.x;
    EXPECT_EQ(cut->y, std::max(area.y, 0)) << area.y;
  }
  EXPECT_TRUE(log_->lines().empty());
}

// The area 5,5 with size 10x10 lies inside the first monitor only, so the second monitor must not
// be captured at all.
TEST_F(Screenshots, AnAreaGrabsOnlyTheMonitorsItTouches) {
  grabber_.monitors = {{0, 0, 40, 30, numbered(40, 30, 1)}, {40, 0, 30, 30, numbered(30, 30, 2)}};
  auto cut = grab_desktop_area(grabber_, Rect{5, 5, 10, 10});
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(*grabber_.monitors[0].captures, 1);
  EXPECT_EQ(*grabber_.monitors[1].captures, 0);
}

TEST_F(Screenshots, AnAreaFollowsTheStitchedPictureWhenAMonitorFails) {
  // The right monitor is taller; it fails, so the stitched desktop is only
  // the left one, 20 rows high: an area on the left reaching lower is cut
  // at row 20, as cutting from the stitched picture would.
  grabber_.monitors = {{0, 0, 40, 20, numbered(40, 20, 1)}, {40, 0, 30, 30, std::nullopt}};
  auto cut = grab_desktop_area(grabber_, Rect{5, 10, 10, 15});
  ASSERT_TRUE(cut.ok()) << cut.error().joined();
  // The area asks for rows 10..24, but rows 20..24 lie below the stitched picture, so 10 rows
  // remain.
  EXPECT_EQ(cut->bitmap.height, 10u);
  EXPECT_EQ(cut->bitmap, *crop_image(numbered(40, 20, 1), 5, 10, 10, 10));
  // An area off every monitor that captures has nothing left.
  auto off = grab_desktop_area(grabber_, Rect{45, 0, 5, 5});
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().joined(), "selection had no area");
  // An area wholly outside the desktop fails with the same message.
  auto nowhere = grab_desktop_area(grabber_, Rect{500, 500, 5, 5});
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().joined(), "selection had no area");
}

TEST(NoSuchMonitorError, NamesTheNumber) {
  EXPECT_EQ(no_such_monitor_error(2).joined(), "there is no monitor 2");
  // The number is printed in full, even the largest uint64 value.
  EXPECT_EQ(no_such_monitor_error(18446744073709551615ull).joined(), "there is no monitor 18446744073709551615");
}

}  // namespace
}  // namespace vexlo
