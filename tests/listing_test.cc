// The windows command's listing, in text and JSON, on a scripted desktop.
#include "automation/listing.h"

#include <gtest/gtest.h>

#include "automation/commands.h"
#include "json_text.h"
#include "support/fake_platform.h"

namespace vexlo {
namespace {

// A desktop of two monitors and three windows, each window lacking different details.
struct ListingFixture : ::testing::Test {
  ListingFixture() {
    // The second monitor lies left of and above the primary one, so negative coordinates appear in
    // both listings.
    desktop->monitor_list = {{0, "\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true},
                             {1, "RIGHT", -1280, -24, 1280, 1024, false}};
    WindowInfo quoted;
    // The title holds quotes, which are escaped, and a UTF-8 check mark, which is written as its
    // bytes.
    quoted.title = "Say \"hi\" \xE2\x9C\x93";
    quoted.process = "notepad.exe";
    quoted.pid = 4012;
    quoted.hwnd = 1;
    quoted.rect = Rect{-10, 20, 640, 480};
    quoted.monitor = 0;
    // The minimized window has no rectangle or monitor; text shows "minimized" and JSON shows
    // nulls.
    WindowInfo minimized;
    minimized.title = "  Mini";
    minimized.process = "app.exe";
    minimized.pid = 9;
    minimized.hwnd = 2;
    minimized.minimized = true;
    // This window has no process, pid or monitor, and its title ends in a backslash that is
    // doubled when written.
    WindowInfo unknown;
    unknown.title = "Nowhere\\";
    unknown.hwnd = 3;
    unknown.rect = Rect{5000, 5000, 10, 10};
    desktop->window_list = {quoted, minimized, unknown};
  }
  // Runs the windows command against the fake desktop, writing to out and err and returning the
  // exit code.
  int32_t run(bool json) { return run_command(CliCommand{CliCommand::Windows{json}}, desktop, out, err); }
  std::shared_ptr<test::FakePlatform> desktop = std::make_shared<test::FakePlatform>();
  StringWriter out, err;
};

TEST_F(ListingFixture, TextListsWindowsThenMonitors) {
  EXPECT_EQ(run(false), 0);
  EXPECT_EQ(out.text(),
            "\"Say \\\"hi\\\" \xE2\x9C\x93\"  [notepad.exe pid 4012]  640x480 at -10,20  monitor 0\n"
            "\"  Mini\"  [app.exe pid 9]  minimized\n"
            "\"Nowhere\\\\\"  [? pid null]  10x10 at 5000,5000  monitor null\n"
            "monitor 0: 1920x1080 at 0,0 (primary)  \\\\.\\DISPLAY1\n"
            "monitor 1: 1280x1024 at -1280,-24  RIGHT\n");
  EXPECT_EQ(err.text(), "");
  // The platform is asked for monitors before windows, though the text lists windows first.
  EXPECT_EQ(desktop->calls(), (std::vector<std::string>{"monitors", "windows"}));
}

TEST_F(ListingFixture, JsonPutsMonitorsFirstWithSortedKeysAndNulls) {
  EXPECT_EQ(run(true), 0);
  EXPECT_EQ(out.text(),
            R"({"monitors":[)"
            R"({"height":1080,"index":0,"name":"\\\\.\\DISPLAY1","primary":true,"width":1920,"x":0,"y":0},)"
            R"({"height":1024,"index":1,"name":"RIGHT","primary":false,"width":1280,"x":-1280,"y":-24}],)"
            R"("windows":[)"
            R"({"height":480,"minimized":false,"monitor":0,"pid":4012,"process":"notepad.exe",)"
            "\"title\":\"Say \\\"hi\\\" \xE2\x9C\x93\",\"width\":640,\"x\":-10,\"y\":20},"
            R"({"height":null,"minimized":true,"monitor":null,"pid":9,"process":"app.exe","title":"  Mini",)"
            R"("width":null,"x":null,"y":null},)"
            R"({"height":10,"minimized":false,"monitor":null,"pid":null,"process":null,"title":"Nowhere\\",)"
            R"("width":10,"x":5000,"y":5000}]})"
            "\n");
  EXPECT_EQ(err.text(), "");
}

TEST_F(ListingFixture, EmptyDesktopListsNothing) {
  desktop->monitor_list.clear();
  desktop->window_list.clear();
  EXPECT_EQ(run(false), 0);
  EXPECT_EQ(out.text(), "");
  // The text run wrote nothing, so out holds only the JSON line.
  EXPECT_EQ(run(true), 0);
  EXPECT_EQ(out.text(), "{\"monitors\":[],\"windows\":[]}\n");
}

TEST_F(ListingFixture, PlatformFailuresAreReportedAsTheirJoinedChain) {
  // Each platform operation fails in turn while the other succeeds.
  for (const char* operation : {"monitors", "windows"}) {
    desktop->failures.clear();
    // The context comes first when the chain is joined: "EnumWindows failed: access denied".
    desktop->failures[operation] = CliError(Error("access denied").context("EnumWindows failed"));
    StringWriter failed_out, failed_err;
    // Exit code 1 and nothing on standard output, even when the monitors were read before the
    // windows failed.
    EXPECT_EQ(run_command(CliCommand{CliCommand::Windows{true}}, desktop, failed_out, failed_err), 1) << operation;
    EXPECT_EQ(failed_out.text(), "") << operation;
    EXPECT_EQ(failed_err.text(), "vexlo: EnumWindows failed: access denied\n") << operation;
  }
}

TEST(WindowJson, InvalidTextIsWrittenWithReplacementCharacters) {
  WindowInfo window;
  // 0xFF alone is not valid UTF-8 and is written as U+FFFD.
  window.title = "bad \xFF byte";
  window.minimized = true;
  EXPECT_EQ(compact_json(window_json(window)),
            "{\"height\":null,\"minimized\":true,\"monitor\":null,\"pid\":null,\"process\":null,"
            "\"title\":\"bad \xEF\xBF\xBD byte\",\"width\":null,\"x\":null,\"y\":null}");
}

TEST(WindowJson, ControlCharactersAreEscaped) {
  WindowInfo window;
  window.title = "a\tb\x01";
  EXPECT_EQ(window_json(window)["title"].dump(), "\"a\\tb\\u0001\"");
}

}  // namespace
}  // namespace vexlo
