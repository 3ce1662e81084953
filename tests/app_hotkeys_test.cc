// The four global shortcuts: registration from the settings, the bindings
// the settings page sees, and what a press does.
#include "app/hotkeys.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/capture.h"
#include "support/app_harness.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture shared by the hotkey tests. Each test starts with a running app whose desktop has a
// single monitor. Nothing is registered until a test calls apply_hotkeys.
class Hotkeys : public ::testing::Test {
 protected:
  // The monitor is added before start(), so the app starts with a desktop it can freeze when a
  // capture press opens the overlay.
  Hotkeys() {
    h.desktop->add_monitor(0, 0, 40, 30, 9, 9, 9);
    h.start();
  }

  // Returns the log lines from index start onward. start is clamped to the current size, so a
  // start past the end gives an empty vector rather than an iterator beyond end(). For example,
  // with 3 lines, start 5 gives {}.
  std::vector<std::string> lines_from(size_t start) const {
    const auto lines = h.log_lines();
    return {lines.begin() + static_cast<long>(std::min(start, lines.size())), lines.end()};
  }

  test::AppHarness h{"hotkeys"};
};

// Builds a binding that registered with no error. The fields are mode, accelerator, ok and error,
// in the order the JSON test below shows.
HotkeyBinding ok(const char* mode, const char* accelerator) { return {mode, accelerator, true, std::nullopt}; }

// The bindings always come back in the order region, full, screen, record. That order is also the
// order of registration.
TEST_F(Hotkeys, TheDefaultsRegisterAndEachPressActsForItsMode) {
  const Config settings = h.test_settings();  // the default shortcuts
  const auto bindings = apply_hotkeys(*h.app, settings);
  EXPECT_EQ(bindings, (std::vector<HotkeyBinding>{ok("region", "PrintScreen"), ok("full", "Shift+PrintScreen"),
                                                  ok("screen", "Ctrl+PrintScreen"),
                                                  ok("record", "Ctrl+Shift+PrintScreen")}));
  EXPECT_EQ(h.shell.registered_shortcuts(), (std::vector<std::string>{"PrintScreen", "Shift+PrintScreen",
                                                                      "Ctrl+PrintScreen", "Ctrl+Shift+PrintScreen"}));
  // A successful apply logs exactly one line. Registering each shortcut adds nothing to the log.
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{"INFO vexlo_lib::hotkeys applying hotkeys"});
  {
    // The stored bindings live in shared state behind their own mutex. They are read under that
    // lock, as any other thread would have to.
    std::lock_guard lock(h.app->state.hotkey_bindings.mutex);
    EXPECT_EQ(h.app->state.hotkey_bindings.value, bindings);
  }
  // One apply broadcasts exactly one bindings event, with target "*" (every page). Its payload is
  // the same JSON that bindings_json makes.
  const auto events = h.shell.events("vexlo://bindings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload, bindings_json(bindings));

  // The pressed texts are spelled differently from the registered ones ("shift+printscreen",
  // "Control + PrintScreen") and still reach their mode. So a press is matched by key combination,
  // not by exact text.
  const std::pair<const char*, const char*> presses[] = {
      {"PrintScreen", "INFO vexlo_lib capture requested: Region"},
      {"shift+printscreen", "INFO vexlo_lib capture requested: Full"},
      {"Control + PrintScreen", "INFO vexlo_lib capture requested: Screen"},
      {"Ctrl+Shift+PrintScreen", "INFO vexlo_lib record requested"},
  };
  for (const auto& [keys, line] : presses) {
    // The log size is taken before each press, so only the lines this press caused are checked.
    const size_t before = h.log_lines().size();
    h.shell.press(keys);
    ASSERT_TRUE(h.wait_idle());
    // A capture press opens the overlay. It is closed here so that the next press does not find a
    // capture still in flight.
    hide_overlay(*h.app);
    const auto lines = lines_from(before);
    ASSERT_FALSE(lines.empty()) << keys;
    EXPECT_EQ(lines[0], line);
  }
}

TEST_F(Hotkeys, SettingsAreTrimmedAndBlankOnesRegisterNothing) {
  Config settings = h.test_settings();
  // Surrounding spaces and tabs are trimmed, so "  F5\t " becomes "F5". A text that is only
  // whitespace trims to "", just like the empty one.
  settings.hotkey_region = "  F5\t ";
  settings.hotkey_full = "   ";
  settings.hotkey_screen = "";
  const auto bindings = apply_hotkeys(*h.app, settings);
  EXPECT_EQ(bindings, (std::vector<HotkeyBinding>{ok("region", "F5"), ok("full", ""), ok("screen", ""),
                                                  ok("record", "Ctrl+Shift+PrintScreen")}));
  // Blank bindings are reported ok with an empty accelerator, but nothing is registered for them.
  // Only the two real shortcuts reach the shell.
  EXPECT_EQ(h.shell.registered_shortcuts(), (std::vector<std::string>{"F5", "Ctrl+Shift+PrintScreen"}));
  EXPECT_EQ(bindings_json(bindings)[1], json({{"mode", "full"}, {"accelerator", ""}, {"ok", true}, {"error", nullptr}}));
}

TEST_F(Hotkeys, ARefusedTextIsReportedAndTheOthersStillRegister) {
  Config settings = h.test_settings();
  settings.hotkey_region = "Ctrl+Banana";
  // The expected error is taken from parse_accelerator itself, so the test holds whatever the
  // parser's wording is.
  const std::string parser_error = parse_accelerator("Ctrl+Banana").error().message();
  const auto bindings = apply_hotkeys(*h.app, settings);
  ASSERT_EQ(bindings.size(), 4u);
  EXPECT_EQ(bindings[0], (HotkeyBinding{"region", "Ctrl+Banana", false, parser_error}));
  EXPECT_TRUE(bindings[1].ok && bindings[2].ok && bindings[3].ok);
  // A refused text does not stop the loop: the three remaining modes still register.
  EXPECT_EQ(h.shell.registered_shortcuts().size(), 3u);
  EXPECT_EQ(h.log_lines(),
            (std::vector<std::string>{"INFO vexlo_lib::hotkeys applying hotkeys",
                                      "WARN vexlo_lib::hotkeys hotkey Ctrl+Banana for region did not register: " +
                                          parser_error}));
}

TEST_F(Hotkeys, TwoModesOnOneShortcutTheEarlierWins) {
  Config settings = h.test_settings();
  // "F8" and "f8" are one shortcut. Screen (index 2) registers before record (index 3), so record
  // is the one refused.
  settings.hotkey_screen = "F8";
  settings.hotkey_record = "f8";
  // use() puts these settings in force. A press is compared with the settings in force (see
  // APressIsComparedWithTheSettingsInForce), so without this call F8 would map to neither mode.
  h.use(settings);
  const auto bindings = apply_hotkeys(*h.app, settings);
  EXPECT_TRUE(bindings[2].ok);
  EXPECT_FALSE(bindings[3].ok);
  EXPECT_EQ(bindings[3].error, "the shortcut F8 is already registered");
  const size_t before = h.log_lines().size();
  h.shell.press("F8");
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_from(before).at(0), "INFO vexlo_lib capture requested: Screen");
}

// No apply_hotkeys call is made here, so not even "applying hotkeys" is logged. Any log line would
// have to come from a release or an unmatched press.
TEST_F(Hotkeys, ReleasesAndUnknownShortcutsDoNothing) {
  h.shell.release("PrintScreen");
  h.shell.release("Ctrl+Shift+PrintScreen");
  h.shell.press("F12");
  h.shell.press("Alt+PrintScreen");
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{});
  EXPECT_FALSE(h.app->state.capture_busy.load());
}

TEST_F(Hotkeys, APressIsComparedWithTheSettingsInForce) {
  Config settings = h.test_settings();
  apply_hotkeys(*h.app, settings);
  // Only the settings object changes here. The registered shortcut is still PrintScreen.
  settings.hotkey_region = "F3";  // changed since registration
  h.use(settings);
  h.shell.press("PrintScreen");
  // The registered PrintScreen press now finds no mode in the settings in force, so nothing is
  // added to the log.
  EXPECT_EQ(h.log_lines().size(), 1u);  // only "applying hotkeys"
  h.shell.press("F3");
  ASSERT_TRUE(h.wait_idle());
  // lines_from(1) skips the "applying hotkeys" line.
  EXPECT_EQ(lines_from(1).at(0), "INFO vexlo_lib capture requested: Region");
}

// Each apply first drops every shortcut (two unregister_all calls in total) and then registers
// again. So the second apply finds its shortcuts free, returns the same list, and leaves four
// registrations rather than eight.
TEST_F(Hotkeys, ApplyingTwiceGivesTheSameList) {
  const Config settings = h.test_settings();
  const auto first = apply_hotkeys(*h.app, settings);
  const auto second = apply_hotkeys(*h.app, settings);
  EXPECT_EQ(first, second);
  for (const HotkeyBinding& binding : second) EXPECT_TRUE(binding.ok) << binding.mode;
  EXPECT_EQ(h.shell.count("unregister_all_shortcuts"), 2u);
  EXPECT_EQ(h.shell.registered_shortcuts().size(), 4u);
}

TEST_F(Hotkeys, AFailedDropIsLoggedAndLeftoversAreRefused) {
  const Config settings = h.test_settings();
  apply_hotkeys(*h.app, settings);
  // From here on the drop fails. The first apply's four registrations therefore remain, and each
  // re-registration is refused with "already registered".
  h.shell.fail_on("unregister_all_shortcuts", "XUngrabKey failed");
  const auto bindings = apply_hotkeys(*h.app, settings);
  for (const HotkeyBinding& binding : bindings) {
    EXPECT_FALSE(binding.ok);
    EXPECT_EQ(binding.error, "the shortcut " + binding.accelerator + " is already registered");
  }
  EXPECT_TRUE(h.logged("WARN vexlo_lib::hotkeys could not drop the previous hotkeys: XUngrabKey failed"));
}

TEST_F(Hotkeys, RegistrationGoesThroughTheMainThread) {
  // Registration is run through run_on_main. When that call fails, each binding carries its error
  // and register_shortcut is never reached.
  h.shell.fail_on("run_on_main", "the event loop has ended");
  const auto bindings = apply_hotkeys(*h.app, h.test_settings());
  for (const HotkeyBinding& binding : bindings) EXPECT_EQ(binding.error, "the event loop has ended");
  EXPECT_EQ(h.shell.count("register_shortcut"), 0u);

  // Failures are cleared so run_on_main works again. The next fail_on then targets only the
  // register call for Shift+PrintScreen.
  h.shell.clear_failures();
  h.shell.fail_on("register_shortcut Shift+PrintScreen", "BadAccess");
  const auto refused = apply_hotkeys(*h.app, h.test_settings());
  // Only "full" (index 1) is refused. The shell's own error text becomes the binding's error and
  // also appears in the warning.
  EXPECT_EQ(refused[1], (HotkeyBinding{"full", "Shift+PrintScreen", false, "BadAccess"}));
  EXPECT_TRUE(h.logged("WARN vexlo_lib::hotkeys hotkey Shift+PrintScreen for full did not register: BadAccess"));
}

// While the settings page reads a shortcut, none of the program's
// shortcuts is held, so the typed combination reaches the page; a save made
// meanwhile is checked, and in force once the page gives the shortcuts back.
TEST_F(Hotkeys, WhileAFieldWaitsTheShortcutsAreLetGoAndComeBackAsSaved) {
  apply_hotkeys(*h.app, h.test_settings());
  const size_t start = h.log_lines().size();
  EXPECT_EQ(h.shell.invoke("suspend_hotkeys").value, nullptr);
  EXPECT_TRUE(h.shell.registered_shortcuts().empty());
  EXPECT_EQ(h.shell.invoke("suspend_hotkeys").value, nullptr);  // once is enough
  // The second suspend adds no log line and no drop, even though it also returns null.
  EXPECT_EQ(lines_from(start),
            std::vector<std::string>{"INFO vexlo_lib::hotkeys suspending hotkeys while a shortcut is typed"});
  EXPECT_EQ(h.shell.count("unregister_all_shortcuts"), 2u);  // the first apply's and the suspension's

  // A press the system queued before the shortcuts were let go does nothing.
  h.shell.press("Shift+PrintScreen");
  ASSERT_TRUE(h.wait_idle());
  // A press while suspended starts no capture, so capture_busy stays false.
  EXPECT_FALSE(h.app->state.capture_busy.load());

  // The page stores the combination of another row; the save answers
  // whether each shortcut is free, and holds none of them.
  Config moved = h.test_settings();
  moved.hotkey_region = "Shift+PrintScreen";
  moved.hotkey_full = "Super+F5";
  // The save tries each shortcut in turn to report whether it is free. A refusal there (here
  // Ctrl+PrintScreen) comes back in the answer and does not fail the save.
  h.shell.fail_on("register_shortcut Ctrl+PrintScreen", "BadAccess");
  const CommandAnswer saved = h.shell.invoke("save_config", {{"cfg", moved.to_json()}});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value, bindings_json({ok("region", "Shift+PrintScreen"), ok("full", "Super+F5"),
                                        {"screen", "Ctrl+PrintScreen", false, "BadAccess"},
                                        ok("record", "Ctrl+Shift+PrintScreen")}));
  // The trial registrations do not stay, since the app is still suspended.
  EXPECT_TRUE(h.shell.registered_shortcuts().empty());
  // Failures are cleared so that resume can register all four shortcuts.
  h.shell.clear_failures();

  const size_t resumed_at = h.log_lines().size();
  const size_t events_before = h.shell.events("vexlo://bindings").size();
  // Resume applies the settings saved while suspended, not the ones in force at suspension. It
  // logs "resuming", then "applying", and emits one fresh bindings event in which screen is now
  // ok.
  EXPECT_EQ(h.shell.invoke("resume_hotkeys").value, nullptr);
  EXPECT_EQ(h.shell.registered_shortcuts(), (std::vector<std::string>{"Shift+PrintScreen", "Super+F5",
                                                                      "Ctrl+PrintScreen", "Ctrl+Shift+PrintScreen"}));
  EXPECT_EQ(lines_from(resumed_at), (std::vector<std::string>{"INFO vexlo_lib::hotkeys resuming hotkeys",
                                                              "INFO vexlo_lib::hotkeys applying hotkeys"}));
  const auto events = h.shell.events("vexlo://bindings");
  ASSERT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(events.back().payload[2]["ok"], true);
  EXPECT_EQ(h.shell.invoke("resume_hotkeys").value, nullptr);  // nothing more to give back
  // The second resume added nothing, so there are still exactly the two lines logged since
  // resumed_at.
  EXPECT_EQ(h.log_lines().size(), resumed_at + 2);

  h.shell.press("Shift+PrintScreen");
  ASSERT_TRUE(h.wait_idle());
  // After resume, Shift+PrintScreen belongs to region under the saved settings.
  EXPECT_TRUE(h.logged("INFO vexlo_lib capture requested: Region"));
}

// A page that cannot give the shortcuts back (its window hidden or closed,
// the page reloaded or gone) does not leave the program without them.
TEST_F(Hotkeys, TheShortcutsComeBackWhenTheSettingsPageIsNoLongerShown) {
  // Each entry ends the settings page's display in a different way. hide()'s result is discarded
  // with (void) because only the side effect matters here.
  const std::pair<const char*, std::function<void(test::FakeShell&)>> ways[] = {
      {"hidden by the program", [](test::FakeShell& shell) { (void)shell.window("settings")->hide(); }},
      {"closed with the frame or the page gone", [](test::FakeShell& shell) { shell.page_hidden("settings"); }},
  };
  for (const auto& [way, leave] : ways) {
    // Each pass applies and suspends again, so both ways start from the same suspended state with
    // four shortcuts.
    apply_hotkeys(*h.app, h.test_settings());
    h.shell.invoke("suspend_hotkeys");
    ASSERT_TRUE(h.shell.registered_shortcuts().empty()) << way;
    // The overlay coming and going is no reason.
    (void)h.shell.window("overlay")->hide();
    h.shell.page_hidden("overlay");
    EXPECT_TRUE(h.shell.registered_shortcuts().empty()) << way;
    leave(h.shell);
    // Leaving the page brings all four back and clears the suspended flag.
    EXPECT_EQ(h.shell.registered_shortcuts().size(), 4u) << way;
    EXPECT_FALSE(h.app->state.hotkeys_suspended.load()) << way;
  }
  // Not suspended, a hidden page changes nothing.
  const size_t drops = h.shell.count("unregister_all_shortcuts");
  h.shell.page_hidden("settings");
  // With no suspension in force, a hidden settings page triggers no drop.
  EXPECT_EQ(h.shell.count("unregister_all_shortcuts"), drops);
}

// dump() output is compared as a string, so the key order is fixed as mode, accelerator, ok,
// error. A nullopt error is written as null.
TEST(HotkeyBindingJson, KeysInDeclarationOrder) {
  EXPECT_EQ(HotkeyBinding({"region", "F1", false, "taken"}).to_json().dump(),
            R"({"mode":"region","accelerator":"F1","ok":false,"error":"taken"})");
  EXPECT_EQ(HotkeyBinding({"record", "", true, std::nullopt}).to_json().dump(),
            R"({"mode":"record","accelerator":"","ok":true,"error":null})");
}

}  // namespace
}  // namespace vexlo
