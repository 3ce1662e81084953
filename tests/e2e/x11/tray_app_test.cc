// The real tray application on the X desktop, driven as a user drives it:
// global shortcuts and drags through xdotool, the tray menu through a tray
// host on the session's own bus, the settings page through its controls.
// Each test runs in its own HOME, XDG folders and session bus.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "support/decode.h"
#include "support/pixels.h"
#include "support/test_window.h"
#include "support/x11/desktop_session.h"
// After GoogleTest and our headers: Xlib defines None, Bool and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vexlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kXdotool = "/usr/bin/xdotool";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many times `text` occurs in `out`.
size_t occurrences(const std::string& out, const std::string& text) {
  size_t found = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
  return found;
}

// Polls `check` every 50 ms for up to 60 s.
bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 1200; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct TrayApp {
  explicit TrayApp(std::string_view name, bool with_tray_host = true) : session(name) {
    if (with_tray_host) tray = std::make_unique<test::TrayHost>(session);
    save_dir = session.dir() / "shots";
  }
  ~TrayApp() {
    if (app && !app->wait_for(0ms)) {
      app->kill();
      app->wait_for(20s);
    }
  }

  fs::path config_file() const { return session.config_home() / "com.vexlo.screencap" / "config.json"; }
  fs::path log_file() const { return session.state_home() / "com.vexlo.screencap" / "logs" / "vexlo.log"; }

  // A settings file naming the test's save folder, shots saved straight
  // there: no longer a first run.
  void write_settings() {
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << nlohmann::json{{"save_dir", save_dir.string()}, {"ask_where_to_save", false}}.dump();
  }

  // The program's environment. GTK, fontconfig and WebKit keep allocations
  // for the life of the process, which the leak checker would report at
  // every exit.
  test::ProcessOptions options() const {
    auto options = desktop_options();
    options.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    options.env.emplace_back("UBSAN_OPTIONS", test::gui_ubsan_options());
    for (const auto& entry : env) {
      std::erase_if(options.env, [&](const auto& kept) { return kept.first == entry.first; });
      options.env.push_back(entry);
    }
    return options;
  }
  // The session's environment, on the test's own X display when it has one.
  test::ProcessOptions desktop_options() const {
    auto options = session.options();
    if (!display.empty()) options.env.emplace_back("DISPLAY", display);
    return options;
  }

  void start(std::vector<std::string> args = {}) {
    app = test::Child::start(test::gui_path(), args, options());
    if (tray) {
      ASSERT_TRUE(tray->wait_item()) << app->err();
    }
    ASSERT_TRUE(logged("hotkey record: Ctrl+Shift+PrintScreen -> registered")) << app->out() << app->err();
  }

  // Waits until the program's standard output holds `text`.
  bool logged(const std::string& text, std::chrono::milliseconds timeout = 60s) {
    return app->wait_for_out([&](const std::string& out) { return out.find(text) != std::string::npos; }, timeout);
  }

  std::string xdotool(const std::vector<std::string>& args) {
    return test::run_process(kXdotool, args, {}, desktop_options(), 60s).out;
  }
  // Waits until a button press made after a shortcut's key is the
  // overlay's: another client can no longer take the pointer. Until the
  // program has taken the key, the pointer is frozen, and a press made
  // then comes out where the pointer is when it thaws: moves sent before
  // that would turn a drag into a click.
  bool press_taken() {
    Display* x = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!x) return false;
    const bool taken = eventually([&] {
      const int answer = XGrabPointer(x, DefaultRootWindow(x), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                      0, 0, CurrentTime);
      if (answer == GrabSuccess) XUngrabPointer(x, CurrentTime);
      XSync(x, False);
      return answer == AlreadyGrabbed;
    });
    XCloseDisplay(x);
    return taken;
  }
  // The first visible window of that exact name; empty when there is none.
  std::string window_id(const std::string& name) {
    const std::string found = xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"});
    return found.substr(0, found.find('\n'));
  }
  bool visible(const std::string& name) { return !window_id(name).empty(); }
  // Whether the visible window of that name has the keyboard: a key sent
  // before the window manager gives it the focus goes elsewhere.
  bool focused(const std::string& name) {
    const std::string id = window_id(name);
    return !id.empty() && xdotool({"getwindowfocus"}) == id + "\n";
  }
  std::string geometry(const std::string& name) {
    const std::string id = window_id(name);
    return id.empty() ? "" : xdotool({"getwindowgeometry", id});
  }
  std::vector<fs::path> files(const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(save_dir, ec)) {
      if (entry.path().extension() == extension) found.push_back(entry.path());
    }
    return found;
  }

  // What a recording leaves in the save folder besides finished files, and
  // in the runtime folder: twins and stop sockets.
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> found = files(".vexlo-tmp");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(session.dir() / "runtime" / "com.vexlo.screencap", ec)) {
      if (entry.path().filename().string().starts_with("record.")) found.push_back(entry.path());
    }
    return found;
  }

  test::DesktopSession session;
  std::vector<std::pair<std::string, std::string>> env;  // the program's own, over the session's
  std::string display;  // empty: the harness's
  std::unique_ptr<test::TrayHost> tray;
  std::unique_ptr<test::Child> app;
  fs::path save_dir;
};

// Whether the settings window shows the welcome section: its panel is the
// one drawn in the accent's tint (over the dark or the light background).
bool welcome_on_screen(TrayApp& t) {
  const fs::path shot = t.session.dir() / "settings-window.png";
  const auto result = test::run_process(test::cli_path(), {"capture", "--window", "Vexlo", "--process", "vexlo", "--out",
                                                           shot.string()},
                                        {}, t.desktop_options(), 60s);
  const auto picture = result.exit_code == 0 ? test::decode_image_file(shot) : std::nullopt;
  if (!picture) return false;
  constexpr test::Px kTints[] = {{21, 31, 43, 255}, {231, 239, 248, 255}};
  size_t tinted = 0;
  for (uint32_t y = 0; y < picture->height; ++y) {
    for (uint32_t x = 0; x < picture->width; ++x) {
      const test::Px p = test::pixel(*picture, x, y);
      for (const test::Px& tint : kTints) {
        tinted += std::abs(p[0] - tint[0]) <= 2 && std::abs(p[1] - tint[1]) <= 2 && std::abs(p[2] - tint[2]) <= 2;
      }
    }
  }
  return tinted >= 5000;
}

TEST(TrayApp, FirstStartShowsSettingsAndThePageWelcomesTheUser) {
  TrayApp t("tray_app");
  t.start();
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo"); }));
  // The log file holds the start-up lines.
  const std::string log = read_file(t.log_file());
  EXPECT_NE(log.find("][INFO][vexlo_lib] settings file: " + t.config_file().string() + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("][INFO][vexlo_lib] loaded: save_dir=\"\" ask_where_to_save=true format=png clipboard=true\n"),
            std::string::npos)
      << log;
  for (const char* line : {"hotkey region: PrintScreen -> registered", "hotkey full: Shift+PrintScreen -> registered",
                           "hotkey screen: Ctrl+PrintScreen -> registered",
                           "hotkey record: Ctrl+Shift+PrintScreen -> registered"}) {
    EXPECT_NE(log.find(std::string("][INFO][vexlo_lib] ") + line + "\n"), std::string::npos) << line;
  }
  EXPECT_FALSE(fs::exists(t.config_file()));

  // The welcome section, shown on the first-run event, is the second stop
  // of the keyboard: its "Start Vexlo when I sign in" saves through the
  // page and writes the autostart entry.
  ASSERT_TRUE(eventually([&] { return welcome_on_screen(t); })) << t.app->out();
  t.xdotool({"search", "--onlyvisible", "--name", "^Vexlo$", "windowactivate", "--sync"});
  t.xdotool({"key", "--delay", "100", "Tab", "Tab", "Return"});
  ASSERT_TRUE(eventually([&] { return fs::exists(t.config_file()); })) << t.app->out();
  EXPECT_TRUE(eventually([&] {
    const auto saved = nlohmann::json::parse(read_file(t.config_file()), nullptr, false);
    return saved.is_object() && saved.value("autostart", false);
  })) << read_file(t.config_file());
  const auto entry = t.session.config_home() / "autostart" / "vexlo.desktop";
  ASSERT_TRUE(eventually([&] { return fs::exists(entry); }));
  EXPECT_NE(read_file(entry).find("\nExec=" + test::gui_path() + " --autostart\n"), std::string::npos);
  // The keyboard stays where the welcome was: the next Tab reaches the first
  // shortcut field (which then waits for keys), not the top of the page.
  t.xdotool({"key", "Tab"});
  EXPECT_TRUE(t.logged("suspending hotkeys while a shortcut is typed")) << t.app->out();
}

TEST(TrayApp, SecondStartHandsOverAndQuitEndsTheFirst) {
  TrayApp t("tray_app");
  t.write_settings();
  t.start({"--autostart"});
  // An autostart with settings keeps to the tray.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(t.visible("Vexlo"));
  // The running instance's log file, grown to where opening it would begin
  // it anew: the second start must not touch it.
  std::ofstream(t.log_file(), std::ios::binary | std::ios::app)
      << std::string(40000 - std::min<uintmax_t>(fs::file_size(t.log_file()), 40000), 'x');
  const std::string log_before = read_file(t.log_file());
  ASSERT_EQ(log_before.size(), 40000u);
  const auto second = test::run_process(test::gui_path(), {}, {}, t.options(), 60s);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(eventually([&] { return t.visible("Vexlo"); }));
  // (The first instance may have added lines of its own since.)
  EXPECT_EQ(read_file(t.log_file()).substr(0, log_before.size()), log_before);

  auto menu = t.tray->menu();
  std::vector<std::string> labels;
  for (const auto& entry : menu) labels.push_back(entry.value("type", "") == "separator" ? "-" : entry.value("label", ""));
  EXPECT_EQ(labels, (std::vector<std::string>{"Capture region", "Capture all screens", "Capture this screen", "-",
                                              "Record…", "-", "Settings…", "-", "Quit Vexlo"}));
  EXPECT_EQ(t.tray->ask("title"), (nlohmann::json{{"title", "Vexlo — PrintScreen to capture"}}));
  EXPECT_EQ(t.tray->ask("click Quit Vexlo"), (nlohmann::json{{"clicked", "Quit Vexlo"}}));
  EXPECT_EQ(t.app->wait_for(60s), std::optional<int>(0)) << t.app->err();
}

TEST(TrayApp, ShortcutsTakeTheDesktopAndARegion) {
  TrayApp t("tray_app");
  t.write_settings();
  auto window = test::TestWindow::open({"--title", "vexlo colours", "--x", "400", "--y", "300", "--width", "300",
                                        "--height", "200", "--color", "2060a0"});
  ASSERT_TRUE(window);
  t.start({"--autostart"});

  // Shift+PrintScreen: the whole desktop, on the clipboard and in a file.
  t.xdotool({"key", "shift+Print"});
  ASSERT_TRUE(t.logged("saved ")) << t.app->out();
  ASSERT_EQ(t.files(".png").size(), 1u);
  const auto desktop = test::decode_image_file(t.files(".png")[0]);
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->width, 3840u);
  EXPECT_EQ(desktop->height, 1080u);
  EXPECT_TRUE(test::all_of(*desktop, 420, 320, 260, 160, {0x20, 0x60, 0xa0, 0xff}));
  const auto targets = test::run_process("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", "TARGETS"}, {},
                                         t.session.options());
  EXPECT_NE(targets.out.find("image/png\n"), std::string::npos) << targets.out;
  fs::remove(t.files(".png")[0]);

  // PrintScreen: the overlay over both monitors; Escape cancels.
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo selection"); }));
  const std::string geometry = t.geometry("Vexlo selection");
  EXPECT_NE(geometry.find("Position: 0,0"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 3840x1080"), std::string::npos) << geometry;
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); }));
  t.xdotool({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); })) << t.app->out();
  // Shown again, the overlay still takes the keyboard: Escape cancels again.
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); }));
  t.xdotool({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); })) << t.app->out();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(t.files(".png").empty());

  // PrintScreen again, and a drag inside the window: a shot of the dragged
  // size with the window's colour.
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo selection"); }));
  t.xdotool({"mousemove", "--sync", "450", "350", "mousedown", "1", "mousemove", "--sync", "500", "380", "mousemove",
             "--sync", "570", "430", "mouseup", "1"});
  ASSERT_TRUE(eventually([&] { return t.files(".png").size() == 1; })) << t.app->out() << t.app->err();
  ASSERT_TRUE(eventually([&] { return test::decode_image_file(t.files(".png")[0]).has_value(); }));
  const auto region = test::decode_image_file(t.files(".png")[0]);
  EXPECT_EQ(region->width, 120u);
  EXPECT_EQ(region->height, 80u);
  EXPECT_TRUE(test::all_of(*region, {0x20, 0x60, 0xa0, 0xff}));
  EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); }));
  fs::remove(t.files(".png")[0]);

  // A drag begun as soon as the frozen picture shows (the page may not have
  // taken over yet) is taken all the same.
  t.xdotool({"mousemove", "--sync", "10", "10"});
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo frozen desktop") || t.visible("Vexlo selection"); }));
  t.xdotool({"mousemove", "--sync", "430", "340", "mousedown", "1", "mousemove", "--sync", "500", "380", "mousemove",
             "--sync", "540", "410", "mouseup", "1"});
  ASSERT_TRUE(eventually([&] { return t.files(".png").size() == 1; })) << t.app->out() << t.app->err();
  ASSERT_TRUE(eventually([&] { return test::decode_image_file(t.files(".png")[0]).has_value(); }));
  const auto early = test::decode_image_file(t.files(".png")[0]);
  EXPECT_EQ(early->width, 110u);
  EXPECT_EQ(early->height, 70u);
  EXPECT_TRUE(test::all_of(*early, {0x20, 0x60, 0xa0, 0xff}));
  EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection") && !t.visible("Vexlo frozen desktop"); }));
  fs::remove(t.files(".png")[0]);

  // A drag begun 50 ms after the key, before the frozen picture can show,
  // and ended as soon as the press is held, is taken all the same: the
  // pointer is held from the key's press on, and nothing under it gets the
  // drag.
  for (const char* wait : {"0.05", "0.2"}) {
    t.xdotool({"mousemove", "--sync", "430", "340"});
    t.xdotool({"key", "Print", "sleep", wait, "mousedown", "1"});
    ASSERT_TRUE(t.press_taken()) << wait;
    t.xdotool({"mousemove", "500", "380", "mousemove", "540", "410", "mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return t.files(".png").size() == 1; })) << wait << t.app->out() << t.app->err();
    ASSERT_TRUE(eventually([&] { return test::decode_image_file(t.files(".png")[0]).has_value(); }));
    const auto held = test::decode_image_file(t.files(".png")[0]);
    EXPECT_EQ(held->width, 110u) << wait;
    EXPECT_EQ(held->height, 70u) << wait;
    EXPECT_TRUE(test::all_of(*held, {0x20, 0x60, 0xa0, 0xff})) << wait;
    EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection") && !t.visible("Vexlo frozen desktop"); }));
    fs::remove(t.files(".png")[0]);
  }

  // The shortcuts pressed while the overlay is up start nothing, and the
  // overlay stays: a drag afterwards still makes the shot. Each press either
  // reaches the overlay, which holds the keyboard, or reaches the shortcut
  // handler, which logs the request and ignores it.
  const std::string ignored = "a capture is already in flight; ignoring";
  const auto requests = [](const std::string& out) {
    return occurrences(out, "capture requested") + occurrences(out, "record requested");
  };
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); }));
  const size_t ignored_before = occurrences(t.app->out(), ignored);
  const size_t requests_before = requests(t.app->out());
  t.xdotool({"key", "--delay", "100", "Print", "shift+Print", "ctrl+shift+Print"});
  t.xdotool({"mousemove", "--sync", "450", "350", "mousedown", "1", "mousemove", "--sync", "500", "380", "mousemove",
             "--sync", "550", "400", "mouseup", "1"});
  ASSERT_TRUE(eventually([&] { return t.files(".png").size() == 1; })) << t.app->out() << t.app->err();
  ASSERT_TRUE(eventually([&] { return test::decode_image_file(t.files(".png")[0]).has_value(); }));
  const auto after_keys = test::decode_image_file(t.files(".png")[0]);
  EXPECT_EQ(after_keys->width, 100u);
  EXPECT_EQ(after_keys->height, 50u);
  EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); }));
  EXPECT_EQ(requests(t.app->out()) - requests_before, occurrences(t.app->out(), ignored) - ignored_before)
      << t.app->out();
  EXPECT_EQ(t.files(".png").size(), 1u);

  // The focus given to another window while a shortcut is held is a loss of
  // focus all the same: the overlay cancels.
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); }));
  t.xdotool({"keydown", "Print"});
  t.xdotool({"search", "--name", "^vexlo colours$", "windowfocus", "--sync"});
  t.xdotool({"keyup", "Print"});
  EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); })) << t.app->out();
  EXPECT_EQ(t.files(".png").size(), 1u);
  fs::remove(t.files(".png")[0]);

  // Shortcuts typed into the settings page's fields under WebKitGTK: a
  // combination bound to another row is stored for the field instead of
  // taking a shot, and Super is kept.
  const auto shown = test::run_process(test::gui_path(), {}, {}, t.options(), 60s);
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo"); }));
  t.xdotool({"search", "--onlyvisible", "--name", "^Vexlo$", "windowactivate", "--sync"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo"); }));
  const auto stored = [&](const std::string& key, const std::string& wanted) {
    return eventually([&] {
      const auto saved = nlohmann::json::parse(read_file(t.config_file()), nullptr, false);
      return saved.is_object() && saved.value(key, "") == wanted;
    });
  };
  // Waits until the output holds `text` `times` times.
  const auto says_times = [&](const std::string& text, size_t times, std::chrono::milliseconds timeout = 60s) {
    return t.app->wait_for_out(
        [&](const std::string& out) { return occurrences(out, text) >= times; },
        timeout);
  };
  // Tab until a shortcut field waits for keys (the first is the region's,
  // after "Capture region"); a stop with a refused key's reason may come
  // between two fields.
  size_t waits = 0;
  const auto tab_to_a_field = [&] {
    ++waits;
    for (int tab = 0; tab < 4; ++tab) {
      t.xdotool({"key", "Tab"});
      if (says_times("suspending hotkeys while a shortcut is typed", waits, 2s)) return true;
    }
    return false;
  };
  ASSERT_TRUE(tab_to_a_field()) << t.app->out();
  t.xdotool({"key", "shift+Print"});
  EXPECT_TRUE(stored("hotkey_region", "Shift+PrintScreen")) << read_file(t.config_file());
  ASSERT_TRUE(says_times("resuming hotkeys", 1)) << t.app->out();
  // The field just set keeps the keyboard: one Tab goes on to the next field.
  ++waits;
  t.xdotool({"key", "Tab"});
  ASSERT_TRUE(says_times("suspending hotkeys while a shortcut is typed", waits)) << t.app->out();
  t.xdotool({"key", "super+F5"});
  EXPECT_TRUE(stored("hotkey_full", "Super+F5")) << read_file(t.config_file());
  ASSERT_TRUE(says_times("resuming hotkeys", 2)) << t.app->out();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(t.files(".png").empty()) << "a shortcut typed into a field took a shot";

  // A field waiting when the window closes gives the shortcuts back, and
  // Super+F5 is registered with Super (Mod4).
  ASSERT_TRUE(tab_to_a_field()) << t.app->out();
  t.xdotool({"key", "alt+F4"});
  ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo"); }));
  ASSERT_TRUE(says_times("resuming hotkeys", 3)) << t.app->out();
  const std::string before_press = t.app->out();
  t.xdotool({"key", "super+F5"});
  ASSERT_TRUE(t.app->wait_for_out(
      [&](const std::string& out) { return out.find("capture requested: ", before_press.size()) != std::string::npos; },
      60s))
      << t.app->out();
  if (t.app->out().find("capture requested: Region", before_press.size()) != std::string::npos) {
    ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); }));
    t.xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); }));
  }
}

// A shortcut field that has been set, then keeps the focus while the window
// loses it and gets it back (to the overlay its own shortcut opened, to
// another window), does not wait for keys again: the program's shortcuts
// stay live and none is typed into the field.
TEST(TrayApp, AShortcutJustSetStaysLiveWhenTheWindowComesBack) {
  TrayApp t("tray_app");
  t.write_settings();
  auto window = test::TestWindow::open({"--title", "vexlo elsewhere", "--x", "400", "--y", "300", "--width", "300",
                                        "--height", "200", "--color", "2060a0"});
  ASSERT_TRUE(window);
  t.start({"--autostart"});
  const auto shown = test::run_process(test::gui_path(), {}, {}, t.options(), 60s);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo"); }));
  const auto activate = [&](const std::string& name) {
    t.xdotool({"search", "--onlyvisible", "--name", "^" + name + "$", "windowactivate", "--sync"});
    return eventually([&] { return t.focused(name); });
  };
  ASSERT_TRUE(activate("Vexlo"));
  const auto setting = [&](const std::string& key) {
    const auto saved = nlohmann::json::parse(read_file(t.config_file()), nullptr, false);
    return saved.is_object() ? saved.value(key, "?") : "?";
  };
  const std::string waits = "suspending hotkeys while a shortcut is typed";
  // Tab to the first shortcut field, the region's (after "Capture region"),
  // which then waits for keys; F8 sets it.
  for (int tab = 0; tab < 4 && !t.logged(waits, 2s); ++tab) t.xdotool({"key", "Tab"});
  ASSERT_TRUE(t.logged(waits)) << t.app->out();
  t.xdotool({"key", "F8"});
  ASSERT_TRUE(eventually([&] { return setting("hotkey_region") == "F8"; })) << read_file(t.config_file());
  ASSERT_TRUE(eventually([&] { return occurrences(t.app->out(), "resuming hotkeys") == 1; })) << t.app->out();

  // The one shot made since the last; removed.
  const auto shot_taken = [&] {
    const bool one = eventually([&] {
      const auto found = t.files(".png");
      return found.size() == 1 && test::decode_image_file(found[0]).has_value();
    });
    for (const auto& file : t.files(".png")) fs::remove(file);
    return one;
  };
  // Away to another window and back: Ctrl+PrintScreen takes this screen.
  ASSERT_TRUE(activate("vexlo elsewhere"));
  ASSERT_TRUE(activate("Vexlo"));
  t.xdotool({"key", "ctrl+Print"});
  EXPECT_TRUE(shot_taken()) << t.app->out();
  EXPECT_EQ(setting("hotkey_region"), "F8");
  EXPECT_EQ(setting("hotkey_screen"), "Ctrl+PrintScreen");

  // F8 twice, each time Space in the overlay, which hides: the settings
  // window gets the focus back between the two (from the window manager, or
  // from the user).
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    t.xdotool({"key", "F8"});
    ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); })) << t.app->out();
    t.xdotool({"key", "space"});
    EXPECT_TRUE(shot_taken()) << t.app->out();
    ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); })) << t.app->out();
    for (int i = 0; i < 40 && !t.focused("Vexlo"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(activate("Vexlo"));
  }
  EXPECT_EQ(setting("hotkey_region"), "F8");
  // The field waited once, for the F8 it was given.
  EXPECT_EQ(occurrences(t.app->out(), waits), 1u) << t.app->out();
}

// Reads a few pixels of the root window, over and over, on a connection of
// its own, until stopped: what the screen showed there, sample by sample.
class ScreenSampler {
 public:
  using Point = std::pair<int, int>;
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::vector<unsigned long> pixels;  // 0xRRGGBB, one for each point
  };
  ScreenSampler(std::string display, std::vector<Point> points) : points_(std::move(points)) {
    x_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (x_) thread_ = std::thread([this] { sample(); });
  }
  ~ScreenSampler() { stop(); }
  bool ok() const { return x_ != nullptr; }
  std::vector<Sample> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
    return samples_;
  }

 private:
  void sample() {
    while (!stop_) {
      Sample s{std::chrono::steady_clock::now(), {}};
      for (const auto& [x, y] : points_) {
        XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
        s.pixels.push_back(image ? XGetPixel(image, 0, 0) & 0xffffff : 0x1000000);
        if (image) XDestroyImage(image);
      }
      samples_.push_back(std::move(s));
    }
  }

  std::vector<Point> points_;
  Display* x_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<Sample> samples_;
};

bool near_colour(unsigned long pixel, unsigned long colour, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = static_cast<int>((pixel >> shift) & 0xff), b = static_cast<int>((colour >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// The first overlay after a start hands over from the frozen picture to
// its page as seamlessly as any later one: pressed as soon as the shortcuts
// are registered (the overlay's page may still be loading), the screen
// shows the desktop, then the frozen desktop dimmed, and nothing between:
// never an empty window, a black page or a half-drawn one.
TEST(TrayApp, TheFirstOverlayAfterStartNeverShowsAnEmptyWindow) {
  TrayApp t("tray_app");
  t.write_settings();
  auto window = test::TestWindow::open({"--title", "vexlo backdrop", "--x", "0", "--y", "0", "--width", "3840",
                                        "--height", "1080", "--color", "2060a0"});
  ASSERT_TRUE(window);
  // Away from the points below, and from the lines the page draws through it.
  t.xdotool({"mousemove", "--sync", "5", "5"});
  // The page's hint sits low in the middle of the monitor under the pointer.
  const std::vector<ScreenSampler::Point> points{{300, 200}, {1000, 500}, {2500, 300}, {3500, 800}, {1500, 900}};
  constexpr unsigned long kBackdrop = 0x2060a0;
  const auto dimmed = [](unsigned long colour) {
    unsigned long out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      out |= static_cast<unsigned long>(((colour >> shift) & 0xff) * 140 / 255) << shift;  // dim 0.45
    }
    return out;
  };
  t.start({"--autostart"});
  ScreenSampler sampler(t.display, points);
  ASSERT_TRUE(sampler.ok());
  const auto pressed = std::chrono::steady_clock::now();
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); })) << t.app->out();
  ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo frozen desktop"); })) << t.app->out();
  // The page drawn over the whole desktop, for a moment longer.
  std::this_thread::sleep_for(1s);
  const auto samples = sampler.stop();
  t.xdotool({"key", "Escape"});
  EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); }));

  size_t shown_dimmed = 0;
  for (const auto& sample : samples) {
    bool all_dimmed = true;
    for (size_t i = 0; i < points.size(); ++i) {
      const unsigned long p = sample.pixels[i];
      const bool dim = near_colour(p, dimmed(kBackdrop), 3);
      all_dimmed = all_dimmed && dim;
      ASSERT_TRUE(near_colour(p, kBackdrop, 2) || dim)
          << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(sample.at - pressed).count()
          << " ms after the key, (" << points[i].first << ", " << points[i].second << ") showed #" << std::hex << p
          << " of " << std::dec << samples.size() << " samples\n"
          << t.app->out();
    }
    shown_dimmed += all_dimmed;
  }
  EXPECT_GT(shown_dimmed, 0u) << "the frozen desktop never showed";
}

// From the shortcut's press on, the keyboard is the overlay's, as the
// pointer is: keys pressed before its page has the focus act on the frozen
// picture as they do on the page, and none reaches the window that had the
// focus. A drag on the page cut short by a key or the right button, its
// button let go only after the overlay has gone (as a hand does), leaves
// the next overlay clean: its first drag makes its shot.
// The tray application (settings written, started in the tray) over a
// key-logging window, "vexlo keys" at (400, 300), which has the focus when
// the overlay's shortcut is pressed.
struct OverlayOverWindow {
  OverlayOverWindow() {
    t.write_settings();
    window = test::TestWindow::open({"--title", "vexlo keys", "--x", "400", "--y", "300", "--width", "300",
                                     "--height", "200", "--color", "2060a0", "--report-keys"});
  }

  bool focus_the_window() {
    t.xdotool({"search", "--name", "^vexlo keys$", "windowactivate", "--sync"});
    return eventually([&] { return t.focused("vexlo keys"); });
  }
  bool overlay_gone() {
    return eventually([&] { return !t.visible("Vexlo selection") && !t.visible("Vexlo frozen desktop"); });
  }
  // The page is up, with the focus, and the still has gone.
  bool page_in_charge() {
    return eventually([&] { return t.focused("Vexlo selection") && !t.visible("Vexlo frozen desktop"); });
  }
  // The one shot made, of that size; removed.
  ::testing::AssertionResult shot(uint32_t width, uint32_t height) {
    if (!eventually([&] {
          const auto found = t.files(".png");
          return found.size() == 1 && test::decode_image_file(found[0]).has_value();
        })) {
      return ::testing::AssertionFailure() << "no shot; " << t.files(".png").size() << " files\n" << t.app->out();
    }
    const auto picture = test::decode_image_file(t.files(".png")[0]);
    fs::remove(t.files(".png")[0]);
    if (picture->width != width || picture->height != height) {
      return ::testing::AssertionFailure() << "a shot of " << picture->width << "x" << picture->height;
    }
    return ::testing::AssertionSuccess();
  }

  // An overlay ended by keys (xdotool's command) over the window, which
  // has a key typed before and after it: none of the overlay's reaches the
  // window. With `page_first`, PrintScreen is pressed and its page is up
  // before the keys; else the keys press it.
  struct Keys {
    const char* name;
    std::vector<std::string> keys;
    std::optional<std::pair<uint32_t, uint32_t>> made;  // the shot they make
  };
  void keys_stay_with_the_overlay(const Keys& c, bool page_first) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(focus_the_window());
    t.xdotool({"key", "b"});
    typed += "b\n";
    ASSERT_TRUE(eventually([&] { return window->keys() == typed; })) << window->keys();
    if (page_first) {
      t.xdotool({"key", "Print"});
      ASSERT_TRUE(page_in_charge()) << t.app->out();
    }
    t.xdotool(c.keys);
    if (c.made) {
      EXPECT_TRUE(shot(c.made->first, c.made->second));
    }
    EXPECT_TRUE(overlay_gone()) << t.app->out();
    // The next key, typed at once, is the window's.
    ASSERT_TRUE(focus_the_window());
    t.xdotool({"key", "c"});
    typed += "c\n";
    EXPECT_TRUE(eventually([&] { return window->keys().ends_with("c\n"); })) << window->keys();
    EXPECT_EQ(window->keys(), typed);
    typed = window->keys();
  }

  TrayApp t{"tray_app"};
  std::unique_ptr<test::TestWindow> window;
  std::string typed;  // what the window should have had
};

TEST(TrayApp, TheOverlayOwnsTheKeysAndEveryOverlayStartsClean) {
  OverlayOverWindow o;
  TrayApp& t = o.t;
  auto& window = o.window;
  ASSERT_TRUE(window);
  t.start({"--autostart"});
  const auto focus_the_window = [&] { return o.focus_the_window(); };
  const auto overlay_gone = [&] { return o.overlay_gone(); };
  const auto shot = [&](uint32_t width, uint32_t height) { return o.shot(width, height); };
  ASSERT_TRUE(focus_the_window());
  // What the window gets, it reports.
  t.xdotool({"key", "a"});
  ASSERT_TRUE(eventually([&] { return window->keys() == "a\n"; })) << window->keys();

  // Escape right after the shortcut cancels: the frozen picture comes (it
  // stays until the page has the frame), then goes with the overlay, which
  // stays gone.
  t.xdotool({"key", "Print", "sleep", "0.05", "key", "Escape"});
  EXPECT_TRUE(eventually([&] { return t.visible("Vexlo frozen desktop") || t.visible("Vexlo selection"); }));
  EXPECT_TRUE(overlay_gone()) << t.app->out();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(t.visible("Vexlo selection")) << t.app->out();
  EXPECT_EQ(window->keys(), "a\n");

  // Enter with no drag does nothing; Space then takes the whole desktop.
  ASSERT_TRUE(focus_the_window());
  t.xdotool({"key", "Print", "sleep", "0.3", "key", "Return", "space"});
  EXPECT_TRUE(shot(3840, 1080));
  EXPECT_TRUE(overlay_gone()) << t.app->out();
  EXPECT_EQ(window->keys(), "a\n");

  // Enter during a drag on the frozen picture ends the drag where the
  // pointer is, before the button is let go.
  ASSERT_TRUE(focus_the_window());
  t.xdotool({"mousemove", "--sync", "430", "340"});
  t.xdotool({"key", "Print", "sleep", "0.05", "mousedown", "1"});
  ASSERT_TRUE(t.press_taken());
  t.xdotool({"mousemove", "500", "380", "mousemove", "540", "410", "key", "Return"});
  EXPECT_TRUE(shot(110, 70));
  EXPECT_TRUE(overlay_gone()) << t.app->out();
  t.xdotool({"mouseup", "1"});
  EXPECT_EQ(window->keys(), "a\n");

  // A drag on the page cut short, each way, with the button let go after
  // the overlay has gone; then the next overlay's first drag.
  const struct {
    const char* name;
    std::vector<std::string> cut;  // xdotool's command
    std::optional<std::pair<uint32_t, uint32_t>> made;  // the shot it makes
  } ways[] = {
      {"Escape", {"key", "Escape"}, std::nullopt},
      {"the right button", {"click", "3"}, std::nullopt},
      {"Space", {"key", "space"}, std::pair{3840u, 1080u}},
      {"Enter", {"key", "Return"}, std::pair{100u, 50u}},
  };
  const auto page_in_charge = [&] { return o.page_in_charge(); };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    t.xdotool({"key", "Print"});
    ASSERT_TRUE(page_in_charge()) << t.app->out();
    // The cut comes a moment after the last move, as from a hand: the web
    // view may take a key before the pointer's moves that came first, the
    // more so on a loaded machine.
    t.xdotool({"mousemove", "--sync", "450", "350", "mousedown", "1", "mousemove", "--sync", "500", "380", "mousemove",
               "--sync", "550", "400", "sleep", "1"});
    t.xdotool(way.cut);
    if (way.made) {
      EXPECT_TRUE(shot(way.made->first, way.made->second));
    }
    EXPECT_TRUE(overlay_gone()) << t.app->out();
    t.xdotool({"mouseup", "1"});

    t.xdotool({"key", "Print"});
    ASSERT_TRUE(page_in_charge()) << t.app->out();
    t.xdotool({"mousemove", "--sync", "450", "350", "mousedown", "1", "mousemove", "--sync", "500", "380", "mousemove",
               "--sync", "570", "430", "mouseup", "1"});
    EXPECT_TRUE(shot(120, 80));
    EXPECT_TRUE(overlay_gone()) << t.app->out();
  }
}

// The X server's key repeat, on (as a desktop has it) while this lives: a
// key held down presses again and again. The harness's desktop has it off.
struct KeyRepeatOn {
  KeyRepeatOn() { set(AutoRepeatModeOn); }
  ~KeyRepeatOn() { set(AutoRepeatModeOff); }
  static void set(int mode) {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return;
    XKeyboardControl control{};
    control.auto_repeat_mode = mode;
    XChangeKeyboardControl(x, KBAutoRepeatMode, &control);
    XSync(x, False);
    XCloseDisplay(x);
  }
};

// A key that went down while the overlay held the keyboard is the
// overlay's until it comes up: held across the overlay's end, neither its
// repeats nor its release reach the window underneath, and the window has
// the next key at once.
TEST(TrayApp, AKeyHeldAcrossTheOverlaysEndStaysWithTheOverlay) {
  OverlayOverWindow o;
  ASSERT_TRUE(o.window);
  o.t.start({"--autostart"});
  const KeyRepeatOn repeat;
  const OverlayOverWindow::Keys cases[] = {
      {"Space on the frozen picture", {"key", "Print", "sleep", "0.03", "keydown", "space", "sleep", "1.5", "keyup", "space"},
       std::pair{3840u, 1080u}},
      {"Escape on the frozen picture", {"key", "Print", "sleep", "0.03", "keydown", "Escape", "sleep", "1.5", "keyup",
                                        "Escape"}, std::nullopt},
  };
  for (const auto& c : cases) o.keys_stay_with_the_overlay(c, false);
  EXPECT_TRUE(o.t.files(".png").empty());
}

// The window manager's keys and Tab do not take the focus from the overlay
// while its page is up: Alt+Tab, Tab and Shift+Tab are nothing there, and
// the keys after them are the overlay's (Escape cancels, Space takes
// everything); none reaches the window underneath, which has the next key
// once the overlay has gone.
TEST(TrayApp, TheWindowManagersKeysAndTabLeaveTheOverlayInCharge) {
  OverlayOverWindow o;
  ASSERT_TRUE(o.window);
  o.t.start({"--autostart"});
  const OverlayOverWindow::Keys cases[] = {
      {"Alt+Tab, then Space", {"key", "alt+Tab", "sleep", "0.5", "key", "space"}, std::pair{3840u, 1080u}},
      {"Alt+Tab, a letter, then Escape", {"key", "alt+Tab", "sleep", "0.5", "key", "x", "sleep", "0.3", "key", "Escape"},
       std::nullopt},
      {"Alt+Tab, then Escape", {"key", "alt+Tab", "sleep", "0.5", "key", "Escape"}, std::nullopt},
      {"Tab, then Space", {"key", "Tab", "sleep", "0.5", "key", "space"}, std::pair{3840u, 1080u}},
      {"Shift+Tab, then Space", {"key", "shift+Tab", "sleep", "0.5", "key", "space"}, std::pair{3840u, 1080u}},
  };
  for (const auto& c : cases) o.keys_stay_with_the_overlay(c, true);
  EXPECT_TRUE(o.t.files(".png").empty());
}

// Escape closes the overlay whatever the window manager did with the focus
// meanwhile: here it activates the window underneath 50 ms after the
// shortcut, before the overlay is on screen. A letter first (the page does
// nothing with it), then Escape. No key reaches that window while anything
// of the overlay is up.
TEST(TrayApp, EscapeClosesTheOverlayAfterTheFocusWasMovedUnderIt) {
  OverlayOverWindow o;
  ASSERT_TRUE(o.window);
  o.t.start({"--autostart"});
  const std::string logger = std::to_string(o.window->id());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(o.focus_the_window());
    o.t.xdotool({"key", "Print", "sleep", "0.05", "windowactivate", logger});
    ASSERT_TRUE(eventually([&] { return o.t.visible("Vexlo selection") && !o.t.visible("Vexlo frozen desktop"); }))
        << o.t.app->out();
    std::this_thread::sleep_for(500ms);
    o.t.xdotool({"key", "x", "sleep", "0.3", "key", "Escape"});
    EXPECT_TRUE(o.overlay_gone()) << o.t.app->out();
    EXPECT_EQ(o.window->keys(), "") << o.t.app->out();
  }
  EXPECT_TRUE(o.t.files(".png").empty());
}

// The shortcut pressed right after the key or the button that ends an
// overlay (even before the page has told the program) opens the next
// overlay: it is never lost to the one that is going.
TEST(TrayApp, PrintScreenRightAfterAnOverlayEndsOpensTheNext) {
  OverlayOverWindow o;
  ASSERT_TRUE(o.window);
  o.t.start({"--autostart"});
  const auto drag = [](const char* delay) {
    return std::vector<std::string>{"mousemove", "--sync", "450", "350", "mousedown", "1", "mousemove", "--sync", "500",
                                    "380", "mousemove", "--sync", "570", "430", "mouseup", "1", "sleep", delay,
                                    "key", "Print"};
  };
  const struct {
    const char* name;
    std::vector<std::string> ending;  // xdotool's command, PrintScreen last
    std::optional<std::pair<uint32_t, uint32_t>> made;
  } cases[] = {
      {"Escape, PrintScreen at once", {"key", "Escape", "key", "Print"}, std::nullopt},
      {"Escape, PrintScreen 50 ms later", {"key", "Escape", "sleep", "0.05", "key", "Print"}, std::nullopt},
      {"Space, PrintScreen at once", {"key", "space", "key", "Print"}, std::pair{3840u, 1080u}},
      {"Space, PrintScreen 100 ms later", {"key", "space", "sleep", "0.1", "key", "Print"}, std::pair{3840u, 1080u}},
      {"Escape, PrintScreen 150 ms later", {"key", "Escape", "sleep", "0.15", "key", "Print"}, std::nullopt},
      {"a drag, PrintScreen at once", drag("0"), std::pair{120u, 80u}},
      {"a drag, PrintScreen 50 ms later", drag("0.05"), std::pair{120u, 80u}},
      {"the right button, PrintScreen at once", {"click", "3", "key", "Print"}, std::nullopt},
  };
  ASSERT_TRUE(o.focus_the_window());
  o.t.xdotool({"key", "Print"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(o.page_in_charge()) << o.t.app->out();
    o.t.xdotool(c.ending);
    if (c.made) {
      EXPECT_TRUE(o.shot(c.made->first, c.made->second));
    }
  }
  ASSERT_TRUE(o.page_in_charge()) << o.t.app->out();
  o.t.xdotool({"key", "Escape"});
  EXPECT_TRUE(o.overlay_gone()) << o.t.app->out();
  EXPECT_EQ(o.t.files(".png").size(), 0u);
  EXPECT_EQ(occurrences(o.t.app->out(), "already in flight"), 0u) << o.t.app->out();
  EXPECT_EQ(o.window->keys(), "");
}

// Each shortcut logged as registered is taken at once: the record region's
// pressed the moment the log says so opens the record overlay.
TEST(TrayApp, AShortcutLoggedAsRegisteredIsTakenAtOnce) {
  OverlayOverWindow o;
  ASSERT_TRUE(o.window);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Not waiting for the tray icon: the key comes with the log line.
    o.t.app = test::Child::start(test::gui_path(), {"--autostart"}, o.t.options());
    ASSERT_TRUE(o.t.logged("hotkey record: Ctrl+Shift+PrintScreen -> registered")) << o.t.app->out();
    o.t.xdotool({"key", "ctrl+shift+Print"});
    EXPECT_TRUE(eventually([&] { return o.t.visible("Vexlo selection"); })) << o.t.app->out();
    o.t.xdotool({"key", "Escape"});
    EXPECT_TRUE(o.overlay_gone()) << o.t.app->out();
    o.t.app->signal(SIGTERM);
    EXPECT_TRUE(o.t.app->wait_for(20s));
  }
}
// The icon's picture cannot be written when the runtime folder is not a
// folder: the program still starts, says so in its log, and its tray icon
// carries the picture itself. A left click on it (the host's Activate)
// shows the settings window.
TEST(TrayApp, UnusableRuntimeFolderLeavesTheTrayIconWorking) {
  TrayApp t("tray_app");
  t.write_settings();
  const fs::path not_a_folder = t.session.dir() / "runtime-file";
  std::ofstream(not_a_folder) << "x";
  t.env.emplace_back("XDG_RUNTIME_DIR", not_a_folder.string());
  t.start({"--autostart"});
  ASSERT_TRUE(t.logged("][WARN][vexlo_lib::tray] the tray icon's picture is not on disk (could not create " +
                       (not_a_folder / "com.vexlo.screencap").string() + ": Not a directory)"))
      << t.app->out();
  const auto icon = t.tray->ask("icon");
  EXPECT_EQ(icon.value("icon", "?"), "") << icon;
  EXPECT_EQ(icon["pixmaps"], (nlohmann::json{{32, 32}})) << icon;

  std::this_thread::sleep_for(500ms);
  ASSERT_FALSE(t.visible("Vexlo"));
  EXPECT_EQ(t.tray->ask("activate"), (nlohmann::json{{"activated", true}}));
  EXPECT_TRUE(eventually([&] { return t.visible("Vexlo"); })) << t.app->out();
  EXPECT_FALSE(t.app->wait_for(0ms)) << t.app->err();
}

// An XEmbed system tray, as older panels have: it owns the tray selection
// of the screen, announces itself, and docks the icon that asks into a
// 32 x 32 window of its own at (100, 100), on top of everything. It follows
// whether the docked icon is on show (mapped) or was taken away; an icon
// window gone before it was docked is passed over, as trays do.
class XEmbedTray {
 public:
  static constexpr int kX = 100, kY = 100, kSize = 32;

  XEmbedTray() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    attributes.event_mask = SubstructureNotifyMask;
    window_ = XCreateWindow(display_, root, kX, kY, kSize, kSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(display_, selection, window_, CurrentTime);
    XClientMessageEvent manager{};
    manager.type = ClientMessage;
    manager.window = root;
    manager.message_type = XInternAtom(display_, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = CurrentTime;
    manager.data.l[1] = static_cast<long>(selection);
    manager.data.l[2] = static_cast<long>(window_);
    XSendEvent(display_, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
    XSync(display_, False);
    tray_display = display_;
    previous_handler = XSetErrorHandler(on_error);
    thread_ = std::thread([this] { serve(); });
  }
  ~XEmbedTray() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) {
      XSetErrorHandler(previous_handler);
      tray_display = nullptr;
      XCloseDisplay(display_);
    }
  }

  // Waits until an icon has docked.
  bool wait_icon(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return docked_.wait_for(lock, timeout, [&] { return icon_ != 0; });
  }
  // Waits until an icon is docked and on show (`shown`), or until none is.
  bool wait_shown(bool shown, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return docked_.wait_for(lock, timeout, [&] { return (icon_ != 0 && mapped_) == shown; });
  }

 private:
  void serve() {
    const Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(display_, "_XEMBED", False);
    while (!stop_) {
      if (!XPending(display_)) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, 50);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify || event.type == UnmapNotify || event.type == DestroyNotify) {
        const Window which = event.type == MapNotify     ? event.xmap.window
                             : event.type == UnmapNotify ? event.xunmap.window
                                                         : event.xdestroywindow.window;
        std::lock_guard lock(mutex_);
        if (which != icon_) continue;
        mapped_ = event.type == MapNotify;
        if (event.type == DestroyNotify) icon_ = 0;
        docked_.notify_all();
        continue;
      }
      // SYSTEM_TRAY_REQUEST_DOCK (0) names the icon's window.
      if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0) continue;
      const Window icon = static_cast<Window>(event.xclient.data.l[2]);
      XReparentWindow(display_, icon, window_, 0, 0);
      XResizeWindow(display_, icon, kSize, kSize);
      XMapRaised(display_, icon);
      XClientMessageEvent notify{};
      notify.type = ClientMessage;
      notify.window = icon;
      notify.message_type = xembed;
      notify.format = 32;
      notify.data.l[0] = CurrentTime;
      notify.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
      notify.data.l[3] = static_cast<long>(window_);
      XSendEvent(display_, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
      failed_requests = 0;
      XSync(display_, False);
      if (failed_requests > 0) continue;  // the icon's window is gone
      std::lock_guard lock(mutex_);
      icon_ = icon;
      mapped_ = true;
      docked_.notify_all();
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable docked_;
  Window icon_ = 0;
  bool mapped_ = false;

  // The tray's own failed requests are counted (only its thread makes any);
  // other connections keep the handler they had.
  static int on_error(Display* display, XErrorEvent* error) {
    if (display != tray_display) return previous_handler ? previous_handler(display, error) : 0;
    ++failed_requests;
    return 0;
  }
  static inline Display* tray_display = nullptr;
  static inline XErrorHandler previous_handler = nullptr;
  static inline std::atomic<int> failed_requests{0};
};

// A desktop whose tray is an XEmbed one: the icon docks there; a left click
// shows the settings window, a right click opens the menu (and shows no
// window), whose items work from the keyboard as in any menu.
TEST(TrayApp, XEmbedTrayIconClicksShowSettingsAndTheMenu) {
  TrayApp t("tray_app", /*with_tray_host=*/false);
  XEmbedTray tray;
  t.write_settings();
  t.start({"--autostart"});
  ASSERT_TRUE(tray.wait_icon()) << t.app->out() << t.app->err();
  // Near the corner: the icon may take less than the whole slot.
  const std::string x = std::to_string(XEmbedTray::kX + 6);
  const std::string y = std::to_string(XEmbedTray::kY + 6);
  std::this_thread::sleep_for(500ms);
  ASSERT_FALSE(t.visible("Vexlo"));

  // The program's windows on screen: the icon's, and then the menu's.
  auto shown = [&] {
    const std::string ids = t.xdotool({"search", "--onlyvisible", "--class", "^vexlo$"});
    return std::count(ids.begin(), ids.end(), '\n');
  };
  const auto before = shown();
  t.xdotool({"mousemove", "--sync", x, y, "click", "3"});
  ASSERT_TRUE(eventually([&] { return shown() > before; }));
  // The menu has the keyboard: the first item is "Capture region".
  t.xdotool({"key", "--delay", "100", "Down", "Return"});
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo selection"); })) << t.app->out();
  // (The menu's own window may still be going.)
  EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo"); }));
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); }));
  t.xdotool({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); })) << t.app->out();

  t.xdotool({"mousemove", "--sync", x, y, "click", "1"});
  EXPECT_TRUE(eventually([&] { return t.visible("Vexlo"); })) << t.app->out();
}

// A session with a StatusNotifierWatcher but no host (no panel shows its
// items) and an XEmbed tray: the icon is in the XEmbed tray, and works
// there; a host coming takes it over, and when the host goes the icon is
// back in the XEmbed tray.
TEST(TrayApp, AWatcherWithoutAHostLeavesTheIconInTheXEmbedTray) {
  TrayApp t("tray_app", /*with_tray_host=*/false);
  t.tray = std::make_unique<test::TrayHost>(t.session, /*with_host=*/false);
  XEmbedTray tray;
  t.write_settings();
  t.start({"--autostart"});
  ASSERT_TRUE(tray.wait_shown(true)) << t.app->out() << t.app->err();
  const std::string x = std::to_string(XEmbedTray::kX + 6);
  const std::string y = std::to_string(XEmbedTray::kY + 6);
  t.xdotool({"mousemove", "--sync", x, y, "click", "1"});
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo"); })) << t.app->out();

  ASSERT_EQ(t.tray->ask("host"), (nlohmann::json{{"host", true}}));
  ASSERT_TRUE(tray.wait_shown(false)) << t.app->out();
  EXPECT_FALSE(t.tray->menu().empty());

  ASSERT_EQ(t.tray->ask("unhost"), (nlohmann::json{{"host", false}}));
  ASSERT_TRUE(tray.wait_shown(true)) << t.app->out();
  EXPECT_TRUE(t.logged("no StatusNotifier host shows the tray icon: it goes to an XEmbed tray"));
  EXPECT_FALSE(t.app->wait_for(0ms)) << t.app->err();
}

// A desktop without a tray host: the icon has nowhere to go, and the
// program keeps running and answering its shortcuts.
TEST(TrayApp, WithoutATrayHostTheShortcutsStillWork) {
  TrayApp t("tray_app", /*with_tray_host=*/false);
  t.write_settings();
  t.start({"--autostart"});
  std::this_thread::sleep_for(1s);  // the indicator gives up on the missing host at once
  ASSERT_FALSE(t.app->wait_for(0ms)) << t.app->err();
  t.xdotool({"key", "shift+Print"});
  ASSERT_TRUE(t.logged("saved ")) << t.app->out() << t.app->err();
  EXPECT_EQ(t.files(".png").size(), 1u);
  EXPECT_FALSE(t.app->wait_for(0ms)) << t.app->err();
}

// The id of the recording that the log announced last.
std::string started_recording(const std::string& out) {
  const std::string lead = "] recording ", tail = " started\n";
  std::string id;
  for (size_t at = out.find(lead); at != std::string::npos; at = out.find(lead, at + 1)) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at + lead.size(), end == std::string::npos ? std::string::npos : end - at - lead.size() + 1);
    if (line.size() > tail.size() && line.ends_with(tail)) id = line.substr(0, line.size() - tail.size());
  }
  return id;
}

std::string ffprobe(const fs::path& file) {
  return test::run_process("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=codec_name,width,height", "-of", "csv=p=0", file.string()})
      .out;
}

TEST(TrayApp, RecordsTheScreenUnderThePointerUntilStopped) {
  TrayApp t("tray_app");
  t.write_settings();
  t.start({"--autostart"});
  for (const bool from_the_cli : {false, true}) {
    const size_t before = t.files(".mp4").size();
    const std::string logged_before = t.app->out();
    t.xdotool({"mousemove", "--sync", "2500", "500"});
    t.xdotool({"key", "ctrl+shift+Print"});
    ASSERT_TRUE(eventually([&] { return t.visible("Vexlo selection"); })) << t.app->out() << t.app->err();
    t.xdotool({"key", "space"});
    ASSERT_TRUE(t.app->wait_for_out(
        [&](const std::string& out) { return started_recording(out) != started_recording(logged_before); }, 60s))
        << t.app->out();
    const std::string id = started_recording(t.app->out());
    EXPECT_TRUE(eventually([&] {
      const auto menu = t.tray->menu();
      return menu.size() > 4 && menu[4].value("label", "") == "Stop recording";
    }));
    std::this_thread::sleep_for(1s);
    if (from_the_cli) {
      const auto stopped = test::run_process(test::cli_path(), {"record", "--stop", id}, {}, t.session.options());
      EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    } else {
      EXPECT_EQ(t.tray->ask("click Stop recording"), (nlohmann::json{{"clicked", "Stop recording"}}));
    }
    ASSERT_TRUE(t.logged("saved recording ")) << t.app->out();
    ASSERT_TRUE(eventually([&] { return t.files(".mp4").size() == before + 1; }));
    EXPECT_TRUE(eventually([&] {
      const auto menu = t.tray->menu();
      return menu.size() > 4 && menu[4].value("label", "") == "Record…";
    }));
  }
  // Both files are H.264 of the right monitor.
  for (const auto& file : t.files(".mp4")) EXPECT_EQ(ffprobe(file), "h264,1920,1080\n") << file;
}

// The red channel of each frame's middle pixel, from the first frame on.
std::vector<int> middle_reds(const fs::path& file, uint32_t width, uint32_t height) {
  const auto decoded = test::run_process("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-f", "rawvideo",
                                                             "-pix_fmt", "rgb24", "-"});
  std::vector<int> reds;
  const size_t frame = size_t{width} * height * 3;
  const size_t middle = (size_t{height / 2} * width + width / 2) * 3;
  for (size_t at = 0; at + frame <= decoded.out.size(); at += frame) {
    reds.push_back(static_cast<unsigned char>(decoded.out[at + middle]));
  }
  return reds;
}

// Whether the process has the MP4 writer module loaded.
bool writer_loaded(long pid) {
  return read_file("/proc/" + std::to_string(pid) + "/maps").find("/libvexlo-mp4.so") != std::string::npos;
}

// What the user sees once the record overlay has gone is in the video. The
// first recording after the start, of a region picked over a moving
// picture (a new step every 100 ms), follows it from its first frames on,
// never one picture held while the recording gets going: the video writer
// is loaded while the overlay is up, before anything is picked. Loaded
// once the recording had its first frame (up to a second when its
// libraries are not in memory yet, as after sign-in), it held that frame
// as long, and what the user did meanwhile was missing.
TEST(TrayApp, TheFirstRecordingFollowsTheScreenFromItsFirstFrames) {
  TrayApp t("tray_app");
  t.write_settings();
  auto window = test::TestWindow::open({"--title", "vexlo moving", "--x", "400", "--y", "300", "--width", "300",
                                        "--height", "200", "--color", "2060a0", "--cycle", "100"});
  ASSERT_TRUE(window);
  t.start({"--autostart"});
  EXPECT_FALSE(writer_loaded(t.app->pid())) << "a start loads no video writer";
  t.xdotool({"mousemove", "--sync", "450", "350"});
  t.xdotool({"key", "ctrl+shift+Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); })) << t.app->out() << t.app->err();
  EXPECT_TRUE(eventually([&] { return writer_loaded(t.app->pid()); })) << "the writer is not loaded while the user picks";
  EXPECT_TRUE(t.focused("Vexlo selection"));
  t.xdotool({"mousedown", "1", "mousemove", "--sync", "500", "380", "mousemove", "--sync", "610", "450", "mouseup",
             "1"});
  ASSERT_TRUE(t.logged("] recording ")) << t.app->out();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(t.tray->ask("click Stop recording"), (nlohmann::json{{"clicked", "Stop recording"}}));
  ASSERT_TRUE(t.logged("saved recording ")) << t.app->out();
  ASSERT_EQ(t.files(".mp4").size(), 1u);
  ASSERT_EQ(ffprobe(t.files(".mp4")[0]), "h264,160,100\n");
  const std::vector<int> reds = middle_reds(t.files(".mp4")[0], 160, 100);
  ASSERT_GE(reds.size(), 45u);
  // A step lasts 3 frames. A loaded machine may show one for longer, or
  // skip one or two; but a frame more than three steps on from the one
  // before, or one step held for half a second, in the first seconds is a
  // stretch of what the user saw missing.
  std::string steps;
  size_t largest_jump = 0, longest_hold = 1, hold = 1;
  for (size_t i = 0; i < 45; ++i) {
    const int step = (reds[i] + 8) / 16 % 16;
    if (i > 0) {
      const int before = (reds[i - 1] + 8) / 16 % 16;
      largest_jump = std::max<size_t>(largest_jump, (step - before + 16) % 16);
      hold = step == before ? hold + 1 : 1;
      longest_hold = std::max(longest_hold, hold);
    }
    steps += std::to_string(step) + " ";
  }
  EXPECT_LE(largest_jump, 3u) << "the first frames' steps: " << steps;
  EXPECT_LT(longest_hold, 15u) << "the first frames' steps: " << steps;
}

// Starts a recording of the screen under the pointer and waits until it has
// begun; its id.
std::string record_screen(TrayApp& t, const std::string& x, const std::string& y) {
  const std::string before = started_recording(t.app->out());
  t.xdotool({"mousemove", "--sync", x, y});
  t.xdotool({"key", "ctrl+shift+Print"});
  EXPECT_TRUE(eventually([&] { return t.visible("Vexlo selection"); })) << t.app->out() << t.app->err();
  t.xdotool({"key", "space"});
  EXPECT_TRUE(t.app->wait_for_out([&](const std::string& out) { return started_recording(out) != before; }, 60s))
      << t.app->out();
  return started_recording(t.app->out());
}

// Quitting from the tray, and the signals a session's end sends, stop the
// running recording and wait for its file before the program exits.
TEST(TrayApp, QuittingDuringARecordingSavesItFirst) {
  const struct {
    const char* name;
    int signal;  // 0: the tray's "Quit Vexlo"
  } cases[] = {{"tray", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayApp t("tray_app");
    t.write_settings();
    t.start({"--autostart"});
    const std::string id = record_screen(t, "2500", "500");
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(1s);  // something to record
    if (c.signal == 0) {
      EXPECT_EQ(t.tray->ask("click Quit Vexlo"), (nlohmann::json{{"clicked", "Quit Vexlo"}}));
    } else {
      t.app->signal(c.signal);
    }
    EXPECT_EQ(t.app->wait_for(60s), std::optional<int>(0)) << t.app->out() << t.app->err();
    const std::string log = read_file(t.log_file());
    EXPECT_NE(log.find("][INFO][vexlo_lib] stopping recording " + id + "\n"), std::string::npos) << log;
    if (c.signal != 0) {
      EXPECT_NE(log.find(std::string("][INFO][vexlo_lib] received ") + c.name + "; quitting\n"), std::string::npos)
          << log;
    }
    EXPECT_NE(log.find("][INFO][vexlo_lib] saved recording "), std::string::npos) << log;
    ASSERT_EQ(t.files(".mp4").size(), 1u);
    EXPECT_EQ(ffprobe(t.files(".mp4")[0]), "h264,1920,1080\n");
    EXPECT_EQ(t.leftovers(), std::vector<fs::path>{});
  }
}

// Whether a program holds the application's name on the test's session bus
// (the running instance does).
bool name_held(TrayApp& t) {
  return test::run_process("/usr/bin/gdbus",
                           {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                            "com.vexlo.screencap"},
                           {}, t.desktop_options(), 60s)
             .out == "(true,)\n";
}

// A start made while the running instance quits is not handed to it: it
// waits for the quitting one to go, however long that one is held up (here
// stopped while it finishes a recording), and becomes the running instance,
// its shortcuts its own. A running instance that does not answer at all
// keeps a start from running, which fails saying why.
TEST(TrayApp, AStartWhileTheRunningOneQuitsBecomesTheRunningOne) {
  std::unique_ptr<test::Child> second;
  std::unique_ptr<TrayApp> t;
  // The quitting instance must still hold the name when it is stopped.
  for (int attempt = 0; attempt < 3 && !second; ++attempt) {
    t = std::make_unique<TrayApp>("tray_app");
    t->write_settings();
    t->start({"--autostart"});
    const std::string id = record_screen(*t, "2500", "500");
    ASSERT_FALSE(id.empty());
    t->app->signal(SIGTERM);
    ASSERT_TRUE(t->logged("] stopping recording " + id + "\n")) << t->app->out();
    t->app->signal(SIGSTOP);
    if (!name_held(*t)) {
      t->app->signal(SIGCONT);
      continue;
    }
    second = test::Child::start(test::gui_path(), {}, t->options());
  }
  ASSERT_TRUE(second) << "the quitting instance never held the name when stopped";
  // The start is not over while the quitting instance is stopped.
  EXPECT_FALSE(second->wait_for(1500ms)) << second->out() << second->err();
  t->app->signal(SIGCONT);
  EXPECT_EQ(t->app->wait_for(60s), std::optional<int>(0)) << t->app->out() << t->app->err();
  EXPECT_TRUE(second->wait_for_out(
      [](const std::string& out) {
        return out.find("][INFO][vexlo_lib] hotkey record: Ctrl+Shift+PrintScreen -> registered\n") != std::string::npos;
      },
      60s))
      << second->out() << second->err();
  EXPECT_EQ(occurrences(second->out(), " -> registered\n"), 4u) << second->out();
  EXPECT_FALSE(second->wait_for(0ms)) << second->err();

  // The running instance stopped (not quitting): a start waits for its
  // answer, then gives up.
  second->signal(SIGSTOP);
  const auto third = test::run_process(test::gui_path(), {}, {}, t->options(), 60s);
  second->signal(SIGCONT);
  EXPECT_EQ(third.exit_code, 1);
  EXPECT_NE(third.err.find("Vexlo failed to start: another Vexlo holds the application's name on the session bus but "
                           "did not take this start over: it did not answer within 10 s"),
            std::string::npos)
      << third.err;
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait_for(60s), std::optional<int>(0)) << second->err();
}

// Keeps processors busy until it goes, as a loaded machine is.
class Load {
 public:
  explicit Load(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        std::atomic<uint64_t> spin{0};
        while (!stop_) spin.fetch_add(1, std::memory_order_relaxed);
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Quitting ends the program within moments whatever the overlay, its
// frozen picture and its page are doing: SIGTERM at a random point of
// overlays (from the tray menu) cancelled with the right button or ended
// by a drag, on a loaded machine.
TEST(TrayApp, QuittingAtAnyPointOfTheOverlaysEndsTheProgram) {
  const Load load(1);
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 2; ++round) {
    const unsigned seed = random();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 pick(seed);
    TrayApp t("tray_app");
    t.write_settings();
    t.start({"--autostart"});
    const int overlays = static_cast<int>(pick() % 3);
    for (int i = 0; i <= overlays; ++i) {
      t.xdotool({"mousemove", "--sync", "300", "300"});
      EXPECT_EQ(t.tray->ask("click Capture region"), (nlohmann::json{{"clicked", "Capture region"}}));
      if (i == overlays) {
        // Anywhere from the request to the page's first frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(pick() % 1500));
        break;
      }
      ASSERT_TRUE(eventually([&] { return t.visible("Vexlo frozen desktop") || t.visible("Vexlo selection"); }))
          << t.app->out();
      if (pick() % 2 == 0) {
        t.xdotool({"click", "3"});
      } else {
        t.xdotool({"mousedown", "1", "mousemove", "400", "380", "mousemove", "500", "400", "mouseup", "1"});
      }
      ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo selection") && !t.visible("Vexlo frozen desktop"); }))
          << t.app->out();
    }
    t.app->signal(SIGTERM);
    EXPECT_EQ(t.app->wait_for(60s), std::optional<int>(0)) << t.app->out() << t.app->err();
    EXPECT_NE(read_file(t.log_file()).find("][INFO][vexlo_lib] received SIGTERM; quitting\n"), std::string::npos)
        << read_file(t.log_file());
  }
}

// Holds the X server (no other client is served) while it lives.
class ServerGrab {
 public:
  explicit ServerGrab(const std::string& display) : x_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {
    if (!x_) return;
    XGrabServer(x_);
    XSync(x_, False);
  }
  ~ServerGrab() {
    if (!x_) return;
    XUngrabServer(x_);
    XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }

 private:
  Display* x_;
};

// A quit that whatever the program waits for holds up (here the X server,
// held by another client while the overlay is up) still ends the process
// within moments, and the log says why it was ended.
TEST(TrayApp, AQuitHeldUpEndsTheProgramAllTheSame) {
  TrayApp t("tray_app");
  t.write_settings();
  t.start({"--autostart"});
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); })) << t.app->out();
  std::optional<int> ended;
  {
    const ServerGrab grab(t.display);
    ASSERT_TRUE(grab.ok());
    t.app->signal(SIGTERM);
    ended = t.app->wait_for(60s);
  }
  EXPECT_EQ(ended, std::optional<int>(0)) << t.app->out() << t.app->err();
  EXPECT_NE(read_file(t.log_file()).find("][WARN][vexlo_lib] received SIGTERM, but the program did not end within "),
            std::string::npos)
      << read_file(t.log_file());
}

// A program ended by a signal that no one asks a program to end with says
// so in its log, and who sent it, before the signal takes its course.
TEST(TrayApp, AnUnexpectedEndLeavesItsReasonInTheLog) {
  for (const auto& [number, name] : {std::pair{SIGSEGV, "SIGSEGV"}, std::pair{SIGABRT, "SIGABRT"},
                                     std::pair{SIGBUS, "SIGBUS"}}) {
    SCOPED_TRACE(name);
    TrayApp t("tray_app");
    t.write_settings();
    t.start({"--autostart"});
    t.app->signal(number);
    const std::optional<int> code = t.app->wait_for(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    const std::string line = std::string("][ERROR][vexlo_lib] ended by ") + name + " (sent by process " +
                             std::to_string(getpid()) + ")\n";
    EXPECT_NE(read_file(t.log_file()).find(line), std::string::npos) << read_file(t.log_file()) << t.app->err();
    EXPECT_NE(t.app->out().find(line), std::string::npos) << t.app->out();
  }
}

// The X server going away during a recording: the recording ends with the
// frames it has, its file is finished and logged, then the program ends.
TEST(TrayApp, LosingTheXServerFinishesTheRecording) {
  // A server of this test's own, which it can end.
  auto server = test::Child::start("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
  ASSERT_TRUE(server->wait_for_out([](const std::string& out) { return out.find('\n') != std::string::npos; }, 60s))
      << server->err();
  TrayApp t("tray_app", /*with_tray_host=*/false);
  t.display = ":" + server->out().substr(0, server->out().find('\n'));
  t.write_settings();
  t.start({"--autostart"});
  // No window manager here: a drag picks a region, whatever has the keyboard.
  const std::string before = started_recording(t.app->out());
  t.xdotool({"mousemove", "--sync", "100", "100"});
  t.xdotool({"key", "ctrl+shift+Print"});
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo selection"); })) << t.app->out() << t.app->err();
  t.xdotool({"mousedown", "1", "mousemove", "--sync", "200", "150", "mousemove", "--sync", "300", "250", "mouseup", "1"});
  ASSERT_TRUE(t.app->wait_for_out([&](const std::string& out) { return started_recording(out) != before; }, 60s))
      << t.app->out() << t.app->err();
  const std::string id = started_recording(t.app->out());
  std::this_thread::sleep_for(1s);  // something to record

  server->signal(SIGTERM);
  server->wait_for(60s);
  EXPECT_EQ(t.app->wait_for(60s), std::optional<int>(1)) << t.app->out() << t.app->err();
  const std::string log = read_file(t.log_file());
  EXPECT_NE(log.find("][WARN][vexlo_lib] lost the connection to the X display; ending\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][INFO][vexlo_lib] saved recording "), std::string::npos) << log;
  ASSERT_EQ(t.files(".mp4").size(), 1u) << log;
  EXPECT_EQ(ffprobe(t.files(".mp4")[0]), "h264,200,150\n");
  EXPECT_EQ(t.leftovers(), std::vector<fs::path>{});
}

// The web engine's page processes that `parent` started.
std::vector<pid_t> page_processes(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string status = read_file(entry.path() / "status");
    const size_t ppid = status.find("\nPPid:\t");
    if (ppid == std::string::npos || std::atol(status.c_str() + ppid + 7) != parent) continue;
    if (status.starts_with("Name:\tWebKitWebProces")) found.push_back(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
  }
  return found;
}

// A page whose process ends under it (a crash) is logged and loaded anew:
// the overlay takes a region as before.
TEST(TrayApp, APageWhoseProcessEndsIsLoadedAgain) {
  TrayApp t("tray_app");
  t.write_settings();
  t.start({"--autostart"});
  // Both pages up (a page process that dies as it starts takes the web
  // engine, and the program, with it).
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); })) << t.app->out();
  t.xdotool({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); })) << t.app->out();
  const auto parent = static_cast<pid_t>(t.app->pid());
  ASSERT_EQ(page_processes(parent).size(), 2u);
  for (const pid_t page : page_processes(parent)) kill(page, SIGKILL);
  for (const char* window : {"settings", "overlay"}) {
    EXPECT_TRUE(t.logged(std::string("][WARN][vexlo_lib] the web view of the ") + window +
                         " window lost its page's process; loading the page again\n"))
        << t.app->out() << t.app->err();
  }
  t.xdotool({"mousemove", "--sync", "300", "300"});
  t.xdotool({"key", "Print"});
  ASSERT_TRUE(eventually([&] { return t.focused("Vexlo selection"); })) << t.app->out();
  t.xdotool({"mousedown", "1"});
  ASSERT_TRUE(t.press_taken());
  t.xdotool({"mousemove", "--sync", "400", "380", "mousemove", "--sync", "500", "400", "mouseup", "1"});
  ASSERT_TRUE(eventually([&] { return t.files(".png").size() == 1; })) << t.app->out() << t.app->err();
  ASSERT_TRUE(eventually([&] { return test::decode_image_file(t.files(".png")[0]).has_value(); }));
  const auto shot = test::decode_image_file(t.files(".png")[0]);
  EXPECT_EQ(shot->width, 200u);
  EXPECT_EQ(shot->height, 100u);
  EXPECT_EQ(page_processes(parent).size(), 2u);
}

// The desktop's notification service on the test's session bus
// (tests/support/notification_service.py): what the program sent it.
class NotificationService {
 public:
  explicit NotificationService(const test::DesktopSession& session) {
    child_ = test::Child::start("/usr/bin/python3",
                                {std::string(VEXLO_SOURCE_DIR) + "/tests/support/notification_service.py"},
                                session.options());
    EXPECT_TRUE(test::says(*child_, "{\"ready\": true}", 30s)) << child_->err();
  }
  ~NotificationService() {
    child_->close_stdin();
    if (!child_->wait_for(10s)) child_->kill();
  }
  // Waits for a notification whose body holds `text`; it, or null.
  nlohmann::json wait_for(const std::string& text) {
    nlohmann::json found;
    child_->wait_for_out(
        [&](const std::string& out) {
          for (const std::string& line : test::lines_starting(out, "{\"notify\"")) {
            const auto sent = nlohmann::json::parse(line)["notify"];
            if (sent.value("body", "").find(text) != std::string::npos) {
              found = sent;
              return true;
            }
          }
          return false;
        },
        60s);
    return found;
  }

 private:
  std::unique_ptr<test::Child> child_;
};

// With the settings window closed (started at sign-in), a shot that cannot
// be saved and a recording that cannot start each reach the user as the
// desktop's notification, saying why.
TEST(TrayApp, FailuresWithTheWindowClosedAreDesktopNotifications) {
  TrayApp t("tray_app");
  NotificationService notifications(t.session);
  fs::create_directories(t.save_dir.parent_path());
  std::ofstream(t.save_dir) << "a file where the folder should be";
  t.write_settings();
  t.start({"--autostart"});

  t.xdotool({"key", "shift+Print"});
  const auto shot = notifications.wait_for("Could not save " + t.save_dir.string());
  ASSERT_FALSE(shot.is_null()) << t.app->out();
  EXPECT_EQ(shot["summary"], "Screenshot not saved");
  EXPECT_EQ(shot["app"], "Vexlo");
  EXPECT_FALSE(t.visible("Vexlo"));

  // A record region dragged across the two monitors records nothing.
  fs::remove(t.save_dir);
  t.xdotool({"mousemove", "--sync", "1800", "400"});
  t.xdotool({"key", "ctrl+shift+Print"});
  ASSERT_TRUE(eventually([&] { return t.visible("Vexlo selection"); })) << t.app->out() << t.app->err();
  t.xdotool({"mousedown", "1"});
  ASSERT_TRUE(t.press_taken());
  t.xdotool({"mousemove", "--sync", "1900", "450", "mousemove", "--sync", "2100", "600", "mouseup", "1"});
  const auto recording = notifications.wait_for("A recording has to stay on one screen.");
  ASSERT_FALSE(recording.is_null()) << t.app->out();
  EXPECT_EQ(recording["summary"], "Recording failed");
  EXPECT_EQ(recording["body"], "Recording failed: A recording has to stay on one screen. Select a region on a single screen.");
  EXPECT_TRUE(eventually([&] { return !t.visible("Vexlo selection"); }));
  EXPECT_TRUE(t.files(".mp4").empty());
}

}  // namespace
}  // namespace vexlo
