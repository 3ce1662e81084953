// `vexlo-cli capture` on the Windows desktop: a monitor through GDI, and a
// window through Windows.Graphics.Capture where the system has it (Wine
// has not: there the capture fails with the message that says so).
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/decode.h"
#include "support/process.h"
#include "support/test_window.h"
#include "win/capabilities_win.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TestWindow;

// Pixels are row-major RGBA, four bytes each, and alpha is dropped. The row index is widened to
// size_t before the multiply.
std::array<uint8_t, 3> rgb_at(const RgbaBitmap& b, uint32_t x, uint32_t y) {
  const uint8_t* p = &b.pixels[(size_t{y} * b.width + x) * 4];
  return {p[0], p[1], p[2]};
}

// Each test gets a fresh folder, removed afterwards. The suffix adds this process's id to window
// titles, so concurrent runs each find their own window.
struct CaptureWin : ::testing::Test {
  std::filesystem::path dir;
  std::string suffix = " #" + std::to_string(GetCurrentProcessId());

  void SetUp() override {
    dir = test::fresh_test_dir("vexlo_capture_win");
  }
  void TearDown() override { test::remove_test_dir(dir); }
};

TEST_F(CaptureWin, MonitorZeroIsTheDisplayWithTheTestWindowOnIt) {
  // The window spans x 200 to 600 and y 150 to 450, so screen pixel (400, 300) is its centre.
  auto window = TestWindow::open({"--title", "Painted" + suffix, "--x", "200", "--y", "150", "--width", "400",
                                  "--height", "300", "--color", "14c81e"});
  ASSERT_TRUE(window);
  const std::filesystem::path out = dir / "monitor.png";
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const std::array<uint8_t, 3> green{0x14, 0xc8, 0x1e};
  std::optional<RgbaBitmap> picture;
  test::ProcessResult result;
  // The window reaches the screen asynchronously.
  for (int attempt = 0; attempt < 20; ++attempt) {
    result = test::run_process(test::cli_path(),
                               {"capture", "--monitor", "0", "--allow-desktop", "--out", out.string(), "--json"});
    // Every attempt must succeed in itself. Only the picture's content is retried: up to 20 tries
    // 250 ms apart, about five seconds.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    picture = test::decode_image_file(out);
    ASSERT_TRUE(picture);
    if (rgb_at(*picture, 400, 300) == green) break;
    std::this_thread::sleep_for(250ms);
  }
  // The last attempt's picture and output are checked whether or not its colour matched.
  EXPECT_EQ(picture->width, static_cast<uint32_t>(width));
  EXPECT_EQ(picture->height, static_cast<uint32_t>(height));
  EXPECT_EQ(rgb_at(*picture, 400, 300), green);  // the middle of the window
  EXPECT_EQ(result.err, "");
  const json report = json::parse(result.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << result.out;
  EXPECT_EQ(report["path"], out.string());
  EXPECT_EQ(report["width"], width);
  EXPECT_EQ(report["height"], height);
  EXPECT_EQ(report["monitor"], 0);
  EXPECT_EQ(report["target"]["kind"], "monitor");
  // The output is first written under this name, which is 10 characters longer. No such file may
  // remain.
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".vexlo-tmp"));
}

TEST_F(CaptureWin, WindowCaptureNeedsWindowsGraphicsCapture) {
  const std::string title = "Captured window" + suffix;
  auto window = TestWindow::open({"--title", title, "--width", "300", "--height", "200", "--color", "3366cc"});
  ASSERT_TRUE(window);
  const std::filesystem::path out = dir / "window.png";
  const auto result = test::run_process(test::cli_path(), {"capture", "--window", title, "--out", out.string()});
  // Where the capture classes cannot be activated, the run must refuse with exit code 1 and this
  // exact message, and leave the folder empty.
  if (!test::capture_classes_registered()) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vexlo: Windows.Graphics.Capture is not available on this system\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    return;
  }
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, out.string() + "\n");
  const auto picture = test::decode_image_file(out);
  ASSERT_TRUE(picture);
  // The captured size depends on the window's frame, so only the centre pixel of whatever was
  // captured is checked.
  EXPECT_EQ(rgb_at(*picture, picture->width / 2, picture->height / 2), (std::array<uint8_t, 3>{0x33, 0x66, 0xcc}));
}

TEST_F(CaptureWin, MissingFolderFailsAndLeavesNothing) {
  const std::filesystem::path out = dir / "missing" / "shot.png";
  const auto result =
      test::run_process(test::cli_path(), {"capture", "--monitor", "0", "--allow-desktop", "--out", out.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // rfind at position 0 checks that the error starts with this prefix. The system's reason that
  // follows may vary.
  EXPECT_EQ(result.err.rfind("vexlo: could not write " + out.string() + ": ", 0), 0u) << result.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A long path: written where the system allows long paths, else refused
// with a message that says so (not the system's "path not found"), before
// anything is written. The file's own limit is 249 characters: its
// temporary twin, written first, is 10 longer.
TEST_F(CaptureWin, APathLongerThanTheSystemAllowsIsWrittenOrRefusedWithTheReason) {
  // A folder that Windows still creates, and names that take the whole
  // path to each length.
  const size_t base = dir.native().size();
  ASSERT_LT(base, 200u) << dir;
  // With the separator, this folder's path is exactly 230 characters. The assertion above keeps
  // the repeat count positive.
  const std::filesystem::path folder = dir / std::wstring(230 - base - 1, L'f');
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  for (const size_t length : {249u, 250u, 255u, 300u}) {
    // The name takes 230 for the folder, 1 for the separator and 4 for ".png": a length of 249
    // gives 14 's' characters.
    const std::filesystem::path out = folder / (std::wstring(length - 230 - 1 - 4, L's') + L".png");
    ASSERT_EQ(out.native().size(), length);
    const auto result = test::run_process(test::cli_path(), {"capture", "--monitor", "0", "--allow-desktop",
                                                             "--out", out.string()});
    // A length of 249 fits everywhere. Longer paths must succeed only where the system supports
    // long paths and has them turned on.
    if (length <= 249 || test::long_paths_for_declaring_programs()) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_TRUE(std::filesystem::exists(out)) << length;
      std::filesystem::remove(out);
      continue;
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vexlo: could not write " + out.string() + ": the path is " + std::to_string(length) +
                              " characters long; Windows allows at most 249 (its temporary file, written first, is "
                              "10 characters longer) while long paths are turned off (LongPathsEnabled)\n");
    // The refusal comes before any file is created, whether temporary or final.
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << length;
  }
}

}  // namespace
}  // namespace vexlo
