// `vexlo-cli windows` on the test desktop: windows that the test opens, on
// both monitors and minimized, appear with their geometry, monitor, pid
// and process, in JSON and in text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/test_window.h"

// Last: Xlib's macros (None, Status...) would clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vexlo {
namespace {

using nlohmann::json;
using test::TestWindow;

// _NET_FRAME_EXTENTS of a managed window: left, right, top, bottom.
std::vector<long> frame_extents(NativeWindow window) {
  ::Display* d = XOpenDisplay(nullptr);
  // Without a display the vector stays empty, and the caller's check for four values then fails.
  if (!d) return {};
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Xlib hands back 32-bit CARDINAL properties as an array of C long, which is why the data is
  // read through long below.
  XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                     &items, &after, &data);
  std::vector<long> extents;
  // Any other count, such as a window the manager has not framed yet, leaves the result empty.
  if (data && items == 4) extents.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
  if (data) XFree(data);
  XCloseDisplay(d);
  return extents;
}

// The pointer points into listing, so it is valid only while listing lives; nullptr when no window
// has exactly this title.
const json* find_window(const json& listing, const std::string& title) {
  for (const json& window : listing["windows"]) {
    if (window["title"] == title) return &window;
  }
  return nullptr;
}

TEST(WindowsCommand, ListsTheTestWindowsInJsonAndText) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  // The pid suffix keeps the titles apart from windows that other test runs leave on the same
  // display.
  const std::string suffix = " #" + std::to_string(getpid());
  const std::string left_title = "Ünïcode \"quoted\" 窓" + suffix;
  const std::string right_title = "On the right" + suffix;
  const std::string minimized_title = "Minimized" + suffix;
  auto left = TestWindow::open({"--title", left_title, "--x", "120", "--y", "80", "--width", "500", "--height", "300"});
  // x = 3000 lies on the RIGHT monitor, which spans 1920 to 3839.
  auto right = TestWindow::open(
      {"--title", right_title, "--x", "3000", "--y", "700", "--width", "640", "--height", "200", "--color", "00ff00"});
  auto minimized = TestWindow::open({"--title", minimized_title, "--minimized"});
  ASSERT_TRUE(left && right && minimized);
  const auto extents = frame_extents(left->id());
  ASSERT_EQ(extents.size(), 4u);
  // The listing gives the frame, so its size is the client size plus the borders; with extents 1,
  // 1, 24, 1 a 500x300 client lists as 502x325, while x and y stay at the requested 120,80.
  const long extra_width = extents[0] + extents[1], extra_height = extents[2] + extents[3];

  const auto result = test::run_process(test::cli_path(), {"windows", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  // The output must be compact and begin with the monitors key, not only parse.
  EXPECT_EQ(result.out.rfind("{\"monitors\":[", 0), 0u);
  // With exceptions off, bad JSON gives a discarded value instead of throwing, so the assert below
  // can print the output.
  const json listing = json::parse(result.out, nullptr, false);
  ASSERT_FALSE(listing.is_discarded()) << result.out;

  // Compared as json values, so the key order inside each monitor object does not matter.
  EXPECT_EQ(listing["monitors"],
            json::parse(R"([{"height":1080,"index":0,"name":"LEFT","primary":true,"width":1920,"x":0,"y":0},)"
                        R"({"height":1080,"index":1,"name":"RIGHT","primary":false,"width":1920,"x":1920,"y":0}])"));

  const json* l = find_window(listing, left_title);
  ASSERT_NE(l, nullptr) << result.out;
  EXPECT_EQ(*l, (json{{"title", left_title},
                      {"process", "x11_test_window"},
                      {"pid", left->pid()},
                      {"x", 120},
                      {"y", 80},
                      {"width", 500 + extra_width},
                      {"height", 300 + extra_height},
                      {"minimized", false},
                      {"monitor", 0}}));
  const json* r = find_window(listing, right_title);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((*r)["x"], 3000);
  EXPECT_EQ((*r)["y"], 700);
  EXPECT_EQ((*r)["width"], 640 + extra_width);
  EXPECT_EQ((*r)["monitor"], 1);
  const json* m = find_window(listing, minimized_title);
  ASSERT_NE(m, nullptr);
  // A minimized window has no geometry and no monitor: each of those fields is null, not missing.
  EXPECT_EQ(*m, (json{{"title", minimized_title},
                      {"process", "x11_test_window"},
                      {"pid", minimized->pid()},
                      {"x", nullptr},
                      {"y", nullptr},
                      {"width", nullptr},
                      {"height", nullptr},
                      {"minimized", true},
                      {"monitor", nullptr}}));

  const auto text = test::run_process(test::cli_path(), {"windows"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  const std::string pid = std::to_string(left->pid());
  // In the text form the inner quotes are escaped with a backslash, non-ASCII text is kept as it
  // is, and the fields are set apart by two spaces.
  EXPECT_NE(text.out.find("\"Ünïcode \\\"quoted\\\" 窓" + suffix + "\"  [x11_test_window pid " + pid + "]  " +
                          std::to_string(500 + extra_width) + "x" + std::to_string(300 + extra_height) +
                          " at 120,80  monitor 0\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\"" + minimized_title + "\"  [x11_test_window pid " + std::to_string(minimized->pid()) +
                          "]  minimized\n"),
            std::string::npos)
      << text.out;
  const std::string monitors = "monitor 0: 1920x1080 at 0,0 (primary)  LEFT\nmonitor 1: 1920x1080 at 1920,0  RIGHT\n";
  ASSERT_GE(text.out.size(), monitors.size());
  // The monitor block must be the last thing printed, after every window line.
  EXPECT_EQ(text.out.substr(text.out.size() - monitors.size()), monitors) << "monitors come after the windows";
}

// MCP clients start their servers without DISPLAY: the message says so and
// how to give it, for the command line and the server's tools alike.
TEST(WindowsCommand, WithoutDisplayTheMessageSaysHowToGiveIt) {
  const std::string message =
      "could not open the X display: DISPLAY is not set; give the program the desktop's display in its environment, "
      "such as DISPLAY=:0 (an MCP client's configuration takes it under \"env\")";
  test::ProcessOptions no_display;
  // The child gets DISPLAY with an empty value, and the expected message still reads "not set".
  no_display.env = {{"DISPLAY", ""}};
  const auto listed = test::run_process(test::cli_path(), {"windows"}, {}, no_display);
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_EQ(listed.err, "vexlo: " + message + "\n");
  EXPECT_EQ(listed.out, "");

  // The mcp command reads a single JSON-RPC request line from stdin.
  const auto served = test::run_process(
      test::cli_path(), {"mcp"}, R"({"id":1,"method":"tools/call","params":{"name":"list_windows"}})" "\n", no_display);
  // The tool's failure travels inside the result, with isError true, while the server process
  // itself exits 0.
  EXPECT_EQ(served.exit_code, 0);
  // dump() turns the message into a JSON string literal, so its inner quotes appear escaped.
  EXPECT_EQ(served.out, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":)" + json(message).dump() +
                            R"(,"type":"text"}],"isError":true}})" "\n");
}

}  // namespace
}  // namespace vexlo
