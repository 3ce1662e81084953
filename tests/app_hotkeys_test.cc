// The four global shortcuts: registration from the settings, the bindings
// the settings page sees, and what a press does.
#include "app/hotkeys.h"

#include <gtest/gtest.h>

#include "app/capture.h"
#include "support/app_harness.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Hotkeys : public ::testing::Test {
 protected:
  Hotkeys() {
    h.desktop->add_monitor(0, 0, 40, 30, 9, 9, 9);
    h.start();
  }

  std::vector<std::string> lines_from(size_t start) const {
    const auto lines = h.log_lines();
    return {lines.begin() + static_cast<long>(std::min(start, lines.size())), lines.end()};
  }

  test::AppHarness h{"hotkeys"};
};

HotkeyBinding ok(const char* mode, const char* accelerator) { return {mode, accelerator, true, std::nullopt}; }

TEST_F(Hotkeys, TheDefaultsRegisterAndEachPressActsForItsMode) {
  const Config settings = h.test_settings();  // the default shortcuts
  const auto bindings = apply_hotkeys(*h.app, settings);
  EXPECT_EQ(bindings, (std::vector<HotkeyBinding>{ok("region", "PrintScreen"), ok("full", "Shift+PrintScreen"),
                                                  ok("screen", "Ctrl+PrintScreen"),
                                                  ok("record", "Ctrl+Shift+PrintScreen")}));
  EXPECT_EQ(h.shell.registered_shortcuts(), (std::vector<std::string>{"PrintScreen", "Shift+PrintScreen",
                                                                      "Ctrl+PrintScreen", "Ctrl+Shift+PrintScreen"}));
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{"INFO vexlo_lib::hotkeys applying hotkeys"});
  {
    std::lock_guard lock(h.app->state.hotkey_bindings.mutex);
    EXPECT_EQ(h.app->state.hotkey_bindings.value, bindings);
  }
  const auto events = h.shell.events("vexlo://bindings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload, bindings_json(bindings));

  const std::pair<const char*, const char*> presses[] = {
      {"PrintScreen", "INFO vexlo_lib capture requested: Region"},
      {"shift+printscreen", "INFO vexlo_lib capture requested: Full"},
      {"Control + PrintScreen", "INFO vexlo_lib capture requested: Screen"},
      {"Ctrl+Shift+PrintScreen", "INFO vexlo_lib record requested"},
  };
  for (const auto& [keys, line] : presses) {
    const size_t before = h.log_lines().size();
    h.shell.press(keys);
    ASSERT_TRUE(h.wait_idle());
    hide_overlay(*h.app);
    const auto lines = lines_from(before);
    ASSERT_FALSE(lines.empty()) << keys;
    EXPECT_EQ(lines[0], line);
  }
}

TEST_F(Hotkeys, SettingsAreTrimmedAndBlankOnesRegisterNothing) {
  Config settings = h.test_settings();
  settings.hotkey_region = "  F5\t ";
  settings.hotkey_full = "   ";
  settings.hotkey_screen = "";
  const auto bindings = apply_hotkeys(*h.app, settings);
  EXPECT_EQ(bindings, (std::vector<HotkeyBinding>{ok("region", "F5"), ok("full", ""), ok("screen", ""),
                                                  ok("record", "Ctrl+Shift+PrintScreen")}));
  EXPECT_EQ(h.shell.registered_shortcuts(), (std::vector<std::string>{"F5", "Ctrl+Shift+PrintScreen"}));
  EXPECT_EQ(bindings_json(bindings)[1], json({{"mode", "full"}, {"accelerator", ""}, {"ok", true}, {"error", nullptr}}));
}

TEST_F(Hotkeys, ARefusedTextIsReportedAndTheOthersStillRegister) {
  Config settings = h.test_settings();
  settings.hotkey_region = "Ctrl+Banana";
  const std::string parser_error = parse_accelerator("Ctrl+Banana").error().message();
  const auto bindings = apply_hotkeys(*h.app, settings);
  ASSERT_EQ(bindings.size(), 4u);
  EXPECT_EQ(bindings[0], (HotkeyBinding{"region", "Ctrl+Banana", false, parser_error}));
  EXPECT_TRUE(bindings[1].ok && bindings[2].ok && bindings[3].ok);
  EXPECT_EQ(h.shell.registered_shortcuts().size(), 3u);
  EXPECT_EQ(h.log_lines(),
            (std::vector<std::string>{"INFO vexlo_lib::hotkeys applying hotkeys",
                                      "WARN vexlo_lib::hotkeys hotkey Ctrl+Banana for region did not register: " +
                                          parser_error}));
}

TEST_F(Hotkeys, TwoModesOnOneShortcutTheEarlierWins) {
  Config settings = h.test_settings();
  settings.hotkey_screen = "F8";
  settings.hotkey_record = "f8";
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
  settings.hotkey_region = "F3";  // changed since registration
  h.use(settings);
  h.shell.press("PrintScreen");
  EXPECT_EQ(h.log_lines().size(), 1u);  // only "applying hotkeys"
  h.shell.press("F3");
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_from(1).at(0), "INFO vexlo_lib capture requested: Region");
}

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
  h.shell.fail_on("unregister_all_shortcuts", "XUngrabKey failed");
  const auto bindings = apply_hotkeys(*h.app, settings);
  for (const HotkeyBinding& binding : bindings) {
    EXPECT_FALSE(binding.ok);
    EXPECT_EQ(binding.error, "the shortcut " + binding.accelerator + " is already registered");
  }
  EXPECT_TRUE(h.logged("WARN vexlo_lib::hotkeys could not drop the previous hotkeys: XUngrabKey failed"));
}

TEST_F(Hotkeys, RegistrationGoesThroughTheMainThread) {
  h.shell.fail_on("run_on_main", "the event loop has ended");
  const auto bindings = apply_hotkeys(*h.app, h.test_settings());
  for (const HotkeyBinding& binding : bindings) EXPECT_EQ(binding.error, "the event loop has ended");
  EXPECT_EQ(h.shell.count("register_shortcut"), 0u);

  h.shell.clear_failures();
  h.shell.fail_on("register_shortcut Shift+PrintScreen", "BadAccess");
  const auto refused = apply_hotkeys(*h.app, h.test_settings());
  EXPECT_EQ(refused[1], (HotkeyBinding{"full", "Shift+PrintScreen", false, "BadAccess"}));
  EXPECT_TRUE(h.logged("WARN vexlo_lib::hotkeys hotkey Shift+PrintScreen for full did not register: BadAccess"));
}

TEST(HotkeyBindingJson, KeysInDeclarationOrder) {
  EXPECT_EQ(HotkeyBinding({"region", "F1", false, "taken"}).to_json().dump(),
            R"({"mode":"region","accelerator":"F1","ok":false,"error":"taken"})");
  EXPECT_EQ(HotkeyBinding({"record", "", true, std::nullopt}).to_json().dump(),
            R"({"mode":"record","accelerator":"","ok":true,"error":null})");
}

}  // namespace
}  // namespace vexlo
