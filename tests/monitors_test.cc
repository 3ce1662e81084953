// The monitor list over a scripted grabber, and the geometry rules relating
// rectangles to monitors.
#include "monitors.h"

#include <gtest/gtest.h>

#include <climits>

namespace vexlo {
namespace {

// Names each monitor "M" plus its index, and makes only index 0 primary.
MonitorInfo monitor(uint64_t index, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  return MonitorInfo{index, "M" + std::to_string(index), x, y, width, height, index == 0};
}

// desktop_bounds is the smallest rectangle holding every monitor, and nullopt when there are none.
TEST(DesktopBounds, SpansEveryMonitor) {
  const struct {
    const char* name;
    std::vector<MonitorInfo> monitors;
    std::optional<Rect> expected;
  } cases[] = {
      {"no monitors", {}, std::nullopt},
      {"one monitor is its own rectangle", {monitor(0, 10, 20, 800, 600)}, Rect{10, 20, 800, 600}},
      {"negative origin", {monitor(0, -1920, 0, 1920, 1080), monitor(1, 0, 0, 2560, 1440)}, Rect{-1920, 0, 4480, 1440}},
      {"stacked vertically",
       {monitor(0, 0, 0, 1920, 1080), monitor(1, 320, -1024, 1280, 1024)},
       Rect{0, -1024, 1920, 2104}},
      {"edges past 32 bits", {monitor(0, INT32_MIN, 0, UINT32_MAX, 10)}, Rect{INT32_MIN, 0, UINT32_MAX, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_bounds(c.monitors), c.expected) << c.name;
}

// monitor_for_rect picks the monitor with the largest overlap area, takes the later monitor on a
// tie, and returns that monitor's own index field.
TEST(MonitorForRect, PicksTheLargestOverlapAndTheLaterOnTies) {
  const std::vector<MonitorInfo> side_by_side = {monitor(0, 0, 0, 1920, 1080), monitor(1, 1920, 0, 1920, 1080)};
  const std::vector<MonitorInfo> left_of_primary = {monitor(0, -1920, 0, 1920, 1080), monitor(1, 0, 0, 2560, 1440)};
  const std::vector<MonitorInfo> far_right = {monitor(0, 0, 0, 100, 100), monitor(1, INT32_MAX - 999, 0, 1000, 10)};
  const std::vector<MonitorInfo> own_indexes = {monitor(5, 0, 0, 100, 100), monitor(7, 100, 0, 100, 100)};
  const struct {
    const char* name;
    Rect rect;
    const std::vector<MonitorInfo>& monitors;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"mostly on the left", {1800, 0, 200, 100}, side_by_side, 0},
      {"mostly on the right", {1900, 0, 200, 100}, side_by_side, 1},
      {"equal halves: the later wins", {1820, 0, 200, 100}, side_by_side, 1},
      {"equal halves across a negative origin", {-10, 0, 20, 20}, left_of_primary, 1},
      {"touches the left monitor's right edge", {1920, 0, 100, 100}, side_by_side, 1},
      {"touches from outside only", {-100, 0, 100, 100}, side_by_side, std::nullopt},
      {"below every monitor", {0, 1080, 100, 100}, side_by_side, std::nullopt},
      {"off every monitor", {5000, 0, 10, 10}, side_by_side, std::nullopt},
      {"zero width", {10, 10, 0, 10}, side_by_side, std::nullopt},
      {"zero height", {10, 10, 10, 0}, side_by_side, std::nullopt},
      {"edges past 32 bits", {INT32_MAX - 10, 0, UINT32_MAX, UINT32_MAX}, far_right, 1},
      {"the monitor's own index field", {150, 0, 10, 10}, own_indexes, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor_for_rect(c.rect, c.monitors), c.expected) << c.name;
  EXPECT_EQ(monitor_for_rect({0, 0, 10, 10}, {}), std::nullopt) << "no monitors";
}

TEST(MonitorJson, KeysComeOutSorted) {
  // Keys come out in sorted order, and the backslashes in the name come out escaped.
  EXPECT_EQ(monitor_json(MonitorInfo{1, "\\\\.\\DISPLAY2", -1920, -8, 1920, 1080, false}).dump(),
            R"({"height":1080,"index":1,"name":"\\\\.\\DISPLAY2","primary":false,"width":1920,"x":-1920,"y":-8})");
}

// A grabber whose answers the test scripts, failures included.
class ScriptedMonitor final : public GrabberMonitor {
 public:
  // Each field holds either a value or a failure. The defaults describe an 800x600 monitor at 0,0
  // named "M" that is not primary.
  struct Script {
    Result<std::string> name = std::string("M");
    Result<int32_t> x = 0;
    Result<int32_t> y = 0;
    Result<uint32_t> width = 800u;
    Result<uint32_t> height = 600u;
    Result<bool> primary = false;
  };
  explicit ScriptedMonitor(Script script) : s_(std::move(script)) {}
  Result<std::string> name() const override { return s_.name; }
  Result<int32_t> x() const override { return s_.x; }
  Result<int32_t> y() const override { return s_.y; }
  Result<uint32_t> width() const override { return s_.width; }
  Result<uint32_t> height() const override { return s_.height; }
  Result<bool> is_primary() const override { return s_.primary; }
  Result<RgbaBitmap> capture_image() const override { return fail(Error("not scripted")); }

 private:
  Script s_;
};

// all_monitors fails with list_failure when it is set. Otherwise it returns one ScriptedMonitor
// per script, in script order.
class ScriptedGrabber final : public ScreenGrabber {
 public:
  std::optional<Error> list_failure;
  std::vector<ScriptedMonitor::Script> scripts;
  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    if (list_failure) return fail(*list_failure);
    std::vector<std::unique_ptr<GrabberMonitor>> monitors;
    for (const auto& script : scripts) monitors.push_back(std::make_unique<ScriptedMonitor>(script));
    return monitors;
  }
  Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t, int32_t) override { return fail(Error("unused")); }
};

// A failed name becomes "" and a failed primary flag becomes false, while index follows list
// position. The second monitor's geometry comes from the Script defaults.
TEST(ListMonitors, UnreadableNameAndPrimaryFlagAreDefaulted) {
  ScriptedGrabber grabber;
  grabber.scripts.push_back({.name = std::string("A"), .x = -800, .primary = true});
  grabber.scripts.push_back({.name = fail(Error("no name")), .x = 0, .primary = fail(Error("no flag"))});
  auto monitors = list_monitors(grabber);
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0], (MonitorInfo{0, "A", -800, 0, 800, 600, true}));
  EXPECT_EQ((*monitors)[1], (MonitorInfo{1, "", 0, 0, 800, 600, false}));
}

TEST(ListMonitors, GeometryOrListFailuresFailTheWholeList) {
  ScriptedGrabber grabber;
  // With no scripts, the list succeeds and is empty.
  EXPECT_TRUE(list_monitors(grabber)->empty());
  grabber.scripts.push_back({});
  // joined puts the context first and then the error, separated by ": ", as the expectation below
  // shows.
  grabber.scripts.push_back({.height = fail(Error("mode unreadable").context("EnumDisplaySettingsW failed"))});
  auto broken = list_monitors(grabber);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().joined(), "EnumDisplaySettingsW failed: mode unreadable");
  // list_failure is checked before any script, so it replaces the geometry failure.
  grabber.list_failure = Error("EnumDisplayMonitors failed");
  EXPECT_EQ(list_monitors(grabber).error().joined(), "EnumDisplayMonitors failed");
}

}  // namespace
}  // namespace vexlo
