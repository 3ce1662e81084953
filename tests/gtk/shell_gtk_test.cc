// The GTK shell on the X desktop, through its probe application
// (tests/tools/gtk/gtk_shell_probe): the page bridge, the schemes, window
// placement, shortcuts, the clipboard, the tray over D-Bus, autostart and
// the single instance.
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/decode.h"
#include "support/pixels.h"
#include "support/x11/desktop_session.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::says;

struct Probe {
  explicit Probe(const test::DesktopSession& session, std::vector<std::string> args = {},
                 std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    auto options = session.options();
    options.env.emplace_back("UBSAN_OPTIONS", test::gui_ubsan_options());
    for (auto& entry : extra_env) options.env.push_back(entry);
    child = test::Child::start(test::tool_path("gtk_shell_probe"), args, options);
  }
  ~Probe() {
    if (!child->wait_for(0ms)) {
      child->write_stdin("exit 0\n");
      if (!child->wait_for(20s)) child->kill();
    }
  }
  bool ready() { return says(*child, "ready"); }
  void send(const std::string& line) { child->write_stdin(line + "\n"); }
  // Sends a line and waits for one more answer line like `answer`.
  bool ask(const std::string& line, const std::string& answer) {
    const size_t before = count(child->out(), answer);
    send(line);
    return child->wait_for_out([&](const std::string& out) { return count(out, answer) > before; }, 60s);
  }
  static size_t count(const std::string& out, const std::string& line) {
    size_t n = 0;
    for (const auto& found : test::lines_starting(out, line)) n += found == line;
    return n;
  }
  std::unique_ptr<test::Child> child;
};

std::string run(const std::string& program, const std::vector<std::string>& args, const test::DesktopSession& session) {
  const auto result = test::run_process(program, args, {}, session.options(), 60s);
  return result.out;
}

TEST(GtkShell, PagesReachCommandsAndHearEventsInHiddenWindows) {
  test::DesktopSession session("gtk_shell");
  Probe probe(session);
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  for (const std::string window : {"settings", "overlay"}) {
    const std::string page = "page " + window + " ";
    // The host is there before the page's scripts, and the page's inline
    // script is refused by the content security policy.
    EXPECT_TRUE(says(*probe.child,
                     page + R"({"frameUrl":"vexlo://localhost/frame","hostKeys":["frameUrl","hideWindow","invoke","listen"],"inlineRan":false,"loaded":"/probe.html"})"));
    EXPECT_TRUE(says(*probe.child, "command " + window + " echo {\"a\":1,\"text\":\"é\\\"\u2028\"}"));
    EXPECT_TRUE(says(*probe.child, page + "{\"echo\":{\"a\":1,\"text\":\"é\\\"\u2028\"}}"));
    EXPECT_TRUE(says(*probe.child, page + R"({"fail":"it failed"})"));
    EXPECT_TRUE(says(*probe.child, page + R"({"unknown":"command nope not found"})"));
    // An answer given later from another thread.
    EXPECT_TRUE(says(*probe.child, page + R"({"later":"from another thread"})"));
  }
  // Events reach every listener of the name, in hidden windows too.
  EXPECT_TRUE(probe.ask(R"(emit overlay probe://event {"to":"overlay"})", "emit ok"));
  EXPECT_TRUE(says(*probe.child, R"(page overlay {"event":{"to":"overlay"}})"));
  EXPECT_TRUE(says(*probe.child, R"(page overlay {"again":{"to":"overlay"}})"));
  EXPECT_TRUE(probe.ask(R"(emit * probe://event [1,"two",null])", "emit ok"));
  EXPECT_TRUE(says(*probe.child, R"(page settings {"event":[1,"two",null]})"));
  EXPECT_TRUE(says(*probe.child, R"(page overlay {"event":[1,"two",null]})"));
  EXPECT_EQ(test::lines_starting(probe.child->out(), R"(page settings {"event":{"to")").size(), 0u);
  EXPECT_TRUE(probe.ask("emit nowhere probe://event 1", "emit failed: there is no window labelled nowhere"));
}

TEST(GtkShell, FrameSchemeServesTheApplicationsAnswer) {
  test::DesktopSession session("gtk_shell");
  Probe probe(session);
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  ASSERT_TRUE(says(*probe.child, R"(page overlay {"later":"from another thread"})"));
  EXPECT_TRUE(probe.ask("emit overlay probe://frame null", "emit ok"));
  EXPECT_TRUE(says(*probe.child, R"(page overlay {"frame":[2,1]})")) << probe.child->out();
  EXPECT_EQ(test::lines_starting(probe.child->out(), "frame-request vexlo://localhost/frame?t=").size(), 1u);
}

// Whether another client can take the keyboard now (nobody holds it).
bool keyboard_free() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool free =
      XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
  return free;
}

// Polls `holds` every 50 ms for at most 10 s.
template <typename Check>
bool eventually(Check holds) {
  for (int i = 0; i < 200; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The overlay covers both monitors in physical pixels, on top, and takes
// the keyboard when focused; the page's hideWindow hides its own window.
// Held from a shortcut's press on, the keyboard stays the overlay's while
// it is shown, with the focus or without, and is given back as it hides.
TEST(GtkShell, OverlayWindowCoversTheDesktopAndTakesKeys) {
  test::DesktopSession session("gtk_shell");
  Probe probe(session);
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  ASSERT_TRUE(says(*probe.child, R"(page overlay {"later":"from another thread"})"));
  EXPECT_EQ(run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Probe (overlay|settings)$"}, session), "");
  EXPECT_TRUE(probe.ask("size overlay 3840 1080", "size ok"));
  EXPECT_TRUE(probe.ask("move overlay 0 0", "move ok"));
  ASSERT_TRUE(keyboard_free());
  EXPECT_TRUE(probe.ask("hold overlay", "hold ok"));
  EXPECT_FALSE(keyboard_free());
  // The probe's overlay does not take the focus when shown.
  EXPECT_TRUE(probe.ask("show overlay", "show ok"));
  ASSERT_TRUE(eventually([&] {
    return !run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Probe overlay$"}, session).empty();
  }));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(keyboard_free()) << "the keyboard was let go before the overlay had the focus";
  EXPECT_TRUE(probe.ask("focus overlay", "focus ok"));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(keyboard_free()) << "the keyboard was let go while the overlay was up";
  const std::string id = run("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Probe overlay$"}, session);
  ASSERT_FALSE(id.empty());
  const std::string geometry = run("/usr/bin/xdotool", {"getwindowgeometry", id.substr(0, id.find('\n'))}, session);
  EXPECT_NE(geometry.find("Position: 0,0"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 3840x1080"), std::string::npos) << geometry;
  // The page is drawn over the right monitor too: the probe page's green
  // (the web view paints its first frame a moment after the window maps).
  bool green = false;
  for (int attempt = 0; attempt < 50 && !green; ++attempt) {
    const auto shot = test::run_process(test::cli_path(), {"capture", "--monitor", "1", "--allow-desktop", "--out",
                                                           (session.dir() / "right.png").string()},
                                        {}, session.options());
    ASSERT_EQ(shot.exit_code, 0) << shot.err;
    const auto right = test::decode_image_file(session.dir() / "right.png");
    ASSERT_TRUE(right);
    green = test::all_of(*right, 100, 100, 1700, 800, {0, 255, 0, 255});
  }
  EXPECT_TRUE(green);

  run("/usr/bin/xdotool", {"key", "Escape"}, session);
  EXPECT_TRUE(says(*probe.child, R"(page overlay {"key":"Escape"})"));
  EXPECT_TRUE(probe.ask("emit overlay probe://hide null", "emit ok"));
  for (int i = 0; i < 100 && !run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Probe overlay$"}, session).empty();
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Probe overlay$"}, session), "");
  EXPECT_TRUE(eventually(keyboard_free)) << "the overlay kept the keyboard after it had gone";
}

// The root's child window of that name, mapped or not; 0 when none.
Window named_window(Display* display, const char* name) {
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* text = nullptr;
    if (XFetchName(display, children[i], &text) && text) {
      if (std::string(text) == name) found = children[i];
      XFree(text);
    }
  }
  if (children) XFree(children);
  return found;
}

// The pixel at (10, 10) of a drawable as 0xRRGGBB; none when it is no
// drawable, or not one that can be read.
std::optional<unsigned long> pixel_of(Display* display, Drawable drawable) {
  XImage* image = XGetImage(display, drawable, 10, 10, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

// What another X client can find of a still picture of the colour `rgb`
// that has gone: the still's window, mapped again by that client, and
// every drawable among the first resources of the still's connection.
std::vector<std::string> still_picture_leftovers(unsigned long rgb) {
  std::vector<std::string> found;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {"no display"};
  auto* previous = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  const Window still = named_window(display, "Vexlo frozen desktop");
  if (!still) found.push_back("no still window to look at");
  if (still) {
    XMapRaised(display, still);
    XSync(display, False);
    if (pixel_of(display, still) == rgb) found.push_back("the window, mapped again");
    XUnmapWindow(display, still);
    // The resources of one client share the bits above its id mask.
    const XID base = still & ~XID{0x1fffff};
    for (XID id = base; id < base + 256; ++id) {
      if (id != still && pixel_of(display, id) == rgb) found.push_back("drawable " + std::to_string(id));
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

// The frozen desktop shows as a still at once, darkened as the overlay's
// veil darkens it, over the place of a window that is not shown yet; the
// window's page replaces it once it has drawn after being shown, and hiding
// the window takes a still away at once.
TEST(GtkShell, StillPictureStandsInForTheOverlayUntilItsPageHasDrawn) {
  test::DesktopSession session("gtk_shell");
  Probe probe(session);
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  ASSERT_TRUE(says(*probe.child, R"(page overlay {"later":"from another thread"})"));
  auto visible = [&](const std::string& name) {
    return !run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", name}, session).empty();
  };
  auto monitor = [&](int index) {
    const auto out = session.dir() / ("monitor" + std::to_string(index) + ".png");
    const auto shot = test::run_process(test::cli_path(), {"capture", "--monitor", std::to_string(index), "--allow-desktop",
                                                           "--out", out.string()},
                                        {}, session.options());
    EXPECT_EQ(shot.exit_code, 0) << shot.err;
    return test::decode_image_file(out);
  };
  EXPECT_TRUE(probe.ask("size overlay 3840 1080", "size ok"));
  EXPECT_TRUE(probe.ask("move overlay 0 0", "move ok"));
  EXPECT_TRUE(probe.ask("top overlay", "top ok"));

  // Readied at start for the desktop's size, the still shows nothing yet:
  // the desktop is as it was.
  {
    const auto left_before = monitor(0), right_before = monitor(1);
    ASSERT_TRUE(left_before && right_before);
    ASSERT_TRUE(probe.ask("prepare overlay 3840 1080", "prepare ok")) << probe.child->out();
    EXPECT_FALSE(visible("^Vexlo frozen desktop$"));
    const auto left_after = monitor(0), right_after = monitor(1);
    ASSERT_TRUE(left_after && right_after);
    EXPECT_TRUE(left_after->pixels == left_before->pixels && right_after->pixels == right_before->pixels);
  }

  // Up when the call returns: red on the left monitor, blue on the right,
  // at half strength under a veil of 0.5; the overlay itself still hidden.
  ASSERT_TRUE(probe.ask("still overlay 3840 1080 ff0000 0000ff 0.5", "still ok")) << probe.child->out();
  EXPECT_TRUE(visible("^Vexlo frozen desktop$"));
  EXPECT_FALSE(visible("^Probe overlay$"));
  auto left = monitor(0), right = monitor(1);
  ASSERT_TRUE(left && right);
  EXPECT_TRUE(test::all_of(*left, {127, 0, 0, 255}));
  EXPECT_TRUE(test::all_of(*right, {0, 0, 127, 255}));
  // Reads the left monitor (and the right one, with `both`) until `holds`
  // finds what it should show, at most 50 times.
  auto shows = [&](auto holds, bool both = false) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      left = monitor(0);
      if (both) right = monitor(1);
      if (!left || (both && !right)) return false;
      if (holds()) return true;
    }
    return false;
  };
  // Waits (at most `tries` looks, 20 ms apart) for the still to go, then for
  // the page's own green to show on both monitors.
  auto page_takes_over = [&](int tries) {
    bool gone = false;
    for (int i = 0; i < tries && !gone; ++i) {
      gone = !visible("^Vexlo frozen desktop$");
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(shows(
        [&] {
          return test::all_of(*left, 100, 100, 1700, 800, {0, 255, 0, 255}) &&
                 test::all_of(*right, 100, 100, 1700, 800, {0, 255, 0, 255});
        },
        true));
  };

  // A drag begun on the still is drawn there (the picture undimmed inside
  // it), and lasts past the showing of the window: the page gets it whole
  // once the button is let go.
  const std::string xdotool = "/usr/bin/xdotool";
  run(xdotool, {"mousemove", "--sync", "400", "300", "mousedown", "1", "mousemove", "--sync", "550", "400",
                "mousemove", "--sync", "700", "500"},
      session);
  EXPECT_TRUE(shows([&] {
    return test::all_of(*left, 400, 300, 300, 1, {255, 255, 255, 255}) &&
           test::all_of(*left, 402, 302, 296, 196, {255, 0, 0, 255}) &&
           test::all_of(*left, 100, 600, 200, 200, {127, 0, 0, 255});
  }));
  // Shown, the page draws (the probe page is green) and the still goes.
  EXPECT_TRUE(probe.ask("show overlay", "show ok"));
  run(xdotool, {"mousemove", "--sync", "720", "510", "mouseup", "1"}, session);
  EXPECT_TRUE(says(*probe.child,
                   R"(page overlay {"stillGesture":{"all":false,"cancel":false,"from":{"x":400,"y":300},"to":{"x":720,"y":510}}})"));
  page_takes_over(200);

  // A drag on the page is drawn by the still over it as the pointer moves:
  // the frozen picture undimmed inside the selection, dimmed around it.
  run(xdotool, {"mousemove", "--sync", "1000", "200", "mousedown", "1", "mousemove", "--sync", "1300", "400",
                "mousemove", "--sync", "1500", "600"},
      session);
  EXPECT_TRUE(shows([&] {
    return test::all_of(*left, 1000, 200, 500, 1, {255, 255, 255, 255}) &&
           test::all_of(*left, 1002, 202, 496, 396, {255, 0, 0, 255}) &&
           test::all_of(*left, 1100, 700, 600, 300, {127, 0, 0, 255});
  }));
  EXPECT_TRUE(visible("^Vexlo frozen desktop$"));
  // The selection stays where the button came up.
  run(xdotool, {"mousemove", "--sync", "1200", "500", "mouseup", "1"}, session);
  EXPECT_TRUE(shows([&] {
    return test::all_of(*left, 1002, 202, 196, 296, {255, 0, 0, 255}) &&
           test::all_of(*left, 1210, 510, 290, 90, {127, 0, 0, 255});
  }));
  EXPECT_TRUE(probe.ask("hide overlay", "hide ok"));
  EXPECT_FALSE(visible("^Vexlo frozen desktop$"));
  EXPECT_EQ(still_picture_leftovers(0xff0000), std::vector<std::string>{});

  // A still whose window is hidden before it is shown goes with it.
  ASSERT_TRUE(probe.ask("still overlay 3840 1080 00ff00 ffffff 0.2", "still ok"));
  EXPECT_TRUE(visible("^Vexlo frozen desktop$"));
  left = monitor(0);
  ASSERT_TRUE(left);
  EXPECT_TRUE(test::all_of(*left, {0, 204, 0, 255}));
  EXPECT_TRUE(probe.ask("hide overlay", "hide ok"));
  EXPECT_FALSE(visible("^Vexlo frozen desktop$"));
  EXPECT_FALSE(visible("^Probe overlay$"));
  // Gone, the picture is nowhere on the server any more.
  EXPECT_EQ(still_picture_leftovers(0x00cc00), std::vector<std::string>{});
  EXPECT_EQ(still_picture_leftovers(0x00ff00), std::vector<std::string>{});

  // A page whose picture has not come when its window is shown (a loaded
  // machine still decoding it): the still stays, however long the picture
  // takes, well past the still's own limit for a page that never draws;
  // the page's bare background never shows.
  ASSERT_TRUE(probe.ask("emit overlay probe://late-frame null", "emit ok"));
  ASSERT_TRUE(says(*probe.child, R"(page overlay {"lateFrame":"waiting"})")) << probe.child->out();
  ASSERT_TRUE(probe.ask("still overlay 3840 1080 ff0000 0000ff 0.5", "still ok")) << probe.child->out();
  ASSERT_TRUE(probe.ask("show overlay", "show ok"));
  const auto shown = std::chrono::steady_clock::now();
  int looks = 0;
  while (std::chrono::steady_clock::now() - shown < 5s || looks < 3) {
    ++looks;
    ASSERT_TRUE(visible("^Vexlo frozen desktop$")) << "look " << looks;
    left = monitor(0), right = monitor(1);
    ASSERT_TRUE(left && right);
    ASSERT_TRUE(test::all_of(*left, {127, 0, 0, 255}) && test::all_of(*right, {0, 0, 127, 255})) << "look " << looks;
  }
  EXPECT_EQ(test::lines_starting(probe.child->out(), "frame-request vexlo://localhost/frame?late=").size(), 0u);
  // The picture comes: the page takes over.
  ASSERT_TRUE(probe.ask("emit overlay probe://late-frame-in null", "emit ok"));
  EXPECT_TRUE(says(*probe.child, R"(page overlay {"lateFrame":[2,1]})")) << probe.child->out();
  page_takes_over(500);
  EXPECT_TRUE(probe.ask("hide overlay", "hide ok"));
}

TEST(GtkShell, ShortcutsFireWithLocksAndRefuseKeysOthersHold) {
  test::DesktopSession session("gtk_shell");
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Another client holds Ctrl+Shift+F10 first.
  const KeyCode f10 = XKeysymToKeycode(display, XK_F10);
  XGrabKey(display, f10, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);

  Probe probe(session, {"--shortcut", "Ctrl+Shift+F9", "--shortcut", "Ctrl+Shift+F10", "--shortcut", "Ctrl+Shift+F9",
                        "--shortcut", "Super+Numpad7", "--shortcut", "NoSuchKey"});
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  EXPECT_TRUE(says(*probe.child, "register Ctrl+Shift+F9 ok"));
  EXPECT_TRUE(says(*probe.child, "register Ctrl+Shift+F10 failed: Ctrl+Shift+F10 is already taken by another program"));
  EXPECT_TRUE(says(*probe.child, "register Ctrl+Shift+F9 failed: Ctrl+Shift+F9 is already registered"));
  EXPECT_TRUE(says(*probe.child, "register Super+Numpad7 ok"));
  EXPECT_TRUE(says(*probe.child, "register NoSuchKey failed: could not register NoSuchKey: this desktop has no key NoSuchKey"));

  run("/usr/bin/xdotool", {"key", "ctrl+shift+F9"}, session);
  EXPECT_TRUE(says(*probe.child, "shortcut Ctrl+Shift+F9 pressed"));
  EXPECT_TRUE(says(*probe.child, "shortcut Ctrl+Shift+F9 released"));
  // With NumLock and CapsLock on, the same shortcut still reaches us.
  run("/usr/bin/xdotool", {"key", "Num_Lock", "Caps_Lock"}, session);
  run("/usr/bin/xdotool", {"key", "ctrl+shift+F9", "super+KP_7"}, session);
  run("/usr/bin/xdotool", {"key", "Num_Lock", "Caps_Lock"}, session);
  EXPECT_TRUE(probe.child->wait_for_out(
      [](const std::string& out) { return test::lines_starting(out, "shortcut Ctrl+Shift+F9 pressed").size() == 2; },
      30s));
  EXPECT_TRUE(says(*probe.child, "shortcut Super+Numpad7 pressed"));
  // Another combination of the key is not ours.
  run("/usr/bin/xdotool", {"key", "ctrl+F9"}, session);

  // Dropped shortcuts are free for others, and fire no more.
  EXPECT_TRUE(probe.ask("unregister", "unregister ok"));
  run("/usr/bin/xdotool", {"key", "ctrl+shift+F9"}, session);
  EXPECT_TRUE(probe.ask("register Ctrl+Shift+F10", "register Ctrl+Shift+F10 failed: Ctrl+Shift+F10 is already taken by another program"));
  XUngrabKey(display, f10, ControlMask | ShiftMask, DefaultRootWindow(display));
  XSync(display, False);
  EXPECT_TRUE(probe.ask("register Ctrl+Shift+F10", "register Ctrl+Shift+F10 ok"));
  XCloseDisplay(display);
  EXPECT_EQ(test::lines_starting(probe.child->out(), "shortcut Ctrl+Shift+F9 pressed").size(), 2u);
  EXPECT_EQ(test::lines_starting(probe.child->out(), "shortcut Ctrl+F9").size(), 0u);
}

// The four PrintScreen shortcuts of the default settings, with their
// CapsLock and NumLock variants, never refuse one another; an error the
// toolkit's own earlier request draws is not charged to a shortcut; a
// combination another client holds, even only with NumLock on, is refused
// for that shortcut alone.
TEST(GtkShell, PrintScreenShortcutsRegisterTogetherAndFireInEveryLockState) {
  test::DesktopSession session("gtk_shell");
  const std::vector<std::string> defaults = {"PrintScreen", "Shift+PrintScreen", "Ctrl+PrintScreen",
                                             "Ctrl+Shift+PrintScreen"};
  const std::vector<std::string> keys = {"Print", "shift+Print", "ctrl+Print", "ctrl+shift+Print"};
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const KeyCode f10 = XKeysymToKeycode(display, XK_F10);
  XGrabKey(display, f10, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);

  // A keymap without Alt, Super and NumLock keys, as some desktops have:
  // nothing then asks the server a question between the toolkit's request
  // and the grab, so the toolkit's refused request (whose error it ignores)
  // is answered while the first shortcut is being grabbed.
  const auto saved_keymap = session.dir() / "keymap";
  std::ofstream(saved_keymap) << run("/usr/bin/xmodmap", {"-pke"}, session);
  {
    std::ifstream in(saved_keymap);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" Alt_L") == std::string::npos && line.find(" Super_L") == std::string::npos &&
          line.find(" Num_Lock") == std::string::npos) {
        continue;
      }
      run("/usr/bin/xmodmap", {"-e", line.substr(0, line.find('=') + 1)}, session);
    }
  }
  Probe probe(session);
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  EXPECT_TRUE(probe.ask("register-after-stray PrintScreen", "register PrintScreen ok")) << probe.child->out();
  run("/usr/bin/xmodmap", {saved_keymap.string()}, session);
  for (size_t i = 1; i < defaults.size(); ++i) {
    EXPECT_TRUE(probe.ask("register " + defaults[i], "register " + defaults[i] + " ok")) << probe.child->out();
  }

  auto presses_in = [](const std::string& out, const std::string& accelerator) {
    return test::lines_starting(out, "shortcut " + accelerator + " pressed").size();
  };
  auto presses = [&](const std::string& accelerator) { return presses_in(probe.child->out(), accelerator); };
  // Each lock state: none, CapsLock, NumLock, both (each toggled on, used,
  // and toggled off again).
  const std::vector<std::vector<std::string>> locks = {{}, {"Caps_Lock"}, {"Num_Lock"}, {"Num_Lock", "Caps_Lock"}};
  for (size_t state = 0; state < locks.size(); ++state) {
    std::vector<std::string> toggle = {"key"};
    toggle.insert(toggle.end(), locks[state].begin(), locks[state].end());
    if (!locks[state].empty()) run("/usr/bin/xdotool", toggle, session);
    for (size_t i = 0; i < keys.size(); ++i) {
      run("/usr/bin/xdotool", {"key", keys[i]}, session);
      EXPECT_TRUE(probe.child->wait_for_out(
          [&](const std::string& out) { return presses_in(out, defaults[i]) == state + 1; }, 30s))
          << defaults[i] << " in lock state " << state << "\n" << probe.child->out();
    }
    if (!locks[state].empty()) run("/usr/bin/xdotool", toggle, session);
  }
  // One press, one shortcut: no press reached another one's handler.
  for (const auto& accelerator : defaults) EXPECT_EQ(presses(accelerator), locks.size()) << accelerator;

  // Another client holds Shift+PrintScreen with NumLock only.
  EXPECT_TRUE(probe.ask("unregister", "unregister ok"));
  const KeyCode print = XKeysymToKeycode(display, XK_Print);
  XGrabKey(display, print, ShiftMask | Mod2Mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  for (const auto& accelerator : defaults) {
    const std::string answer = accelerator == "Shift+PrintScreen"
                                   ? "register Shift+PrintScreen failed: Shift+PrintScreen is already taken by another program"
                                   : "register " + accelerator + " ok";
    EXPECT_TRUE(probe.ask("register " + accelerator, answer)) << probe.child->out();
  }
  run("/usr/bin/xdotool", {"key", "Print"}, session);
  EXPECT_TRUE(probe.child->wait_for_out(
      [&](const std::string& out) { return presses_in(out, "PrintScreen") == locks.size() + 1; }, 30s));
  XUngrabKey(display, print, ShiftMask | Mod2Mask, root);
  XUngrabKey(display, f10, ControlMask | ShiftMask, root);
  XCloseDisplay(display);
}

TEST(GtkShell, ClipboardOffersThePictureAsPng) {
  test::DesktopSession session("gtk_shell");
  Probe probe(session);
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  EXPECT_TRUE(probe.ask("clipboard 4 3 ff8000", "clipboard ok"));
  const std::string targets = run("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", "TARGETS"}, session);
  EXPECT_NE(targets.find("image/png\n"), std::string::npos) << targets;
  const auto png = test::run_process("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", "image/png"}, {}, session.options());
  const auto picture = test::decode_image({reinterpret_cast<const uint8_t*>(png.out.data()), png.out.size()});
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->width, 4u);
  EXPECT_EQ(picture->height, 3u);
  EXPECT_TRUE(test::all_of(*picture, {0xff, 0x80, 0x00, 0xff}));
}

TEST(GtkShell, TrayMenuOverDbusMenu) {
  test::DesktopSession session("gtk_shell");
  // What another program left in the runtime folder at the icon's names:
  // the picture is written through a twin of its own, so a link at any name
  // is never written through and a leftover twin is taken back.
  const std::filesystem::path icons = session.dir() / "runtime" / "com.vexlo.screencap";
  const std::filesystem::path elsewhere = session.dir() / "elsewhere";
  std::filesystem::create_directories(icons);
  std::filesystem::create_directories(elsewhere);
  const std::vector<std::string> names = {"probe.png", "probe.png.tmp", "probe.png.vexlo-tmp"};
  for (const std::string& name : names) {
    std::ofstream(elsewhere / name) << "not the icon's";
    if (name.ends_with(".vexlo-tmp")) {
      std::filesystem::create_hard_link(elsewhere / name, icons / name);
    } else {
      std::filesystem::create_symlink(elsewhere / name, icons / name);
    }
  }
  test::TrayHost tray(session);
  Probe probe(session, {"--tray"});
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  ASSERT_TRUE(tray.wait_item());
  EXPECT_EQ(tray.ask("title"), (nlohmann::json{{"title", "Probe idle"}}));
  // The application's icon, as a file the tray host can read.
  const auto icon = tray.ask("icon");
  ASSERT_EQ(icon.value("icon", ""), "probe") << icon;
  // And the picture itself, for hosts that take it from the item.
  EXPECT_EQ(icon["pixmaps"], (nlohmann::json{{32, 32}})) << icon;
  const auto picture = test::decode_image_file(std::filesystem::path(icon.value("theme_path", "")) / "probe.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 32u);
  EXPECT_EQ(picture->height, 32u);
  EXPECT_EQ(std::filesystem::path(icon.value("theme_path", "")), icons);
  for (const std::string& name : names) {
    std::ifstream kept(elsewhere / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not the icon's") << name << " was written through";
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(icons / "probe.png")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(icons / "probe.png.vexlo-tmp")));
  auto menu = tray.menu();
  ASSERT_EQ(menu.size(), 3u) << menu;
  EXPECT_EQ(menu[0]["label"], "First item");
  EXPECT_EQ(menu[0]["shortcut"], (nlohmann::json{{"Print"}}));
  EXPECT_EQ(menu[1]["type"], "separator");
  EXPECT_EQ(menu[2]["label"], "Quit probe");

  // The menu exporter sends changes from the main loop, a moment later.
  EXPECT_TRUE(probe.ask("tray-title Probe — busy · now", "tray-title ok"));
  EXPECT_TRUE(eventually([&] { return tray.ask("title") == nlohmann::json{{"title", "Probe — busy · now"}}; }));
  EXPECT_TRUE(probe.ask("tray-item first Renamed…", "tray-item ok"));
  EXPECT_TRUE(eventually([&] { return tray.menu()[0]["label"] == "Renamed…"; })) << tray.menu();
  EXPECT_TRUE(probe.ask("tray-item nothing x", "tray-item failed: the tray menu has no item nothing"));

  // A left click, as StatusNotifierItem hosts send it; the middle click
  // (SecondaryActivate) is reported as what it is.
  EXPECT_EQ(tray.ask("activate"), (nlohmann::json{{"activated", true}}));
  EXPECT_TRUE(says(*probe.child, "icon click left up"));
  EXPECT_EQ(tray.ask("secondary"), (nlohmann::json{{"secondary", true}}));
  EXPECT_TRUE(says(*probe.child, "icon click middle up"));
  EXPECT_EQ(test::lines_starting(probe.child->out(), "icon ").size(), 2u);

  EXPECT_EQ(tray.ask("click Renamed…"), (nlohmann::json{{"clicked", "Renamed…"}}));
  EXPECT_TRUE(says(*probe.child, "menu first"));
  EXPECT_EQ(tray.ask("click Quit probe"), (nlohmann::json{{"clicked", "Quit probe"}}));
  EXPECT_TRUE(says(*probe.child, "menu quit"));
  EXPECT_EQ(probe.child->wait_for(30s), std::optional<int>(0));
}

TEST(GtkShell, AutostartEntryInTheXdgConfigFolder) {
  test::DesktopSession session("gtk_shell");
  Probe probe(session);
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  const auto entry = session.config_home() / "autostart" / "vexlo.desktop";
  // Links another program left at the entry's temporary names are never
  // written through.
  std::filesystem::create_directories(entry.parent_path());
  const auto elsewhere = session.dir() / "elsewhere.desktop";
  std::ofstream(elsewhere) << "not the entry";
  for (const char* suffix : {".tmp", ".vexlo-tmp"}) std::filesystem::create_symlink(elsewhere, entry.string() + suffix);
  EXPECT_TRUE(probe.ask("autostart exists", "autostart no"));
  EXPECT_TRUE(probe.ask("autostart create", "autostart failed: could not write " + entry.string() +
                                                ": the temporary file " + entry.string() +
                                                ".vexlo-tmp is not a regular file"));
  {
    std::ifstream kept(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not the entry");
  }
  std::filesystem::remove(entry.string() + ".vexlo-tmp");
  EXPECT_TRUE(probe.ask("autostart create", "autostart ok"));
  EXPECT_TRUE(probe.ask("autostart exists", "autostart yes"));
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nExec=" + test::tool_path("gtk_shell_probe") + " --autostart\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Probe\n")) << text;
  EXPECT_TRUE(probe.ask("autostart remove", "autostart ok"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(probe.ask("autostart remove", "autostart ok"));
}

TEST(GtkShell, SecondStartHandsOverAndEndsAtOnce) {
  test::DesktopSession session("gtk_shell");
  Probe first(session);
  ASSERT_TRUE(first.ready()) << first.child->err();
  auto second = test::run_process(test::tool_path("gtk_shell_probe"), {}, {}, session.options(), 60s);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "exit 0\n");  // the probe's own last line
  EXPECT_TRUE(says(*first.child, "second-instance"));
}

// A library that ends the program on a message of its own (GDK on an X
// error that no one trapped, GLib's error message) has the message logged
// before the program goes.
TEST(GtkShell, AMessageThatEndsTheProgramIsLogged) {
  const struct {
    const char* line;
    const char* logged;
  } cases[] = {
      {"x-error",
       "log ERROR vexlo_lib ended by a library's message: Gdk: The program 'gtk_shell_probe' received an X Window "
       "System error. This probably reflects a bug in the program. The error was 'BadWindow (invalid Window "
       "parameter)'. (Details: serial "},
      {"fatal-message the probe gives up", "log ERROR vexlo_lib ended by a library's message: the probe gives up\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::DesktopSession session("gtk_shell");
    Probe probe(session, {"--log"});
    ASSERT_TRUE(probe.ready()) << probe.child->err();
    probe.send(c.line);
    const std::optional<int> code = probe.child->wait_for(60s);
    ASSERT_TRUE(code.has_value()) << probe.child->out() << probe.child->err();
    EXPECT_NE(*code, 0);
    EXPECT_NE(probe.child->out().find(c.logged), std::string::npos) << probe.child->out() << probe.child->err();
  }
}

TEST(GtkShell, RunsWithoutASessionBus) {
  test::DesktopSession session("gtk_shell");
  Probe probe(session, {}, {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
  ASSERT_TRUE(probe.ready()) << probe.child->err();
  EXPECT_TRUE(says(*probe.child, R"(page settings {"later":"from another thread"})"));
  probe.send("exit 7");
  EXPECT_EQ(probe.child->wait_for(30s), std::optional<int>(7));
}

}  // namespace
}  // namespace vexlo
