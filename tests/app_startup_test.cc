// Start-up of the tray application on the fake shell: what it asks the
// shell to build, the set-up hook's log lines, windows and first-run
// notice, the single instance and a start that fails.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "paths.h"
#include "support/app_harness.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// The window calls, in this order, that bring the settings window forward; the always-on-top pair
// around set_focus is part of what every test expects.
const std::vector<std::string> kShowSettings = {"show settings", "unminimize settings", "set_always_on_top settings true",
                                                "set_focus settings", "set_always_on_top settings false"};

// Each test gets a fresh fixture, so `h` holds no calls, files or failures from another test.
class Startup : public ::testing::Test {
 protected:
  void write_settings(const std::string& text) {
    // std::ofstream does not create missing directories, so the settings file's parent is made
    // first.
    std::filesystem::create_directories(h.services.config_file.parent_path());
    std::ofstream(h.services.config_file) << text;
  }

  // Runs the application; `during` plays the event loop.
  int run(std::vector<std::string> arguments, std::function<void()> during = {}) {
    // The loop lambda captures `during` by reference, which stays valid only while run_app_with is
    // running; an empty `during` makes the loop return at once.
    h.services.arguments = std::move(arguments);
    h.shell.event_loop = [&] {
      if (during) during();
    };
    return run_app_with(h.shell, h.services);
  }

  // The window operations on the settings window, in order.
  std::vector<std::string> settings_window_calls() const {
    std::vector<std::string> out;
    for (const std::string& call : h.shell.calls()) {
      // Emitted events are skipped even when they name the settings window as their target, so
      // only window operations remain.
      if (call.rfind("emit", 0) == 0) continue;
      // Keeps calls that end in " settings", e.g. "show settings"; the size check needs at least
      // one character before the 9-character suffix.
      if (call.size() > 9 && call.compare(call.size() - 9, 9, " settings") == 0) out.push_back(call);
      // Keeps calls with arguments after the label, e.g. "set_always_on_top settings true".
      if (call.find(" settings ") != std::string::npos) out.push_back(call);
    }
    return out;
  }

  test::AppHarness h{"startup"};
};

TEST_F(Startup, TheShellIsAskedForTheProgramsWindowsAndPolicy) {
  ASSERT_EQ(run({"vexlo"}), 0);
  const auto app = h.shell.definition();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->product_name, "Vexlo");
  EXPECT_EQ(app->version, "0.3.0");
  EXPECT_EQ(app->application_id, "com.vexlo.screencap");
  EXPECT_EQ(app->autostart_arguments, std::vector<std::string>{"--autostart"});
  // The origin passed in is appended to img-src, after the fixed "vexlo:" scheme.
  EXPECT_EQ(app->content_security_policy("vexlo://localhost"),
            "default-src 'self'; img-src 'self' data: blob: vexlo: vexlo://localhost; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'");
  // Windows are checked by index: settings must come first and overlay second.
  ASSERT_EQ(app->windows.size(), 2u);
  const WindowDefinition& settings = app->windows[0];
  EXPECT_EQ(settings.label, "settings");
  EXPECT_EQ(settings.page, "index.html");
  EXPECT_EQ(settings.title, "Vexlo");
  EXPECT_EQ(std::pair(settings.width, settings.height), std::pair(620u, 760u));
  EXPECT_EQ(settings.min_size, (std::pair<uint32_t, uint32_t>{520, 560}));
  EXPECT_TRUE(settings.centre && settings.decorations && settings.resizable && settings.maximizable &&
              settings.minimizable && settings.closable && settings.focus && settings.shadow &&
              settings.drag_and_drop);
  EXPECT_FALSE(settings.always_on_top || settings.skip_taskbar || settings.transparent);
  const WindowDefinition& overlay = app->windows[1];
  EXPECT_EQ(overlay.label, "overlay");
  EXPECT_EQ(overlay.page, "overlay.html");
  EXPECT_EQ(overlay.title, "Vexlo selection");
  EXPECT_EQ(std::pair(overlay.width, overlay.height), std::pair(800u, 600u));
  // min_size is optional here, and the overlay leaves it empty.
  EXPECT_FALSE(overlay.min_size);
  EXPECT_FALSE(overlay.centre || overlay.decorations || overlay.resizable || overlay.maximizable ||
               overlay.minimizable || overlay.focus || overlay.shadow || overlay.transparent);
  EXPECT_TRUE(overlay.closable && overlay.always_on_top && overlay.skip_taskbar && overlay.drag_and_drop);
}

TEST_F(Startup, AFirstRunShowsTheSettingsAndSendsTheNoticeLater) {
  // Holding 400ms sleeps keeps the delayed first-run notice from being sent until the test
  // releases them.
  h.sleeper->hold(400ms);
  ASSERT_EQ(run({"vexlo"}), 0);
  // Shown by show_settings, then shown and focused again for the first run.
  std::vector<std::string> expected = kShowSettings;
  expected.push_back("show settings");
  expected.push_back("set_focus settings");
  EXPECT_EQ(settings_window_calls(), expected);
  // Before the sleep is released, no notice may have been sent yet.
  EXPECT_TRUE(h.shell.events("vexlo://first-run").empty());
  // Waits up to 10s until exactly one sleeper is blocked on the 400ms delay, so the release below
  // is not lost.
  ASSERT_TRUE(h.sleeper->wait_until_blocked(400ms, 1, 10s));
  h.sleeper->release(400ms);
  ASSERT_TRUE(h.wait_idle());
  const auto notices = h.shell.events("vexlo://first-run");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].target, "settings");
  EXPECT_EQ(notices[0].payload, true);
  // Nothing wrote the settings file: the next start is a first run again.
  EXPECT_FALSE(std::filesystem::exists(h.services.config_file));
}

TEST_F(Startup, TheSetupHookLogsTheSettingsAndEachShortcut) {
  // The save_dir holds a backslash and quotes to check log escaping, "Banana" is not a valid key,
  // and an empty record shortcut means none.
  write_settings(R"({"save_dir": "C:\\Shots \"x\"", "format": "jpeg", "copy_to_clipboard": false,
                     "hotkey_full": "Ctrl+Banana", "hotkey_record": ""})");
  ASSERT_EQ(run({"vexlo", "--autostart"}), 0);
  // The refusal text comes from parse_accelerator itself, so the expected line follows its
  // wording.
  const std::string refusal = parse_accelerator("Ctrl+Banana").error().message();
  std::vector<std::string> app_lines;
  for (const std::string& line : h.log_lines()) {
    // Only the application's own INFO lines are compared; other log lines are ignored.
    if (line.rfind("INFO vexlo_lib ", 0) == 0) app_lines.push_back(line);
  }
  // ask_where_to_save is absent from the file and logs as true; region and screen fall back to
  // PrintScreen and Ctrl+PrintScreen; one refused shortcut does not stop the others.
  EXPECT_EQ(app_lines, (std::vector<std::string>{
                           "INFO vexlo_lib settings file: " + path_text(h.services.config_file),
                           R"(INFO vexlo_lib loaded: save_dir="C:\\Shots \"x\"" ask_where_to_save=true format=jpeg clipboard=false)",
                           "INFO vexlo_lib hotkey region: PrintScreen -> registered",
                           "INFO vexlo_lib hotkey full: Ctrl+Banana -> REFUSED: " + refusal,
                           "INFO vexlo_lib hotkey screen: Ctrl+PrintScreen -> registered",
                           "INFO vexlo_lib hotkey record: (none) -> registered",
                       }));
  // The settings from the file are in force, and the tray exists.
  EXPECT_EQ(h.shell.invoke("get_config").value["config"]["format"], "jpeg");
  // The tray is built exactly once even though one shortcut was refused.
  EXPECT_EQ(h.shell.count("create_tray vexlo"), 1u);
}

TEST_F(Startup, AnAutostartWithSettingsStaysInTheTray) {
  write_settings("{}");
  ASSERT_EQ(run({"vexlo", "--autostart"}), 0);
  // With a settings file and --autostart, no settings window call is made at all.
  EXPECT_EQ(settings_window_calls(), std::vector<std::string>{});
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.shell.events("vexlo://first-run").empty());
}

// The first capture after start finds the grabber and the overlay's still
// ready for the desktop's size, readied off the main thread with nothing
// shown; a desktop that cannot be grabbed leaves it to the capture to say so.
TEST_F(Startup, TheFirstCaptureIsReadiedAtStartWithNothingShown) {
  struct Case {
    const char* name;
    std::vector<test::FakeGrabberMonitor> monitors;
    std::vector<std::string> prepared;
  };
  // The still covers the union of the monitors: 1920+1280 gives 3200 wide, and the taller monitor
  // gives 1080 high.
  const Case cases[] = {
      {"two monitors side by side", {{0, 0, 1920, 1080, {}}, {1920, 0, 1280, 1024, {}}}, {"prepare_still overlay 3200x1080"}},
      {"one monitor", {{0, 0, 1600, 900, {}}}, {"prepare_still overlay 1600x900"}},
      {"nothing to grab", {}, {}},
  };
  // The counter gives each case's harness its own name.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate harness per case keeps grabber counts and shell calls from carrying over between
    // cases.
    test::AppHarness harness{"startup_prepare_" + std::to_string(++index)};
    for (const auto& m : c.monitors) harness.desktop->add_monitor(m.x, m.y, m.width, m.height, 40, 90, 140);
    std::filesystem::create_directories(harness.services.config_file.parent_path());
    std::ofstream(harness.services.config_file) << "{}";
    // grab_thread starts equal to the main thread, so the check below also fails if make_grabber
    // never ran.
    std::thread::id main_thread = std::this_thread::get_id(), grab_thread = main_thread;
    // The original factory is captured by value, so the wrapper calls it rather than itself.
    harness.services.make_grabber = [&, make = harness.services.make_grabber] {
      grab_thread = std::this_thread::get_id();
      return make();
    };
    harness.services.arguments = {"vexlo", "--autostart"};
    harness.shell.event_loop = [] {};
    ASSERT_EQ(run_app_with(harness.shell, harness.services), 0);
    ASSERT_TRUE(harness.wait_idle());
    EXPECT_EQ(harness.shell.calls_starting("prepare_still"), c.prepared);
    // Exactly one grabber is made, even when there is no monitor to grab.
    EXPECT_EQ(harness.desktop->grabbers_made, 1);
    EXPECT_NE(grab_thread, main_thread);
    // Nothing of the overlay came on screen, and nothing was said.
    std::vector<std::string> overlay_calls;
    for (const std::string& call : harness.shell.calls()) {
      // Any call naming the overlay other than prepare_still would mean the overlay was touched on
      // screen.
      if (call.find(" overlay") != std::string::npos && call.rfind("prepare_still", 0) != 0) overlay_calls.push_back(call);
    }
    EXPECT_EQ(overlay_calls, std::vector<std::string>{});
    for (const std::string& line : harness.log_lines()) {
      // Every line must be INFO: not even a desktop with nothing to grab may log a warning or an
      // error.
      EXPECT_EQ(line.rfind("INFO", 0), 0u) << line;
    }
  }
}

TEST_F(Startup, AnAutostartWithoutSettingsShowsTheSettingsForTheFirstRun) {
  // A repeated --autostart still counts as an autostart.
  ASSERT_EQ(run({"vexlo", "--autostart", "--autostart"}), 0);
  // A first run after an autostart shows and focuses the window, without the rest of the
  // show_settings sequence.
  EXPECT_EQ(settings_window_calls(), (std::vector<std::string>{"show settings", "set_focus settings"}));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.shell.events("vexlo://first-run").size(), 1u);
}

TEST_F(Startup, AnOrdinaryStartWithSettingsShowsTheSettingsOnce) {
  write_settings("{}");
  ASSERT_EQ(run({"vexlo"}), 0);
  // An ordinary start with settings runs the show sequence once, with no first-run extras.
  EXPECT_EQ(settings_window_calls(), kShowSettings);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.shell.events("vexlo://first-run").empty());
}

TEST_F(Startup, WithoutASettingsWindowNothingIsShown) {
  // The fake shell skips building the settings window, and start-up must still succeed with no
  // window calls.
  h.shell.windows_not_created = {"settings"};
  ASSERT_EQ(run({"vexlo"}), 0);
  EXPECT_EQ(settings_window_calls(), std::vector<std::string>{});
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.shell.events("vexlo://first-run").empty());
}

TEST_F(Startup, ATrayThatCannotBeBuiltEndsTheStart) {
  h.shell.fail_on("create_tray", "no status notifier host");
  // Captures stderr so the exact failure text can be compared.
  testing::internal::CaptureStderr();
  const int code = run({"vexlo"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "Vexlo failed to start: no status notifier host\n");
  EXPECT_TRUE(h.logged("ERROR vexlo_lib Vexlo failed to start: no status notifier host"));
  // No shortcut was registered, so a failed tray stops start-up before shortcuts are registered.
  EXPECT_EQ(h.shell.count("register_shortcut"), 0u);
  EXPECT_EQ(settings_window_calls(), std::vector<std::string>{});
}

TEST_F(Startup, ASecondStartHandsOverAndTheFirstShowsItsSettings) {
  h.shell.another_instance = true;
  // Handing over to a running instance still exits with 0 but builds no tray and registers no
  // shortcut.
  EXPECT_EQ(run({"vexlo"}), 0);
  EXPECT_EQ(h.shell.count("create_tray"), 0u);
  EXPECT_EQ(h.shell.count("register_shortcut"), 0u);

  h.shell.another_instance = false;
  write_settings("{}");
  ASSERT_EQ(run({"vexlo", "--autostart"}, [&] {
              // Clearing first leaves only the calls caused by the hand-over to compare.
              h.shell.clear_calls();
              h.shell.second_instance();
              // The running instance shows its settings in full even though it was autostarted.
              EXPECT_EQ(settings_window_calls(), kShowSettings);
            }),
            0);
}

TEST_F(Startup, TheLogStartsOnlyOnceThisIsTheOnlyInstanceAndBeforeAnythingElse) {
  std::vector<std::vector<std::string>> shell_calls_at_log_start;
  // Records the shell calls made up to the moment the log starts.
  h.services.start_log = [&] { shell_calls_at_log_start.push_back(h.shell.calls()); };
  // A second start leaves the running instance's log file alone.
  h.shell.another_instance = true;
  EXPECT_EQ(run({"vexlo"}), 0);
  EXPECT_TRUE(shell_calls_at_log_start.empty());

  h.shell.another_instance = false;
  h.shell.clear_calls();
  write_settings("{}");
  EXPECT_EQ(run({"vexlo", "--autostart"}), 0);
  ASSERT_EQ(shell_calls_at_log_start.size(), 1u);
  // The shell had only been asked to run: no tray, no shortcut, no window yet.
  EXPECT_EQ(shell_calls_at_log_start[0], std::vector<std::string>{"run"});
  EXPECT_EQ(h.shell.count("create_tray"), 1u);
}

// Started from Explorer or the Run key, the program has no standard error:
// a start that fails before it knows it is the only one (its lock failed)
// still leaves its failure in the log file. One that fails later opens the
// log only once.
TEST_F(Startup, AFailedStartLeavesItsFailureInTheLog) {
  // One failure comes before the single-instance lock exists, the other after it.
  const struct {
    const char* failing;
    std::string error;
  } cases[] = {
      {"run", "could not create the single-instance lock: The handle is invalid."},
      {"create_tray", "no status notifier host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    size_t starts = 0;
    size_t lines_at_start = 0;
    // `starts` and `lines_at_start` are declared inside the loop, so the hook refers to this
    // case's counters.
    h.services.start_log = [&] {
      ++starts;
      lines_at_start = h.log_lines().size();
    };
    // `h` is shared by both cases, so the previous case's failure is removed first.
    h.shell.clear_failures();
    h.shell.fail_on(c.failing, c.error);
    testing::internal::CaptureStderr();
    const int code = run({"vexlo"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "Vexlo failed to start: " + c.error + "\n");
    // The log is opened exactly once, whether the failure came before or after the lock.
    EXPECT_EQ(starts, 1u);
    // The failure is logged once the log is open.
    const auto lines = h.log_lines();
    const std::string line = "ERROR vexlo_lib Vexlo failed to start: " + c.error;
    const auto at = std::find(lines.begin(), lines.end(), line);
    ASSERT_NE(at, lines.end());
    // The error line must not come before the lines that existed when the log started; it is
    // written after the log is open.
    EXPECT_GE(static_cast<size_t>(at - lines.begin()), lines_at_start);
  }
  // A second start that handed over leaves the log alone.
  h.shell.clear_failures();
  h.shell.another_instance = true;
  size_t starts = 0;
  h.services.start_log = [&] { ++starts; };
  EXPECT_EQ(run({"vexlo"}), 0);
  // A start that handed over never starts the log.
  EXPECT_EQ(starts, 0u);
}

TEST_F(Startup, QuitFromTheTrayEndsTheLoopWithCodeZero) {
  write_settings("{}");
  // Clicking "quit" inside the loop ends it; both the return value and the requested exit code
  // must be 0.
  const int code = run({"vexlo", "--autostart"}, [&] { h.shell.click_menu("quit"); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(h.shell.exit_requested(), 0);
}

TEST(StartupText, QuotedForTheLog) {
  const std::pair<const char*, const char*> cases[] = {
      {"", R"("")"},
      {R"(C:\Shots)", R"("C:\\Shots")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\nb\tc", R"("a\nb\tc")"},
      {"\x1b", R"("\u{1b}")"},
      {"Bilder/\xC3\xA4", "\"Bilder/\xC3\xA4\""},
  };
  // The input is streamed on failure so the failing case can be seen.
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoted_for_log(text), quoted) << text;
}

}  // namespace
}  // namespace vexlo
