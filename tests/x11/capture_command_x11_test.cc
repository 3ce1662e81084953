// `vexlo-cli capture` on the test desktop (LEFT 0,0 and RIGHT 1920,0, each
// 1920x1080): windows by title, monitors, regions, the pointer, the delay,
// and how the file is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/decode.h"
#include "support/process.h"
#include "support/test_window.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TestWindow;

// Reads the whole file as bytes; if the file cannot be opened, the result is an empty string, not
// an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pixels are RGBA, 4 bytes each, row after row with no padding. For example, x 2, y 1 and width 10
// give byte (10 + 2) * 4 = 48. y is widened to size_t before the multiply, so the index does not
// wrap at 32 bits.
std::array<uint8_t, 3> rgb_at(const RgbaBitmap& b, uint32_t x, uint32_t y) {
  const uint8_t* p = &b.pixels[(size_t{y} * b.width + x) * 4];
  return {p[0], p[1], p[2]};
}

// Counts pixels that match the given RGB exactly, ignoring alpha. The tests compare these counts
// with a minimum area, because the picture can hold more than the client.
size_t count_colour(const RgbaBitmap& b, std::array<uint8_t, 3> rgb) {
  size_t n = 0;
  for (uint32_t y = 0; y < b.height; ++y) {
    for (uint32_t x = 0; x < b.width; ++x) n += rgb_at(b, x, y) == rgb;
  }
  return n;
}

struct CaptureX11 : ::testing::Test {
  std::filesystem::path dir;
  std::string suffix;

  void SetUp() override {
    // Without DISPLAY the whole fixture is skipped. The pid suffix makes each run's titles unique,
    // so a lookup by title cannot match a window left by another run.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    suffix = " #" + std::to_string(getpid());
    dir = test::fresh_test_dir("vexlo_capture_x11");
  }
  void TearDown() override { test::remove_test_dir(dir); }
  // Puts the capture subcommand in front of args and runs the CLI.
  test::ProcessResult capture(std::vector<std::string> args) {
    args.insert(args.begin(), "capture");
    return test::run_process(test::cli_path(), args);
  }
};

TEST_F(CaptureX11, WindowByTitleHasItsOwnPixelsAlsoWhenCovered) {
  const std::string title = "Capture me" + suffix;
  auto target = TestWindow::open({"--title", title, "--x", "300", "--y", "200", "--width", "301", "--height", "201",
                                  "--color", "3366cc"});
  ASSERT_TRUE(target);
  const std::filesystem::path out = dir / "window.png";
  for (const bool covered : {false, true}) {
    std::unique_ptr<TestWindow> cover;
    if (covered) {
      // The cover spans 250..750 by 150..550 and so lies over the whole target, which spans
      // 300..601 by 200..401.
      cover = TestWindow::open({"--title", "Cover" + suffix, "--x", "250", "--y", "150", "--width", "500",
                                "--height", "400", "--color", "ff8800"});
      ASSERT_TRUE(cover);
    }
    const auto result = capture({"--window", title, "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, out.string() + "\n");
    EXPECT_EQ(result.err, "");
    const auto picture = test::decode_image_file(out);
    ASSERT_TRUE(picture);
    // At least the client size, since the picture may include more than the client area.
    ASSERT_GE(picture->width, 301u);
    ASSERT_GE(picture->height, 201u);
    // The whole client area is there, and nothing of the cover.
    EXPECT_GE(count_colour(*picture, {0x33, 0x66, 0xcc}), 301u * 201u) << "covered: " << covered;
    EXPECT_EQ(count_colour(*picture, {0xff, 0x88, 0x00}), 0u) << "covered: " << covered;
    EXPECT_EQ(rgb_at(*picture, picture->width / 2, picture->height / 2), (std::array<uint8_t, 3>{0x33, 0x66, 0xcc}));
  }
}

// A window whose program paints late after an expose, covered or reaching
// past the screen, is captured once the program has painted, never with
// the covering window's pixels or the screen's black edge. Each run is a
// new process, so each capture starts keeping the window's picture anew.
TEST_F(CaptureX11, ACoveredWindowThatPaintsLateIsCapturedAsItself) {
  struct Case {
    const char* delay_ms;
    bool off_screen;  // else half covered
  };
  // Each paint delay is tried in two setups: half covered by a window starting at x 550, or placed
  // at x 3690, where the 300-wide window reaches 3990, 150 px past the 3840 edge.
  const Case cases[] = {{"0", false}, {"100", false}, {"500", false}, {"0", true}, {"100", true}, {"500", true}};
  const std::array<uint8_t, 3> green{0x00, 0xcc, 0x00}, blue{0x00, 0x00, 0xff};
  for (const Case& c : cases) {
    const std::string label = std::string(c.off_screen ? "off screen" : "covered") + ", repaint after " +
                              c.delay_ms + " ms";
    const std::string title = "Late painter" + suffix;
    // The test desktop is 3840 wide: off the screen, half the window is past its right edge.
    auto victim = TestWindow::open({"--title", title, "--x", c.off_screen ? "3690" : "400", "--y", "300", "--width",
                                    "300", "--height", "200", "--color", "00cc00", "--paint-delay", c.delay_ms});
    ASSERT_TRUE(victim) << label;
    std::unique_ptr<TestWindow> cover;
    if (!c.off_screen) {
      cover = TestWindow::open({"--title", "Late cover" + suffix, "--x", "550", "--y", "280", "--width", "300",
                                "--height", "250", "--color", "0000ff"});
      ASSERT_TRUE(cover) << label;
    }
    const std::filesystem::path out = dir / "late.png";
    const auto result = capture({"--window", title, "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << label << ": " << result.err;
    EXPECT_EQ(result.err, "") << label;
    const auto picture = test::decode_image_file(out);
    ASSERT_TRUE(picture) << label;
    // Every pixel of the client is the window's own (not the cover, not black).
    EXPECT_GE(count_colour(*picture, green), 300u * 200u) << label;
    EXPECT_EQ(count_colour(*picture, blue), 0u) << label;
  }
}

// A program that never repaints is captured as the window stands once the
// wait is over, and the capture says so.
TEST_F(CaptureX11, AWindowThatNeverRepaintsIsCapturedWithAWarning) {
  // Per the test's heading, --paint-once gives a program that does not repaint after later
  // exposes, so the capture's wait runs out.
  const std::string title = "Never repaints" + suffix;
  auto victim = TestWindow::open({"--title", title, "--x", "400", "--y", "600", "--width", "300", "--height", "200",
                                  "--color", "00cc00", "--paint-delay", "0", "--paint-once"});
  ASSERT_TRUE(victim);
  auto cover = TestWindow::open({"--title", "Still cover" + suffix, "--x", "550", "--y", "580", "--width", "300",
                                 "--height", "250", "--color", "0000ff"});
  ASSERT_TRUE(cover);
  const std::filesystem::path out = dir / "stale.png";
  const auto start = std::chrono::steady_clock::now();
  const auto result = capture({"--window", title, "--out", out.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The run lasted at least the 3 s that the warning names.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(result.out, out.string() + "\n");
  EXPECT_EQ(result.err, "vexlo: WARN: window \"" + title +
                            "\" did not repaint within 3 seconds; the parts that were covered or off the screen may "
                            "show other windows' pixels\n");
  const auto picture = test::decode_image_file(out);
  ASSERT_TRUE(picture);
  // The uncovered half (less the cover's border) is the window's own.
  EXPECT_GE(count_colour(*picture, {0x00, 0xcc, 0x00}), 140u * 200u);
}

// A capture that starts while another process has just made the redirect
// (a capture of another window or of the same one, a recording) still
// waits for the program's own paint: the redirect began the picture of the
// covered part from the cover, whoever made it.
TEST_F(CaptureX11, ACaptureWhileAnotherProcessHoldsTheRedirectWaitsForTheWindowsPaint) {
  // The kind of process that holds the redirect while the second capture starts.
  enum class Holder { CaptureOfAnother, CaptureOfTheSame, RecordingOfAnother };
  struct Case {
    const char* label;
    Holder holder;
  };
  const Case cases[] = {{"a capture of another window", Holder::CaptureOfAnother},
                        {"a capture of the same window", Holder::CaptureOfTheSame},
                        {"a recording of another window", Holder::RecordingOfAnother}};
  const std::array<uint8_t, 3> green{0x00, 0xcc, 0x00}, blue{0x00, 0x00, 0xff};
  for (const Case& c : cases) {
    const std::string other = "Other late painter" + suffix, late = "Late painter" + suffix;
    // Both programs paint 2000 ms after an expose. The late window also reports its exposes, so
    // the test can see when the holder's redirect has reached it.
    auto other_window = TestWindow::open({"--title", other, "--x", "400", "--y", "600", "--width", "300",
                                          "--height", "200", "--color", "00cc00", "--paint-delay", "2000"});
    ASSERT_TRUE(other_window) << c.label;
    auto late_window = TestWindow::open({"--title", late, "--x", "400", "--y", "300", "--width", "300", "--height",
                                         "200", "--color", "00cc00", "--paint-delay", "2000", "--report-exposes"});
    ASSERT_TRUE(late_window) << c.label;
    // Over the right half of both.
    auto cover = TestWindow::open({"--title", "Cover of both" + suffix, "--x", "550", "--y", "280", "--width", "300",
                                   "--height", "550", "--color", "0000ff"});
    ASSERT_TRUE(cover) << c.label;

    const std::filesystem::path first = dir / "first.png", second = dir / "second.png", video = dir / "other.mp4";
    std::vector<std::string> args;
    switch (c.holder) {
      case Holder::CaptureOfAnother: args = {"capture", "--window", other, "--out", first.string()}; break;
      case Holder::CaptureOfTheSame: args = {"capture", "--window", late, "--out", first.string()}; break;
      case Holder::RecordingOfAnother:
        args = {"record", "--window", other, "--out", video.string(), "--max-seconds", "3"};
        break;
    }
    // The holder runs in the background while the second capture below runs.
    auto holder = test::Child::start(test::cli_path(), args);
    // The holder's redirect has begun the window's picture and asked its
    // program to paint, which it does 2 s later.
    ASSERT_TRUE(late_window->wait_for_exposes(1, 30s)) << c.label;
    // Starts while the late window's paint is still pending, so it must wait for that paint and
    // not take the picture already begun from the cover.
    const auto result = capture({"--window", late, "--out", second.string()});
    ASSERT_EQ(result.exit_code, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.label;
    const auto picture = test::decode_image_file(second);
    ASSERT_TRUE(picture) << c.label;
    EXPECT_GE(count_colour(*picture, green), 300u * 200u) << c.label;
    EXPECT_EQ(count_colour(*picture, blue), 0u) << c.label;

    // The holder must exit 0 within 60 s and must not warn, since it too gets the program's paint
    // in time.
    ASSERT_EQ(holder->wait_for(60s), std::optional<int>(0)) << c.label << ": " << holder->err();
    EXPECT_EQ(holder->err().find("WARN"), std::string::npos) << c.label << ": " << holder->err();
    // A recording writes video, which is not decoded here.
    if (c.holder != Holder::RecordingOfAnother) {
      const auto held = test::decode_image_file(first);
      ASSERT_TRUE(held) << c.label;
      EXPECT_GE(count_colour(*held, green), 300u * 200u) << c.label;
      EXPECT_EQ(count_colour(*held, blue), 0u) << c.label;
    }
  }
}

// A program that leaves all drawing to the server (its window's background)
// has its picture as soon as the server has painted: no wait, no warning.
TEST_F(CaptureX11, ACoveredWindowThatTheServerPaintsIsCapturedAtOnce) {
  const std::string title = "Server painted" + suffix;
  // --draw-nothing leaves the green to the server's background painting, so no paint from the
  // program is ever waited for.
  auto plain = TestWindow::open({"--title", title, "--x", "400", "--y", "300", "--width", "300", "--height", "200",
                                 "--color", "00cc00", "--draw-nothing"});
  ASSERT_TRUE(plain);
  auto cover = TestWindow::open({"--title", "Plain cover" + suffix, "--x", "550", "--y", "280", "--width", "300",
                                 "--height", "250", "--color", "0000ff"});
  ASSERT_TRUE(cover);
  const std::filesystem::path out = dir / "plain.png";
  const auto result = capture({"--window", title, "--out", out.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "") << "the server's painting is the window's picture";
  const auto picture = test::decode_image_file(out);
  ASSERT_TRUE(picture);
  EXPECT_GE(count_colour(*picture, {0x00, 0xcc, 0x00}), 300u * 200u);
  EXPECT_EQ(count_colour(*picture, {0x00, 0x00, 0xff}), 0u);
}

// Outside a shaped window's shape the picture is black, covered or not:
// neither what lies under the window nor what covers it.
TEST_F(CaptureX11, AShapedWindowIsBlackOutsideItsShapeCoveredOrNot) {
  const std::array<uint8_t, 3> green{0x00, 0xcc, 0x00}, yellow{0xe6, 0xdc, 0x14}, blue{0x00, 0x00, 0xff},
      black{0, 0, 0};
  for (const bool covered : {false, true}) {
    const std::string label = covered ? "covered" : "uncovered";
    const std::string title = "Shaped" + suffix;
    // The yellow window reaches 50 px past the shaped window on every side (350..800 against
    // 400..700), so any pixel taken from beneath it would show as yellow.
    auto under = TestWindow::open({"--title", "Under the shape" + suffix, "--x", "350", "--y", "250", "--width",
                                   "450", "--height", "350", "--color", "e6dc14"});
    ASSERT_TRUE(under) << label;
    // --left-half-shape keeps only the left half, so at least 150 by 200 green pixels are
    // expected.
    auto shaped = TestWindow::open({"--title", title, "--x", "400", "--y", "300", "--width", "300", "--height", "200",
                                    "--color", "00cc00", "--left-half-shape"});
    ASSERT_TRUE(shaped) << label;
    std::unique_ptr<TestWindow> cover;
    if (covered) {
      cover = TestWindow::open({"--title", "Shape cover" + suffix, "--x", "500", "--y", "400", "--width", "300",
                                "--height", "250", "--color", "0000ff"});
      ASSERT_TRUE(cover) << label;
    }
    const std::filesystem::path out = dir / "shaped.png";
    const auto result = capture({"--window", title, "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << label << ": " << result.err;
    EXPECT_EQ(result.err, "") << label;
    const auto picture = test::decode_image_file(out);
    ASSERT_TRUE(picture) << label;
    EXPECT_GE(count_colour(*picture, green), 150u * 200u) << label;
    EXPECT_EQ(count_colour(*picture, yellow), 0u) << label;
    EXPECT_EQ(count_colour(*picture, blue), 0u) << label;
    // The client's right half, below any title bar.
    EXPECT_GE(count_colour(*picture, black), 140u * 190u) << label;
    // 40 px in from the bottom-right corner lies in the client's right half, outside the shape.
    EXPECT_EQ(rgb_at(*picture, picture->width - 40, picture->height - 40), black) << label;
  }
}

TEST_F(CaptureX11, JsonReportDescribesTheWindowAndTheFile) {
  // The quote and the é test the JSON escaping. x 2400 lies on the right monitor, so the report
  // must say monitor 1.
  const std::string title = "Reported \"window\" é" + suffix;
  auto target = TestWindow::open({"--title", title, "--x", "2400", "--y", "300", "--width", "200", "--height", "100"});
  ASSERT_TRUE(target);
  // A relative path: the report gives it absolute.
  const auto result = test::run_process(test::cli_path(),
                                        {"capture", "--window", title, "--out", "sub/../w.png", "--json"}, {},
                                        test::ProcessOptions{{}, dir.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Exactly one line of output: a single compact JSON object.
  ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  const json report = json::parse(result.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << result.out;
  const auto picture = test::decode_image_file(dir / "w.png");
  ASSERT_TRUE(picture);
  // Width and height come from the decoded file, so the report must match the picture actually
  // written.
  EXPECT_EQ(report, (json{{"path", (dir / "w.png").string()},
                          {"width", picture->width},
                          {"height", picture->height},
                          {"monitor", 1},
                          {"target", {{"kind", "window"}, {"title", title}, {"process", "x11_test_window"},
                                      {"pid", target->pid()}}}}));
  EXPECT_EQ(result.out, report.dump() + "\n") << "compact, keys in order";
}

TEST_F(CaptureX11, MonitorOneIsTheRightMonitor) {
  auto marker = TestWindow::open({"--title", "On the right" + suffix, "--x", "2200", "--y", "300", "--width", "400",
                                  "--height", "300", "--color", "00ff00"});
  ASSERT_TRUE(marker);
  const std::filesystem::path out = dir / "right.png";
  // The marker at x 2200 lies on the right monitor, so the monitor-1 capture must show it.
  const auto result = capture({"--monitor", "1", "--allow-desktop", "--out", out.string(), "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json report = json::parse(result.out, nullptr, false);
  EXPECT_EQ(report["width"], 1920);
  EXPECT_EQ(report["height"], 1080);
  EXPECT_EQ(report["monitor"], 1);
  EXPECT_EQ(report["target"], (json{{"kind", "monitor"}, {"title", "RIGHT"}, {"process", nullptr}, {"pid", nullptr}}));
  const auto picture = test::decode_image_file(out);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 1920u);
  ASSERT_EQ(picture->height, 1080u);
  // The window's middle, in the monitor's own coordinates.
  EXPECT_EQ(rgb_at(*picture, 2200 - 1920 + 200, 300 + 160), (std::array<uint8_t, 3>{0, 255, 0}));
  EXPECT_GE(count_colour(*picture, {0, 255, 0}), 400u * 300u);

  // The same capture without --allow-desktop is refused with exit code 2 and this message.
  const auto refused = capture({"--monitor", "1", "--out", out.string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "vexlo: a monitor or region capture shows the whole desktop, so it needs --allow-desktop\n");
}

TEST_F(CaptureX11, RegionAcrossBothMonitors) {
  // Red covers 1600..1900 on the left monitor and blue covers 1940..2240 on the right. The region
  // 1700..2100 has 220 px on the left monitor and 180 px on the right, hence monitor 0.
  auto left = TestWindow::open({"--title", "Left half" + suffix, "--x", "1600", "--y", "100", "--width", "300",
                                "--height", "300", "--color", "ff0000"});
  auto right = TestWindow::open({"--title", "Right half" + suffix, "--x", "1940", "--y", "100", "--width", "300",
                                 "--height", "300", "--color", "0000ff"});
  ASSERT_TRUE(left && right);
  const std::filesystem::path out = dir / "region.png";
  const auto result = capture({"--region", "1700,200,400,100", "--allow-desktop", "--out", out.string(), "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json report = json::parse(result.out, nullptr, false);
  EXPECT_EQ(report["width"], 400);
  EXPECT_EQ(report["height"], 100);
  EXPECT_EQ(report["monitor"], 0) << "the monitor holding most of it";
  EXPECT_EQ(report["target"], (json{{"kind", "region"}, {"title", nullptr}, {"process", nullptr}, {"pid", nullptr}}));
  const auto picture = test::decode_image_file(out);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 400u);
  ASSERT_EQ(picture->height, 100u);
  EXPECT_EQ(rgb_at(*picture, 50, 50), (std::array<uint8_t, 3>{255, 0, 0}));   // desktop 1750,250
  EXPECT_EQ(rgb_at(*picture, 350, 50), (std::array<uint8_t, 3>{0, 0, 255}));  // desktop 2050,250
}

TEST_F(CaptureX11, CursorIsDrawnWhereThePointerIs) {
  auto backdrop = TestWindow::open({"--title", "Backdrop" + suffix, "--x", "300", "--y", "200", "--width", "500",
                                    "--height", "400", "--color", "808080"});
  ASSERT_TRUE(backdrop);
  // --sync makes xdotool wait until the pointer has actually moved before the captures.
  const auto moved = test::run_process("/usr/bin/xdotool", {"mousemove", "--sync", "550", "420"});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  // A region around the pointer, inside the grey window.
  const std::string region = "450,320,200,200";
  const std::array<uint8_t, 3> grey{0x80, 0x80, 0x80};
  for (const bool cursor : {false, true}) {
    const std::filesystem::path out = dir / (cursor ? "with.png" : "without.png");
    std::vector<std::string> args{"--region", region, "--allow-desktop", "--out", out.string()};
    if (cursor) args.push_back("--cursor");
    const auto result = capture(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto picture = test::decode_image_file(out);
    ASSERT_TRUE(picture);
    // The pointer at 550,420 minus the region origin 450,320 lands at 100,100. A non-grey pixel
    // counts as near when x and y are both 36..163, 64 px on each side, whatever the image's
    // hotspot.
    size_t near = 0, far = 0;
    for (uint32_t y = 0; y < picture->height; ++y) {
      for (uint32_t x = 0; x < picture->width; ++x) {
        if (rgb_at(*picture, x, y) == grey) continue;
        // The pointer stands at 100,100 of the picture; its image is at most 64 px.
        (x + 64 >= 100 && x < 164 && y + 64 >= 100 && y < 164 ? near : far)++;
      }
    }
    // Away from the pointer, every pixel must be the grey window.
    EXPECT_EQ(far, 0u) << "cursor: " << cursor;
    if (cursor) {
      EXPECT_GT(near, 10u) << "no pointer drawn";
    } else {
      EXPECT_EQ(near, 0u) << "a pointer drawn without --cursor";
    }
  }
}

TEST_F(CaptureX11, DelayWaitsAfterResolvingTheWindow) {
  const std::string title = "Delayed" + suffix;
  auto window = TestWindow::open({"--title", title, "--color", "00ffff"});
  ASSERT_TRUE(window);
  const std::filesystem::path out = dir / "delayed.png";
  const auto start = std::chrono::steady_clock::now();
  // The 1200 ms delay is added to the capture, so the run lasts at least that long.
  const auto result = capture({"--window", title, "--out", out.string(), "--delay-ms", "1200"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_TRUE(test::decode_image_file(out));

  // The window goes during the wait: it was found before, so it has closed.
  auto child = test::Child::start(test::cli_path(), {"capture", "--window", title, "--out", out.string(),
                                                     "--delay-ms", "6000"});
  // The child finds the window and then sits in its 6000 ms delay while the window closes.
  std::this_thread::sleep_for(2s);  // the target is resolved well within this
  window->close();
  // The child must exit within 60 s with code 2 and a message saying the window has closed.
  const auto code = child->wait_for(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 2);
  EXPECT_EQ(child->err(), "vexlo: the window \"" + title + "\" has closed\n");
}

TEST_F(CaptureX11, MissingFolderFailsAndLeavesNothing) {
  const std::string title = "Unwritten" + suffix;
  auto window = TestWindow::open({"--title", title});
  ASSERT_TRUE(window);
  const std::filesystem::path out = dir / "missing" / "shot.png";
  // The missing folder must give exit 1, empty stdout and the system's error text. The folder must
  // not be created, and dir must stay empty, so no temporary file is left behind.
  const auto result = capture({"--window", title, "--out", out.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "vexlo: could not write " + out.string() + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A reader that looks at the file during the write sees the old file or the
// whole new picture, never a part of it.
TEST_F(CaptureX11, ExistingFileIsReplacedOnlyByACompletePng) {
  auto window = TestWindow::open({"--title", "Fill" + suffix, "--x", "0", "--y", "0", "--width", "1900",
                                  "--height", "1000", "--color", "123456"});
  ASSERT_TRUE(window);
  const std::filesystem::path out = dir / "desktop.png";
  // Fills the target path with old content that the checks below can recognise.
  std::ofstream(out, std::ios::binary) << "the old file";

  // A capture that fails on an unknown window leaves the existing file untouched.
  const auto refused = capture({"--window", "No such window" + suffix, "--out", out.string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(read_file(out), "the old file");

  std::atomic<bool> done{false};
  size_t old_seen = 0, new_seen = 0, partial = 0;
  // Reads the file over and over until done, counting each read as the old bytes, a decodable
  // picture, or anything else, which counts as partial.
  std::thread watcher([&] {
    while (!done.load()) {
      const std::string bytes = read_file(out);
      if (bytes == "the old file") {
        ++old_seen;
      } else if (test::decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
        ++new_seen;
      } else {
        ++partial;
      }
    }
  });
  // The whole 3840 by 1080 desktop replaces the old file.
  const auto result = capture({"--region", "0,0,3840,1080", "--allow-desktop", "--out", out.string()});
  // done is set only after the capture has exited; join then makes sure the counters are read only
  // after the watcher has stopped.
  done.store(true);
  watcher.join();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(partial, 0u);
  // The old file being seen at least once shows the watcher was reading before the replacement.
  EXPECT_GT(old_seen, 0u);
  const auto picture = test::decode_image_file(out);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 3840u);
  EXPECT_EQ(picture->height, 1080u);
  // The .vexlo-tmp name must be gone, and the picture must be the only entry left in dir.
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".vexlo-tmp"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

}  // namespace
}  // namespace vexlo
