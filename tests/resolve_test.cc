// Target resolution on a scripted desktop: every refusal with its message
// and code, and what each kind of target resolves to.
#include "automation/resolve.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace vexlo {
namespace {

// A minimized window gets neither a rect nor a monitor; every visible one shares the same rect on
// monitor 0.
WindowInfo window(std::string title, std::optional<std::string> process, std::optional<uint32_t> pid, NativeWindow hwnd,
                  bool minimized = false) {
  WindowInfo w;
  w.title = std::move(title);
  w.process = std::move(process);
  w.pid = pid;
  w.hwnd = hwnd;
  w.minimized = minimized;
  if (!minimized) {
    w.rect = Rect{10, 10, 300, 200};
    w.monitor = 0;
  }
  return w;
}

struct ResolveFixture : ::testing::Test {
  ResolveFixture() {
    // LEFT covers 0..1920 by 0..1080 and RIGHT covers 1920..3200 by 0..1024, so the bounding
    // desktop is 0,0,3200,1080 and a 56-pixel gap lies below RIGHT.
    desktop.monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}, {1, "RIGHT", 1920, 0, 1280, 1024, false}};
    // Includes two "Untitled" windows, one with no known process; a minimized "Mini"; two "Twice"
    // windows, one of them minimized; and a window with neither process nor pid.
    desktop.window_list = {
        window("Untitled", "notepad.exe", 4012, 1),
        window("Untitled", std::nullopt, 5120, 2),
        window("Editor", "Code.exe", 77, 3),
        window("Mini", "app.exe", 9, 4, true),
        window("Twice", "a.exe", 10, 5, true),
        window("Twice", "b.exe", 11, 6),
        window("Nameless", std::nullopt, std::nullopt, 7),
    };
  }
  // By default neither desktop capture nor restoring is allowed, so each case turns on only what
  // it needs.
  CliResult<CaptureTarget> resolve(TargetSpec target, bool allow_desktop = false, bool restore = false) {
    return resolve_target(desktop, target, allow_desktop, restore);
  }
  test::FakePlatform desktop;
};

TargetSpec window_spec(std::string title, std::optional<std::string> process = std::nullopt) {
  return TargetSpec{TargetSpec::Window{std::move(title), std::move(process)}};
}
TargetSpec monitor_spec(uint64_t index) { return TargetSpec{TargetSpec::Monitor{index}}; }
TargetSpec region_spec(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  return TargetSpec{TargetSpec::Region{Rect{x, y, width, height}}};
}

// Refusals use exit code 2, except a single minimized match without --restore, which uses 3. For
// example, 1000 + 100 passes the desktop's 1080 height, and 100 + 4294967295 overflows 32 bits,
// yet both are refused as outside rather than wrapping. A process filter of "" never matches a
// window whose process is unknown. The minimized "Twice" still counts as a match when --restore is
// given, so the title is ambiguous.
TEST_F(ResolveFixture, Refusals) {
  const struct {
    const char* name;
    TargetSpec target;
    bool allow_desktop;
    bool restore;
    std::string message;
    int32_t code;
  } cases[] = {
      {"monitor without permission", monitor_spec(0), false, false,
       "a monitor or region capture shows the whole desktop, so it needs --allow-desktop", 2},
      {"region without permission", region_spec(0, 0, 10, 10), false, true,
       "a monitor or region capture shows the whole desktop, so it needs --allow-desktop", 2},
      {"monitor past the last", monitor_spec(2), true, false,
       "there is no monitor 2; this desktop has 2 (numbered from 0)", 2},
      {"region below the shorter monitor's bounds", region_spec(1920, 1000, 100, 100), true, false,
       "the region 1920,1000,100,100 is not inside the desktop 0,0,3200,1080", 2},
      {"region left of the desktop", region_spec(-1, 0, 10, 10), true, false,
       "the region -1,0,10,10 is not inside the desktop 0,0,3200,1080", 2},
      {"region whose right edge passes 32 bits", region_spec(100, 0, 4294967295u, 10), true, false,
       "the region 100,0,4294967295,10 is not inside the desktop 0,0,3200,1080", 2},
      {"no window with the title", window_spec("Nothing"), false, false,
       "no window is titled \"Nothing\"; `vexlo windows` lists them", 2},
      {"title differs in case", window_spec("untitled"), false, false,
       "no window is titled \"untitled\"; `vexlo windows` lists them", 2},
      {"title differs by a trailing space", window_spec("Editor "), false, false,
       "no window is titled \"Editor \"; `vexlo windows` lists them", 2},
      {"process named as typed", window_spec("Untitled", "NOTEPAD2"), false, false,
       "no window is titled \"Untitled\" in NOTEPAD2; `vexlo windows` lists them", 2},
      {"an unknown process never matches", window_spec("Nameless", ""), false, false,
       "no window is titled \"Nameless\" in ; `vexlo windows` lists them", 2},
      {"one minimized match without --restore", window_spec("Mini", " APP.exe"), false, false,
       "\"Mini\" in  APP.exe is minimized; --restore shows it without taking focus, captures it and minimizes it "
       "again",
       3},
      {"several matches, one of unknown process", window_spec("Untitled"), false, false,
       "2 windows are titled \"Untitled\" (notepad.exe pid 4012, ? pid 5120); add --process or make the title "
       "unique",
       2},
      {"several matches, one minimized, with --restore", window_spec("Twice"), false, true,
       "2 windows are titled \"Twice\" (a.exe pid 10, b.exe pid 11); add --process or make the title unique", 2},
  };
  for (const auto& c : cases) {
    const auto result = resolve(c.target, c.allow_desktop, c.restore);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), CliError(c.message, c.code)) << c.name;
  }
}

// Without --allow-desktop, a monitor or region target is refused before the platform is asked for
// anything.
TEST_F(ResolveFixture, PermissionIsCheckedBeforeAnyDesktopCall) {
  EXPECT_FALSE(resolve(region_spec(0, 0, 10, 10)).ok());
  EXPECT_FALSE(resolve(monitor_spec(0)).ok());
  EXPECT_TRUE(desktop.calls().empty());
}

// Errors from listing windows or monitors come back exactly as the platform produced them, with
// their context and code.
TEST_F(ResolveFixture, ListFailuresAreReturnedUnchanged) {
  const CliError broken("EnumWindows failed: access denied", kExitFailed);
  desktop.failures["windows"] = broken;
  desktop.failures["monitors"] = CliError(Error("no monitors").context("the grabber"));
  EXPECT_EQ(resolve(window_spec("Editor")).error(), broken);
  EXPECT_EQ(resolve(monitor_spec(0), true).error(), CliError("the grabber: no monitors", kExitFailed));
  EXPECT_EQ(resolve(region_spec(0, 0, 1, 1), true).error(), CliError("the grabber: no monitors", kExitFailed));
}

// With no monitors, asking for a monitor is a refusal, but a region cannot be checked at all and
// fails with kExitFailed.
TEST_F(ResolveFixture, EmptyDesktop) {
  desktop.monitor_list.clear();
  EXPECT_EQ(resolve(monitor_spec(0), true).error(),
            CliError("there is no monitor 0; this desktop has 0 (numbered from 0)", kExitRefused));
  EXPECT_EQ(resolve(region_spec(0, 0, 1, 1), true).error(), CliError("no monitors reported", kExitFailed));
}

TEST_F(ResolveFixture, MonitorResolvesToACopyOfTheListEntry) {
  const auto result = resolve(monitor_spec(1), true);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, CaptureTarget{CaptureTarget::Monitor{desktop.monitor_list[1]}});
  // Resolving a monitor needs only the monitor list.
  EXPECT_EQ(desktop.calls(), std::vector<std::string>{"monitors"});
}

// Worked cases: 1900,0,100,100 has 20 px on LEFT and 80 px on RIGHT, so it resolves to 1. The
// whole desktop overlaps LEFT by 1920x1080 and RIGHT by only 1280x1024, so it resolves to 0. A
// region lying entirely in the gap below RIGHT resolves to no monitor.
TEST_F(ResolveFixture, RegionKeepsItsRectangleAndGetsTheMonitorHoldingMostOfIt) {
  const struct {
    Rect rect;
    std::optional<uint64_t> monitor;
  } cases[] = {
      {{1900, 0, 100, 100}, 1},
      {{0, 0, 3200, 1080}, 0},
      {{2000, 1030, 100, 50}, std::nullopt},  // inside the bounds, in the gap below the right monitor
  };
  for (const auto& c : cases) {
    const auto result = resolve(TargetSpec{TargetSpec::Region{c.rect}}, true);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, (CaptureTarget{CaptureTarget::Region{c.monitor, c.rect}}));
  }
}

// Process filters are compared after normalizing both sides, so "b" matches b.exe and padded,
// mixed-case Notepad.EXE matches notepad.exe. A lone minimized match resolves when restore is
// allowed.
TEST_F(ResolveFixture, WindowMatches) {
  const struct {
    TargetSpec target;
    bool restore;
    NativeWindow hwnd;
  } cases[] = {
      {window_spec("Editor"), false, 3},
      {window_spec("Untitled", "NOTEPAD"), false, 1},
      {window_spec("Untitled", "  Notepad.EXE "), false, 1},
      {window_spec("Mini"), true, 4},
      {window_spec("Twice", "b"), false, 6},
  };
  for (const auto& c : cases) {
    const auto result = resolve(c.target, false, c.restore);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const auto* found = std::get_if<CaptureTarget::Window>(&result->value);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->window.hwnd, c.hwnd);
  }
}

// Trimming removes Unicode spaces such as U+3000 and U+00A0 as well as ASCII ones, and lowercasing
// leaves the non-ASCII Ä as it is. Only one trailing ".exe" is dropped, so ".exe" becomes empty
// while "exe" stays.
TEST(NormalizeProcessName, TrimsLowersAndDropsOneExe) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"notepad", "notepad"}, {"  Notepad.EXE\t", "notepad"}, {"notepad.exe.exe", "notepad.exe"}, {".exe", ""},
      {"exe", "exe"},         {"\u3000App.Exe\u00A0", "app"}, {"\u00C4PP.EXE", "\u00C4pp"},       {"a b.exe", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_process_name(c.in), c.out) << c.in;
}

TEST(DescribeWindow, QuotesTheTitleAndNamesTheProcessAsGiven) {
  // Quotes inside the title are not escaped.
  EXPECT_EQ(describe_window("a \"b\"", std::nullopt), "\"a \"b\"\"");
  EXPECT_EQ(describe_window("Untitled", "NOTEPAD"), "\"Untitled\" in NOTEPAD");
  // The process is shown as given, even when it is empty.
  EXPECT_EQ(describe_window("Untitled", ""), "\"Untitled\" in ");
}

TEST(ListWindowCandidates, UnknownValuesAreQuestionMarks) {
  // A missing process or pid prints as "?", while a pid of 0 prints as 0.
  EXPECT_EQ(list_window_candidates({window("a", "x.exe", 1, 1), window("a", std::nullopt, std::nullopt, 2),
                                    window("a", std::nullopt, 0, 3)}),
            (std::vector<std::string>{"x.exe pid 1", "? pid ?", "? pid 0"}));
}

}  // namespace
}  // namespace vexlo
