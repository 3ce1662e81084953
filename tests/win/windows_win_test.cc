// The Windows desktop's window list and window operations, on windows that
// the test opens with win_test_window. Under Wine the DWM queries fail, so
// the frame comes from GetWindowRect: the rectangle the window was created
// with.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/platform.h"
#include "support/process.h"
#include "support/test_window.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TestWindow;

// Returns the first entry of the parsed "windows" array whose title is exactly the given one, or
// nullptr if there is none. The pointer points into listing, so it is only valid while that json
// is alive.
const json* find_window(const json& listing, const std::string& title) {
  for (const json& window : listing["windows"]) {
    if (window["title"] == title) return &window;
  }
  return nullptr;
}

// Looks up id among the platform's windows by comparing hwnd. A failed listing is recorded as a
// non-fatal test failure and returns nullopt, the same as a window that is not found, so callers
// must ASSERT on the optional.
std::optional<WindowInfo> find(Platform& platform, NativeWindow id) {
  auto windows = platform.windows();
  EXPECT_TRUE(windows.ok()) << windows.error().message;
  if (!windows.ok()) return std::nullopt;
  for (const WindowInfo& w : *windows) {
    if (w.hwnd == id) return w;
  }
  return std::nullopt;
}

TEST(WindowsCommandWin, ListsAWindowWithItsTitleAndGeometry) {
  const std::string title = "Wïndow ✓ \"one\"";
  // The JSON must report this geometry back exactly, because under Wine the frame is the rectangle
  // the window was created with.
  auto shown = TestWindow::open({"--title", title, "--x", "200", "--y", "150", "--width", "400", "--height", "300"});
  auto minimized = TestWindow::open({"--title", "Minimized one", "--minimized"});
  // A title made only of spaces; the loop further down expects the listing to leave it out.
  auto blank = TestWindow::open({"--title", "   "});
  ASSERT_TRUE(shown && minimized && blank);

  const auto result = test::run_process(test::cli_path(), {"windows", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const json listing = json::parse(result.out, nullptr, false);
  ASSERT_FALSE(listing.is_discarded()) << result.out;
  ASSERT_FALSE(listing["monitors"].empty());
  EXPECT_EQ(listing["monitors"][0]["primary"], true);

  const json* w = find_window(listing, title);
  ASSERT_NE(w, nullptr) << result.out;
  EXPECT_EQ(*w, (json{{"title", title},
                      {"process", "win_test_window.exe"},
                      {"pid", shown->pid()},
                      {"x", 200},
                      {"y", 150},
                      {"width", 400},
                      {"height", 300},
                      {"minimized", false},
                      {"monitor", 0}}));
  const json* m = find_window(listing, "Minimized one");
  ASSERT_NE(m, nullptr) << result.out;
  EXPECT_EQ((*m)["minimized"], true);
  // A minimized window reports a null position and a null monitor, but its pid and minimized flag
  // are still there.
  EXPECT_EQ((*m)["x"], nullptr);
  EXPECT_EQ((*m)["monitor"], nullptr);
  EXPECT_EQ((*m)["pid"], minimized->pid());
  for (const json& window : listing["windows"]) EXPECT_NE(window["title"], "   ");

  const auto text = test::run_process(test::cli_path(), {"windows"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The text form puts the title in quotes with its inner quotes backslash-escaped, then process
  // and pid in brackets, then size, position and monitor, separated by two spaces.
  EXPECT_NE(text.out.find("\"Wïndow ✓ \\\"one\\\"\"  [win_test_window.exe pid " + std::to_string(shown->pid()) +
                          "]  400x300 at 200,150  monitor 0\n"),
            std::string::npos)
      << text.out;
}

TEST(WindowsPlatformWin, RestoreMinimizeAndIsWindow) {
  auto platform = make_platform();
  auto window = TestWindow::open({"--title", "Restore me", "--x", "300", "--y", "200", "--minimized"});
  ASSERT_TRUE(window);
  auto listed = find(*platform, window->id());
  ASSERT_TRUE(listed && listed->minimized);
  EXPECT_TRUE(platform->is_window(*listed));

  // restore reports a result, so a failure stops the test; the result of minimize below is never
  // checked.
  const auto restored = platform->restore(*listed);
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  auto shown = find(*platform, window->id());
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->minimized);
  // The window was opened with only --x and --y, so the size in this rectangle comes from
  // win_test_window's own defaults.
  EXPECT_EQ(shown->rect, (Rect{300, 200, 320, 240}));

  platform->minimize(*shown);
  auto hidden = find(*platform, window->id());
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->minimized);

  window->close();
  bool gone = false;
  // Polls up to 200 times with 25 ms between tries, about 5 s at most, until the saved handle no
  // longer names a window.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !platform->is_window(*listed);
    if (!gone) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(gone);
  platform->minimize(*listed);  // a handle that names no window: nothing fails
}

}  // namespace
}  // namespace vexlo
