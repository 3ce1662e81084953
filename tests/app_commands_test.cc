// The command table of the pages: every command's arguments, answers and
// failures, on the fake shell and desktop.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/capture.h"
#include "app/startup.h"
#include "app/hotkeys.h"
#include "config_reader.h"
#include "paths.h"
#include "support/app_harness.h"
#include "support/decode.h"
#include "support/pixels.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PageCommands : public ::testing::Test {
 protected:
  PageCommands() {
    // Left half red, right half blue: 100 x 80 in all.
    h.desktop->add_monitor(0, 0, 50, 80, 255, 0, 0);
    h.desktop->add_monitor(50, 0, 50, 80, 0, 0, 255);
    // The monitors are added before start(), so the app sees them from its first grab.
    h.start();
  }

  // Opens the overlay on a frozen frame, as a region capture does.
  void freeze() {
    // Waits for the frame event and for idle; the sleep is not held, so the fallback has shown the
    // overlay by then. The call log is then cleared, so a test sees only its own calls.
    start_capture(h.app, CaptureMode::Region);
    ASSERT_TRUE(h.shell.wait_for_call("emit_to overlay vexlo://frame", 10s));
    ASSERT_TRUE(h.wait_idle());
    h.shell.clear_calls();
  }

  // Empty when no shot.png was written.
  std::optional<RgbaBitmap> saved_shot() const { return test::decode_image_file(h.shots / "shot.png"); }

  test::AppHarness h{"page_commands"};
};

TEST_F(PageCommands, UnknownNamesAreLeftToTheShell) {
  // A missing letter, a different case, a trailing space and an empty name all get the shell's
  // not-found answer, so names must match exactly.
  for (const char* name : {"nope", "get_confi", "GET_CONFIG", "get_config ", ""}) {
    const CommandAnswer answer = h.shell.invoke(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.error, std::string("command ") + name + " not found");
  }
}

TEST_F(PageCommands, EveryNameOfTheTableIsHandled) {
  // Arguments that satisfy every command; none of them may be left to the
  // shell's unknown-command answer.
  const json args = {{"cfg", json::object()}, {"mode", "bogus"}, {"x", 0}, {"y", 0},
                     {"width", 0},            {"height", 0},      {"what", "window"}, {"dir", ""}};
  // pick_save_dir opens a folder dialog and answers only once the dialog does, so the dialog is
  // answered with a cancel.
  for (const std::string_view name : kPageCommands) {
    auto pending = h.shell.invoke_async(std::string(name), args);
    if (name == "pick_save_dir") {
      ASSERT_TRUE(h.shell.answer_folder_picker(std::nullopt));
    }
    const auto answer = pending->wait(10s);
    ASSERT_TRUE(answer) << name;
    EXPECT_NE(answer->error, "command " + std::string(name) + " not found");
    // Every command answers exactly once, even with the bogus mode and the zero-sized rectangle.
    EXPECT_EQ(pending->answer_count(), 1) << name;
  }
}

// A command, the arguments sent to it, and the exact error expected back.
struct ArgumentCase {
  const char* command;
  json args;
  const char* error;
};

TEST_F(PageCommands, ArgumentErrorsNameTheFirstBadKeyAndTheCommand) {
  // Keys are checked in the command's own order and the first bad one is named. For example,
  // {"x":"1","y":"nope"} reports only x, and a missing key and a wrong type give different texts.
  const ArgumentCase cases[] = {
      {"save_config", json::object(), "invalid args `cfg` for command `save_config`: missing required key cfg"},
      {"save_config", {{"cfg", "F1"}},
       "invalid args `cfg` for command `save_config`: expected an object or an array, found a string"},
      {"save_config", {{"cfg", nullptr}},
       "invalid args `cfg` for command `save_config`: expected an object or an array, found null"},
      {"capture_now", {{"modus", "full"}}, "invalid args `mode` for command `capture_now`: missing required key mode"},
      {"capture_now", {{"mode", 1}}, "invalid args `mode` for command `capture_now`: expected a string, found a number"},
      {"overlay_finish", {{"y", 1}, {"width", 1}, {"height", 1}},
       "invalid args `x` for command `overlay_finish`: missing required key x"},
      {"overlay_finish", {{"x", "1"}, {"y", "nope"}},
       "invalid args `x` for command `overlay_finish`: expected a number, found a string"},
      {"overlay_finish", {{"x", 1}, {"y", 1}, {"width", true}, {"height", nullptr}},
       "invalid args `width` for command `overlay_finish`: expected a number, found a boolean"},
      {"overlay_record_region", {{"x", 1}, {"y", 1}, {"width", 2}},
       "invalid args `height` for command `overlay_record_region`: missing required key height"},
      {"overlay_record_region", {{"x", 1}, {"y", json::array()}, {"width", 2}, {"height", 2}},
       "invalid args `y` for command `overlay_record_region`: expected a number, found an array"},
      {"overlay_record_point", {{"x", 1}, {"y", 2}},
       "invalid args `what` for command `overlay_record_point`: missing required key what"},
      {"overlay_record_point", {{"x", 1}, {"what", 3}},
       "invalid args `y` for command `overlay_record_point`: missing required key y"},
      {"overlay_record_point", {{"x", 1}, {"y", 2}, {"what", nullptr}},
       "invalid args `what` for command `overlay_record_point`: expected a string, found null"},
  };
  // The overlay is frozen first, so a command that slipped past its check would hide it or save a
  // shot, and the checks after the loop would see that.
  freeze();
  for (const ArgumentCase& c : cases) {
    const CommandAnswer answer = h.shell.invoke(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error, c.error);
  }
  // Nothing ran: the overlay is still open on its frame, nothing was saved,
  // hidden or registered.
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{});
  EXPECT_TRUE(overlay_origin(*h.app));
  EXPECT_TRUE(h.app->state.capture_busy.load());
  EXPECT_FALSE(std::filesystem::exists(h.services.config_file));
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.png"));
}

TEST_F(PageCommands, ExtraKeysAreIgnored) {
  // An unknown key is ignored; with no frame held, frame_meta answers null.
  const CommandAnswer answer = h.shell.invoke("frame_meta", {{"unexpected", 1}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
}

TEST_F(PageCommands, GetConfigAnswersTheSettingsInForceAndTheFolder) {
  Config settings = h.test_settings();
  settings.dim = 0.7;
  // use() puts these settings in force, and get_config answers exactly them, with the resolved
  // folder and two null problem fields.
  h.use(settings);
  const CommandAnswer answer = h.shell.invoke("get_config");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json({{"config", settings.to_json()},
                                {"resolvedSaveDir", path_text(h.shots)},
                                {"saveDirProblem", nullptr},
                                {"configNotice", nullptr}}));
}

TEST_F(PageCommands, GetConfigReadsTheFileOnceAndNeverAgain) {
  std::filesystem::create_directories(h.services.config_file.parent_path());
  std::ofstream(h.services.config_file) << R"({"dim": 0.25, "save_dir": "far away"})";
  // A fresh App on the same files starts from the defaults until something reads the file.
  auto app = std::make_shared<App>(h.shell, h.services);
  h.shell.install(app_hooks(app));
  EXPECT_EQ(app->state.config(), Config::defaults());  // before anything read the file

  CommandAnswer answer = h.shell.invoke("get_config");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["config"]["dim"], 0.25);
  EXPECT_EQ(answer.value["resolvedSaveDir"], "far away");

  // The file is rewritten after the first read, but the app keeps the values it loaded.
  std::ofstream(h.services.config_file) << R"({"dim": 0.5})";
  answer = h.shell.invoke("get_config");
  EXPECT_EQ(answer.value["config"]["dim"], 0.25);
  // Puts the fixture's own app back on the shell.
  h.shell.install(app_hooks(h.app));
}

// One mistyped value makes every setting its default; the user's file is
// kept beside itself before anything can save over it, and the page is told
// why and where.
TEST_F(PageCommands, AnUnreadableSettingsFileIsKeptBeforeAnySaveAndThePageSaysSo) {
  std::filesystem::create_directories(h.services.config_file.parent_path());
  const std::string text = R"({"dim": "0.5", "save_dir": "mine"})";
  // dim is given as a string, which makes the whole file unreadable, not just that key.
  std::ofstream(h.services.config_file) << text;
  auto app = std::make_shared<App>(h.shell, h.services);
  h.shell.install(app_hooks(app));

  CommandAnswer answer = h.shell.invoke("get_config");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["config"], Config::defaults().to_json());
  // The copy is kept beside the file under the same name with ".unreadable" appended.
  const std::filesystem::path copy = h.services.config_file.parent_path() / "config.json.unreadable";
  ASSERT_TRUE(answer.value["configNotice"].is_string());
  const std::string notice = answer.value["configNotice"];
  // rfind with position 0 returning 0 checks that the notice starts with this text.
  EXPECT_EQ(notice.rfind("Your settings file could not be read (", 0), 0u) << notice;
  EXPECT_NE(notice.find("so Vexlo uses the defaults. The file is kept as " + path_text(copy) + "."), std::string::npos)
      << notice;

  std::ifstream kept(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
  // Saving over the file leaves the kept copy in place.
  ASSERT_TRUE(h.shell.invoke("save_config", {{"cfg", Config::defaults().to_json()}}).ok);
  EXPECT_EQ(Config::load(h.services.config_file), Config::defaults());
  EXPECT_TRUE(std::filesystem::exists(copy));
  h.shell.install(app_hooks(h.app));
}

TEST_F(PageCommands, CheckSaveDirSaysWhenShotsCannotBeWrittenThere) {
  std::ofstream(h.dir / "a-file") << "not a folder";
  // A usable folder gives null and a file gives a message naming it; a non-string argument fails
  // the command.
  EXPECT_EQ(h.shell.invoke("check_save_dir", {{"dir", path_text(h.dir)}}).value, nullptr);
  EXPECT_EQ(h.shell.invoke("check_save_dir", {{"dir", path_text(h.dir / "a-file")}}).value,
            "Shots cannot be saved here: " + path_text(h.dir / "a-file") + " is a file, not a folder.");
  EXPECT_FALSE(h.shell.invoke("check_save_dir", {{"dir", 3}}).ok);
}

TEST_F(PageCommands, SaveConfigWritesStoresRegistersAndAnswersTheBindings) {
  Config wanted = h.test_settings();
  wanted.hotkey_region = "F9";
  // An empty accelerator leaves that mode unbound. It reports ok, but only three shortcuts are
  // registered.
  wanted.hotkey_full = "";
  wanted.dim = 0.3;
  const CommandAnswer answer = h.shell.invoke("save_config", {{"cfg", wanted.to_json()}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(Config::load(h.services.config_file), wanted);
  EXPECT_EQ(h.app->state.config(), wanted);
  EXPECT_EQ(h.shell.registered_shortcuts(),
            (std::vector<std::string>{"F9", "Ctrl+PrintScreen", "Ctrl+Shift+PrintScreen"}));
  // The four bindings come in the order region, full, screen, record.
  const json expected = json::array({
      {{"mode", "region"}, {"accelerator", "F9"}, {"ok", true}, {"error", nullptr}},
      {{"mode", "full"}, {"accelerator", ""}, {"ok", true}, {"error", nullptr}},
      {{"mode", "screen"}, {"accelerator", "Ctrl+PrintScreen"}, {"ok", true}, {"error", nullptr}},
      {{"mode", "record"}, {"accelerator", "Ctrl+Shift+PrintScreen"}, {"ok", true}, {"error", nullptr}},
  });
  // The save's answer, hotkey_status and the single bindings event all carry the same list.
  EXPECT_EQ(answer.value, expected);
  EXPECT_EQ(h.shell.invoke("hotkey_status").value, expected);
  ASSERT_EQ(h.shell.events("vexlo://bindings").size(), 1u);
  EXPECT_EQ(h.shell.events("vexlo://bindings")[0].payload, expected);
}

TEST_F(PageCommands, SaveConfigTakesArraysAndFillsMissingKeysWithDefaults) {
  // An array is read by position: its one element sets hotkey_region, and every other field keeps
  // its Config{} default, not the settings in force.
  CommandAnswer answer = h.shell.invoke("save_config", {{"cfg", json::array({"F1"})}});
  ASSERT_TRUE(answer.ok) << answer.error;
  Config expected;
  expected.hotkey_region = "F1";
  EXPECT_EQ(h.app->state.config(), expected);

  // An unknown key is ignored and missing keys take their defaults; the same values are written to
  // the file.
  answer = h.shell.invoke("save_config", {{"cfg", {{"dim", 0.8}, {"unknown", {1, 2}}}}});
  ASSERT_TRUE(answer.ok) << answer.error;
  expected = Config{};
  expected.dim = 0.8;
  EXPECT_EQ(h.app->state.config(), expected);
  EXPECT_EQ(Config::load(h.services.config_file), expected);
}

TEST_F(PageCommands, SaveConfigRefusesSettingsOfTheWrongTypeThroughTheArgumentError) {
  // A value that its field does not accept fails as an argument error on cfg, before anything is
  // written or stored.
  const CommandAnswer answer = h.shell.invoke("save_config", {{"cfg", {{"jpeg_quality", 256}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error.rfind("invalid args `cfg` for command `save_config`: ", 0), 0u) << answer.error;
  EXPECT_FALSE(std::filesystem::exists(h.services.config_file));
  EXPECT_EQ(h.app->state.config(), h.test_settings());
}

TEST_F(PageCommands, SaveConfigThatCannotWriteChangesNothing) {
  // The settings folder's place is taken by a file.
  std::ofstream(h.services.config_file.parent_path()) << "in the way";
  const Config before = h.app->state.config();
  Config wanted = before;
  wanted.autostart = true;
  wanted.hotkey_region = "F2";
  const CommandAnswer answer = h.shell.invoke("save_config", {{"cfg", wanted.to_json()}});
  // Writing the file comes first and fails, so the settings, the shortcuts and the autostart entry
  // are all left alone.
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.error.empty());
  EXPECT_EQ(h.shell.invoke("get_config").value["config"], before.to_json());
  EXPECT_EQ(h.shell.count("register_shortcut"), 0u);
  EXPECT_EQ(h.shell.count("autostart_exists"), 0u);
  EXPECT_EQ(h.shell.count("create_autostart"), 0u);
}

struct AutostartCase {
  bool wanted;
  bool entry;                  // the entry exists before
  const char* failing;         // a shell operation that fails, or ""
  std::vector<std::string> calls;
  bool entry_after;
  bool warned;
};

// The entry's presence is asked first, and it is created or removed only when it differs from the
// wish. A failed query is taken as absent. A failed change is logged as a warning, yet the save
// still succeeds and stores the wish.
TEST_F(PageCommands, SaveConfigBringsTheAutostartEntryInLine) {
  const AutostartCase cases[] = {
      {true, false, "", {"autostart_exists", "create_autostart"}, true, false},
      {true, true, "", {"autostart_exists"}, true, false},
      {false, true, "", {"autostart_exists", "remove_autostart"}, false, false},
      {false, false, "", {"autostart_exists"}, false, false},
      {true, false, "autostart_exists", {"autostart_exists", "create_autostart"}, true, false},
      {false, true, "autostart_exists", {"autostart_exists"}, true, false},
      {true, false, "create_autostart", {"autostart_exists", "create_autostart"}, false, true},
      {false, true, "remove_autostart", {"autostart_exists", "remove_autostart"}, true, true},
  };
  for (const AutostartCase& c : cases) {
    SCOPED_TRACE(std::string("wanted ") + (c.wanted ? "on" : "off") + ", entry " + (c.entry ? "present" : "absent") +
                 ", failing " + c.failing);
    h.shell.autostart_entry = c.entry;
    h.shell.clear_failures();
    // A case with an empty name fails no operation.
    if (*c.failing) h.shell.fail_on(c.failing, "the session bus is gone");
    h.shell.clear_calls();
    const size_t lines_before = h.log_lines().size();
    Config wanted = h.test_settings();
    wanted.autostart = c.wanted;
    const CommandAnswer answer = h.shell.invoke("save_config", {{"cfg", wanted.to_json()}});
    ASSERT_TRUE(answer.ok);
    // The answer is the four bindings, whatever happened to the autostart entry.
    EXPECT_EQ(answer.value.size(), 4u);
    std::vector<std::string> autostart_calls;
    for (const std::string& call : h.shell.calls()) {
      if (call.find("autostart") != std::string::npos) autostart_calls.push_back(call);
    }
    EXPECT_EQ(autostart_calls, c.calls);
    EXPECT_EQ(h.shell.autostart_entry, c.entry_after);
    const auto lines = h.log_lines();
    const bool warned =
        std::find(lines.begin() + static_cast<long>(lines_before), lines.end(),
                  "WARN vexlo_lib could not change the autostart entry: the session bus is gone") != lines.end();
    EXPECT_EQ(warned, c.warned);
    EXPECT_EQ(h.app->state.config().autostart, c.wanted);
  }
}

TEST_F(PageCommands, HotkeyStatusIsEmptyBeforeTheFirstRegistration) {
  // Before any registration there are no bindings, so the answer is an empty array.
  const CommandAnswer answer = h.shell.invoke("hotkey_status");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json::array());
}

TEST_F(PageCommands, WindowsHoldsPrintScreenAnswersTrueFalseOrNull) {
  // The three answers of the holder check map to JSON true, false and null.
  const std::pair<PrintScreenHolder, json> cases[] = {
      {PrintScreenHolder::Yes, true}, {PrintScreenHolder::No, false}, {PrintScreenHolder::Undetermined, nullptr}};
  for (const auto& [holder, expected] : cases) {
    h.printscreen_holder = holder;
    const CommandAnswer answer = h.shell.invoke("windows_holds_printscreen");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, expected);
  }
}

TEST_F(PageCommands, TakePrintScreenFailureTouchesNoShortcut) {
  // If turning off the system's use of PrintScreen fails, its text is the command's error and no
  // shortcut is touched.
  h.printscreen_turn_off_failure = "could not change the setting: access denied";
  const CommandAnswer answer = h.shell.invoke("take_printscreen");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "could not change the setting: access denied");
  EXPECT_EQ(h.shell.count("unregister_all_shortcuts"), 0u);
  EXPECT_EQ(h.shell.count("register_shortcut"), 0u);
}

TEST_F(PageCommands, TakePrintScreenRegistersOnceWhenEverythingRegisters) {
  // If the first registration succeeds, the key is turned off once, registered once, and no sleep
  // is asked for.
  const CommandAnswer answer = h.shell.invoke("take_printscreen");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(h.printscreen_turn_offs, 1);
  EXPECT_EQ(h.shell.count("unregister_all_shortcuts"), 1u);
  EXPECT_EQ(h.sleeper->requested(), std::vector<std::chrono::milliseconds>{});
  EXPECT_EQ(answer.value.size(), 4u);
}

TEST_F(PageCommands, TakePrintScreenTriesNineTimesHalfASecondApart) {
  // While the key stays taken there are nine attempts, each followed by a bindings event, with
  // eight 500 ms sleeps between them. The command still succeeds: region reports the failure and
  // the others report ok.
  h.shell.fail_on("register_shortcut PrintScreen", "the key is taken");
  const CommandAnswer answer = h.shell.invoke("take_printscreen");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(h.shell.count("unregister_all_shortcuts"), 9u);
  EXPECT_EQ(h.shell.count("emit_all vexlo://bindings"), 9u);
  EXPECT_EQ(h.sleeper->requested(), std::vector<std::chrono::milliseconds>(8, 500ms));
  EXPECT_EQ(answer.value[0], json({{"mode", "region"}, {"accelerator", "PrintScreen"}, {"ok", false},
                                   {"error", "the key is taken"}}));
  EXPECT_EQ(answer.value[1]["ok"], true);
}

TEST_F(PageCommands, TakePrintScreenStopsOnceTheKeyIsFree) {
  h.shell.fail_on("register_shortcut PrintScreen", "the key is taken");
  // The first 500 ms wait is held, the failure is cleared during it, and the second attempt
  // succeeds, so there are two registrations and one sleep.
  h.sleeper->hold(500ms);
  CommandAnswer answer;
  // The command holds the main thread while it waits: play it on another.
  std::thread main_thread([&] { answer = h.shell.invoke("take_printscreen"); });
  ASSERT_TRUE(h.sleeper->wait_until_blocked(500ms, 1, 10s));
  h.shell.clear_failures();
  h.sleeper->release(500ms);
  main_thread.join();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(h.shell.count("unregister_all_shortcuts"), 2u);
  EXPECT_EQ(h.sleeper->requested(), std::vector<std::chrono::milliseconds>{500ms});
  for (const json& binding : answer.value) EXPECT_EQ(binding["ok"], true);
}

TEST_F(PageCommands, PickSaveDirAnswersTheFolderOrNullWhenTheDialogAnswers) {
  auto chosen = h.shell.invoke_async("pick_save_dir");
  // The command does not answer while the dialog is open.
  EXPECT_FALSE(chosen->wait(0ms));  // the dialog is open
  const std::filesystem::path folder = h.dir / "Bilder";
  ASSERT_TRUE(h.shell.answer_folder_picker(folder));
  auto answer = chosen->wait(10s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  // The chosen folder comes back as path text; a cancelled dialog gives null. Neither stores
  // anything.
  EXPECT_EQ(answer->value, path_text(folder));
  EXPECT_EQ(chosen->answer_count(), 1);

  auto cancelled = h.shell.invoke_async("pick_save_dir");
  ASSERT_TRUE(h.shell.answer_folder_picker(std::nullopt));
  answer = cancelled->wait(10s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, nullptr);
  EXPECT_EQ(h.app->state.config(), h.test_settings());  // nothing stored
}

TEST_F(PageCommands, CaptureNowHidesTheSettingsAndAnswersBeforeTheCapture) {
  h.sleeper->hold(220ms);
  // capture_now hides the settings and answers null at once. The capture waits on a 220 ms sleep
  // and logs its request only after that sleep ends.
  const CommandAnswer answer = h.shell.invoke("capture_now", {{"mode", "full"}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(h.shell.calls_starting("hide"), std::vector<std::string>{"hide settings"});
  ASSERT_TRUE(h.sleeper->wait_until_blocked(220ms, 1, 10s));
  EXPECT_FALSE(h.logged("INFO vexlo_lib capture requested: Full"));
  h.sleeper->release(220ms);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.logged("INFO vexlo_lib capture requested: Full"));
  const auto shot = saved_shot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 100u);
}

TEST_F(PageCommands, CaptureNowMapsItsModeExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"full", "Full"}, {"screen", "Screen"}, {"region", "Region"}, {"Full", "Region"}, {"", "Region"}, {"all", "Region"},
  };
  h.shell.remove_window("settings");  // hiding a missing window is not an error
  for (const auto& [mode, log_form] : cases) {
    // Clearing the flag lets each round start, although the region rounds leave it set.
    h.app->state.capture_busy.store(false);
    const size_t before = h.log_lines().size();
    ASSERT_TRUE(h.shell.invoke("capture_now", {{"mode", mode}}).ok);
    ASSERT_TRUE(h.wait_idle());
    const auto lines = h.log_lines();
    ASSERT_GT(lines.size(), before) << mode;
    EXPECT_EQ(lines[before], std::string("INFO vexlo_lib capture requested: ") + log_form) << mode;
  }
}

TEST_F(PageCommands, FrameMetaIsNullWithoutAFrameAndDescribesAHeldOne) {
  // Without a frame the answer is null; with one, it gives four fields.
  EXPECT_EQ(h.shell.invoke("frame_meta", {}, "overlay").value, nullptr);
  freeze();
  const CommandAnswer answer = h.shell.invoke("frame_meta", {}, "overlay");
  EXPECT_EQ(answer.value, json({{"width", 100}, {"height", 80}, {"dim", 0.45}, {"record", false}}));
  // to_json leaves out the monitor key when it is nullopt and writes dim 1.0 as 1.0.
  EXPECT_EQ(FrameMeta({100, 80, 0.45, true, std::nullopt}).to_json().dump(),
            R"({"width":100,"height":80,"dim":0.45,"record":true})");
  EXPECT_EQ(FrameMeta({3, 4, 1.0, false, std::nullopt}).to_json().dump(),
            R"({"width":3,"height":4,"dim":1.0,"record":false})");
}

struct FinishCase {
  json rect;
  std::optional<std::pair<uint32_t, uint32_t>> size;  // none: nothing selected
  test::Px last_pixel;  // the right-most pixel of the top row
};

TEST_F(PageCommands, OverlayFinishRoundsHalvesAwayFromZeroAndCrops) {
  const test::Px red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  // Edges are rounded half away from zero, then clipped to the 100x80 frame. 44.5 becomes 45,
  // giving 45 to 50 and ending on blue; 43.5 becomes 44, ending at 49 on red. -2.5 becomes -3 with
  // a right edge of 1, which leaves one column. -10 with 30 clips to 20x20. A width of 1e300
  // clamps and clips to 10x10. x 100, width 0 and width 0.4 all leave no area.
  const FinishCase cases[] = {
      {{{"x", -10}, {"y", -10}, {"width", 30}, {"height", 30}}, std::pair{20u, 20u}, red},
      {{{"x", 44.5}, {"y", 2.5}, {"width", 6}, {"height", 1}}, std::pair{6u, 1u}, blue},   // 45..50
      {{{"x", 43.5}, {"y", 0}, {"width", 6}, {"height", 1}}, std::pair{6u, 1u}, red},      // 44..49
      {{{"x", -2.5}, {"y", 0}, {"width", 4}, {"height", 2}}, std::pair{1u, 2u}, red},      // -3..0
      {{{"x", 90}, {"y", 70}, {"width", 1e300}, {"height", 1e300}}, std::pair{10u, 10u}, blue},
      {{{"x", 100}, {"y", 0}, {"width", 10}, {"height", 10}}, std::nullopt, red},
      {{{"x", 10}, {"y", 10}, {"width", 0}, {"height", 10}}, std::nullopt, red},
      {{{"x", 10}, {"y", 10}, {"width", 0.4}, {"height", 10}}, std::nullopt, red},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.rect.dump());
    // Each case freezes a fresh frame, with the previous shot removed, so a missing file means
    // this case saved nothing.
    std::filesystem::remove(h.shots / "shot.png");
    freeze();
    const size_t lines_before = h.log_lines().size();
    const CommandAnswer answer = h.shell.invoke("overlay_finish", c.rect, "overlay");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    // Closed in every case.
    EXPECT_EQ(h.shell.calls_starting("hide"), std::vector<std::string>{"hide overlay"});
    EXPECT_FALSE(h.app->state.capture_busy.load());
    EXPECT_FALSE(overlay_origin(*h.app));
    const auto shot = saved_shot();
    if (!c.size) {
      EXPECT_FALSE(shot);
      const auto lines = h.log_lines();
      ASSERT_GT(lines.size(), lines_before);
      EXPECT_EQ(lines[lines_before], "INFO vexlo_lib nothing selected: selection had no area");
      continue;
    }
    ASSERT_TRUE(shot);
    EXPECT_EQ(std::pair(shot->width, shot->height), *c.size);
    EXPECT_EQ(test::pixel(*shot, shot->width - 1, 0), c.last_pixel);
  }
}

TEST_F(PageCommands, OverlayFinishWithoutAFrameStillClosesAndLogsNothing) {
  // Setting the flag by hand, with no frame, checks that finishing still clears it.
  h.app->state.capture_busy.store(true);
  const CommandAnswer answer =
      h.shell.invoke("overlay_finish", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}, "overlay");
  ASSERT_TRUE(answer.ok);
  EXPECT_FALSE(h.app->state.capture_busy.load());
  EXPECT_EQ(h.shell.calls_starting("hide"), std::vector<std::string>{"hide overlay"});
  // With no frame it neither logs nor saves, but still hides the overlay.
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{});
  EXPECT_FALSE(saved_shot());
}

TEST_F(PageCommands, OverlayTakeAllDeliversTheWholeFrame) {
  freeze();
  ASSERT_TRUE(h.shell.invoke("overlay_take_all", {}, "overlay").ok);
  EXPECT_FALSE(h.app->state.capture_busy.load());
  const auto shot = saved_shot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 100u);
  EXPECT_EQ(shot->height, 80u);
  ASSERT_EQ(h.shell.clipboard_images().size(), 1u);
  // The whole 100x80 frame goes to the file and to the clipboard as the same picture.
  EXPECT_EQ(h.shell.clipboard_images()[0], *shot);

  std::filesystem::remove(h.shots / "shot.png");
  // The first take ended the capture, so this one has no frame: it answers ok and saves nothing.
  ASSERT_TRUE(h.shell.invoke("overlay_take_all", {}, "overlay").ok);  // no frame now
  EXPECT_FALSE(saved_shot());
}

TEST_F(PageCommands, OverlayCancelClosesAndDropsTheFrame) {
  freeze();
  ASSERT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
  EXPECT_EQ(h.shell.calls_starting("hide"), std::vector<std::string>{"hide overlay"});
  EXPECT_FALSE(h.app->state.capture_busy.load());
  // The frame is gone, so the scheme answers 404, and nothing was saved.
  EXPECT_EQ(h.shell.request_scheme("vexlo://localhost/frame?t=1").status, 404);
  EXPECT_FALSE(saved_shot());
}

TEST_F(PageCommands, ShowSettingsCmdBringsTheSettingsForward) {
  ASSERT_TRUE(h.shell.invoke("show_settings_cmd").ok);
  // The window is pinned on top before it takes focus and unpinned only after.
  EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{"show settings", "unminimize settings",
                                                       "set_always_on_top settings true", "set_focus settings",
                                                       "set_always_on_top settings false"}));
}

TEST(PageNumbers, RoundHalfAwayFromZeroAndSaturate) {
  // Halves round away from zero (2.5 gives 3, -0.5 gives -1). Values beyond a type's range clamp
  // to its limits, and round_to_u32 turns negative values into 0.
  EXPECT_EQ(round_to_i64(10.5), 11);
  EXPECT_EQ(round_to_i64(2.5), 3);
  EXPECT_EQ(round_to_i64(-2.5), -3);
  EXPECT_EQ(round_to_i64(1e300), INT64_MAX);
  EXPECT_EQ(round_to_i64(-1e300), INT64_MIN);
  EXPECT_EQ(round_to_i32(3e9), INT32_MAX);
  EXPECT_EQ(round_to_i32(-3e9), INT32_MIN);
  EXPECT_EQ(round_to_i32(-0.5), -1);
  EXPECT_EQ(round_to_u32(-7), 0u);
  EXPECT_EQ(round_to_u32(1.4), 1u);
  EXPECT_EQ(round_to_u32(1.5), 2u);
  EXPECT_EQ(round_to_u32(5e9), UINT32_MAX);
}

}  // namespace
}  // namespace vexlo
