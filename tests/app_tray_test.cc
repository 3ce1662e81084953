// The tray icon and its menu: what is built, what each item and click does,
// and the texts while a recording runs.
#include "app/tray.h"

#include <gtest/gtest.h>

#include "app/capture.h"
#include "support/app_harness.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// Each test starts with one monitor on the scripted desktop and a started harness, and builds the
// tray itself when it needs one.
class Tray : public ::testing::Test {
 protected:
  Tray() {
    h.desktop->add_monitor(0, 0, 40, 30, 9, 9, 9);
    h.start();
  }
  test::AppHarness h{"tray"};
};

// These are the shell calls made each time the settings window is shown: it is shown and
// unminimized, then made topmost, focused and made non-topmost again, so it comes to the front
// without staying on top.
const std::vector<std::string> kShowSettings = {"show settings", "unminimize settings", "set_always_on_top settings true",
                                                "set_focus settings", "set_always_on_top settings false"};

TEST_F(Tray, TheMenuAndIconAreBuiltAsTheUserSeesThem) {
  h.shell.window_icon = test::solid_bitmap(32, 32, 1, 2, 3);
  ASSERT_TRUE(build_tray(h.app));
  const auto spec = h.shell.tray_spec();
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->id, "vexlo");
  EXPECT_EQ(spec->tooltip, "Vexlo \xE2\x80\x94 PrintScreen to capture");
  EXPECT_FALSE(spec->menu_on_left_click);
  // The tray uses the same bitmap that the shell holds as the window icon.
  EXPECT_EQ(spec->icon, h.shell.window_icon);
  std::vector<std::pair<std::string, std::string>> menu;
  // Entries are flattened to (id, text) pairs; a separator appears as an empty id with empty text.
  for (const TrayMenuEntry& entry : spec->menu) menu.emplace_back(entry.id, entry.text);
  EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>>{
                      {"region", "Capture region\tPrintScreen"},
                      {"full", "Capture all screens"},
                      {"screen", "Capture this screen"},
                      {"", ""},
                      {"record", "Record\xE2\x80\xA6"},
                      {"", ""},
                      {"settings", "Settings\xE2\x80\xA6"},
                      {"", ""},
                      {"quit", "Quit Vexlo"},
                  }));
  // build_tray stores the record item under this mutex, and refresh_tray later changes that item's
  // text, so the mutex is held while the item is read.
  std::lock_guard lock(h.app->state.tray_record_item.mutex);
  ASSERT_TRUE(h.app->state.tray_record_item.value);
  EXPECT_EQ(h.app->state.tray_record_item.value->id, "record");
}

TEST_F(Tray, WithoutAWindowIconTheTrayHasNone) {
  ASSERT_TRUE(build_tray(h.app));
  EXPECT_FALSE(h.shell.tray_spec()->icon);
}

TEST_F(Tray, TheRegionHintIgnoresTheConfiguredShortcut) {
  Config settings = h.test_settings();
  settings.hotkey_region = "F7";
  h.use(settings);
  ASSERT_TRUE(build_tray(h.app));
  // The hint stays PrintScreen even though hotkey_region is set to F7.
  EXPECT_EQ(h.shell.item_text("region"), "Capture region\tPrintScreen");
}

TEST_F(Tray, AFailedIconFailsTheBuildWithTheShellsError) {
  h.shell.fail_on("create_tray", "no status notifier host");
  auto built = build_tray(h.app);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "no status notifier host");
}

TEST_F(Tray, EachItemDoesItsJob) {
  ASSERT_TRUE(build_tray(h.app));
  const std::pair<const char*, const char*> captures[] = {
      {"region", "INFO vexlo_lib capture requested: Region"},
      {"full", "INFO vexlo_lib capture requested: Full"},
      {"screen", "INFO vexlo_lib capture requested: Screen"},
      {"record", "INFO vexlo_lib record requested"},
  };
  // For each click, the test waits until the harness is idle and calls hide_overlay before the
  // next item, then checks the first new log line.
  for (const auto& [id, line] : captures) {
    const size_t before = h.log_lines().size();
    h.shell.click_menu(id);
    ASSERT_TRUE(h.wait_idle());
    hide_overlay(*h.app);
    ASSERT_GT(h.log_lines().size(), before) << id;
    EXPECT_EQ(h.log_lines()[before], line);
  }
  h.shell.clear_calls();
  h.shell.click_menu("settings");
  EXPECT_EQ(h.shell.calls(), kShowSettings);

  h.shell.clear_calls();
  const size_t lines = h.log_lines().size();
  // Ids that only nearly match a real one (different case, a trailing space, empty, separator) do
  // nothing: no shell call and no log line, so matching is exact.
  for (const char* other : {"Region", "quit ", "", "separator"}) h.shell.click_menu(other);
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{});
  EXPECT_EQ(h.log_lines().size(), lines);

  // Quit makes exactly one shell call, an exit request with code 0.
  h.shell.click_menu("quit");
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"request_exit 0"});
  EXPECT_EQ(h.shell.exit_requested(), 0);
}

TEST_F(Tray, OnlyTheReleaseOfALeftClickShowsTheSettings) {
  ASSERT_TRUE(build_tray(h.app));
  h.shell.clear_calls();
  h.shell.left_click();
  EXPECT_EQ(h.shell.calls(), kShowSettings);

  h.shell.clear_calls();
  using Kind = TrayIconEvent::Kind;
  // Every event here is something other than the release of a left click: a press, another button,
  // a double click, or hover events. None of them may cause a shell call.
  const TrayIconEvent nothing[] = {
      {Kind::Click, MouseButton::Left, ButtonState::Down},   {Kind::Click, MouseButton::Right, ButtonState::Down},
      {Kind::Click, MouseButton::Right, ButtonState::Up},    {Kind::Click, MouseButton::Middle, ButtonState::Up},
      {Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, {Kind::Enter, MouseButton::Left, ButtonState::Up},
      {Kind::Move, MouseButton::Left, ButtonState::Up},      {Kind::Leave, MouseButton::Left, ButtonState::Up},
  };
  for (const TrayIconEvent& event : nothing) h.shell.icon_event(event);
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{});
}

TEST_F(Tray, TheTooltipFollowsTheRecordShortcutAsStored) {
  // The record shortcut is placed in the text exactly as stored, spaces included. An empty
  // shortcut switches to a hint about stopping from the menu. When not recording, the tooltip
  // ignores the shortcut.
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Shift+PrintScreen", "Vexlo \xE2\x80\x94 recording \xC2\xB7 Ctrl+Shift+PrintScreen to stop"},
      {"", "Vexlo \xE2\x80\x94 recording \xC2\xB7 stop it from this menu"},
      {" ", "Vexlo \xE2\x80\x94 recording \xC2\xB7   to stop"},
      {" F9 ", "Vexlo \xE2\x80\x94 recording \xC2\xB7  F9  to stop"},
  };
  for (const auto& [hotkey, tooltip] : cases) {
    EXPECT_EQ(tray_tooltip(true, hotkey), tooltip);
    EXPECT_EQ(tray_tooltip(false, hotkey), "Vexlo \xE2\x80\x94 PrintScreen to capture");
  }
}

TEST_F(Tray, RefreshSwitchesTheItemAndTheTooltip) {
  ASSERT_TRUE(build_tray(h.app));
  // Refreshing with recording on changes the record item and puts the harness settings' record
  // shortcut into the tooltip. Refreshing with it off restores both texts.
  refresh_tray(*h.app, true);
  EXPECT_EQ(h.shell.item_text("record"), "Stop recording");
  EXPECT_EQ(h.shell.tooltip(), "Vexlo \xE2\x80\x94 recording \xC2\xB7 Ctrl+Shift+PrintScreen to stop");
  refresh_tray(*h.app, false);
  EXPECT_EQ(h.shell.item_text("record"), "Record\xE2\x80\xA6");
  EXPECT_EQ(h.shell.tooltip(), "Vexlo \xE2\x80\x94 PrintScreen to capture");
}

TEST_F(Tray, RefreshIgnoresEveryFailure) {
  // Before build_tray no tray is stored, so the refresh makes no shell call at all.
  refresh_tray(*h.app, true);  // no tray yet: nothing to change
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{});
  ASSERT_TRUE(build_tray(h.app));
  // A failing set_item_text does not stop the tooltip update. The same holds the other way round
  // at the set_tooltip failure below.
  h.shell.fail_on("set_item_text", "gone");
  refresh_tray(*h.app, true);
  EXPECT_EQ(h.shell.tooltip(), "Vexlo \xE2\x80\x94 recording \xC2\xB7 Ctrl+Shift+PrintScreen to stop");
  h.shell.clear_failures();
  h.shell.fail_on("set_tooltip", "gone");
  refresh_tray(*h.app, false);
  EXPECT_EQ(h.shell.item_text("record"), "Record\xE2\x80\xA6");
}

}  // namespace
}  // namespace vexlo
