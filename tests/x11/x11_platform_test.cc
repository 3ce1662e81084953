// The X11 Platform on the test desktop (openbox, monitors LEFT and RIGHT):
// the window list with frame geometry, and restore, minimize and is_window
// on real windows. Other tests may open windows on the same desktop at the
// same time, so each test looks only at its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "support/test_window.h"

// Last: Xlib's macros (None, Status...) would clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;

// Our own X connection, to read what the window manager did.
struct XView {
  ::Display* display = XOpenDisplay(nullptr);
  // The connection is opened in the member initializer and may be null when no display is
  // reachable, so it is closed only when it was opened; SetUp reports the null case.
  ~XView() {
    if (display) XCloseDisplay(display);
  }
  // _NET_FRAME_EXTENTS: left, right, top, bottom.
  std::vector<long> frame_extents(NativeWindow window) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length argument counts 32-bit units, so 0 and 4 ask for all four extents, and only
    // CARDINAL data is accepted.
    XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                       &type, &format, &items, &after, &data);
    std::vector<long> extents;
    // Xlib hands back format-32 items as C longs, hence the cast to long; any other item count,
    // such as before the window manager has framed the window, gives an empty vector, which the
    // own-window test uses as "not yet managed".
    if (data && items == 4) extents.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
    if (data) XFree(data);
    return extents;
  }
  Window active_window() const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                       False, XA_WINDOW, &type, &format, &items, &after, &data);
    // The property holds one window id; a missing property or a different count gives 0, which
    // matches no test window.
    Window active = data && items == 1 ? *reinterpret_cast<Window*>(data) : 0;
    if (data) XFree(data);
    return active;
  }
};

struct X11PlatformTest : ::testing::Test {
  void SetUp() override {
    // Without DISPLAY every test is skipped; with it set, a connection that failed to open is a
    // hard failure rather than a skip.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_NE(x.display, nullptr);
  }
  // A title no other test uses.
  static std::string unique(const std::string& title) { return title + " #" + std::to_string(getpid()); }

  // A failed listing is recorded as a non-fatal failure and returned as an empty list, so lookups
  // report "not listed" instead of dereferencing an error.
  std::vector<WindowInfo> windows() {
    auto list = platform->windows();
    EXPECT_TRUE(list.ok()) << list.error().message;
    return list.ok() ? *list : std::vector<WindowInfo>{};
  }
  // Each call takes a fresh listing and scans it linearly by window id, so two calls may see
  // different states.
  std::optional<WindowInfo> find(NativeWindow id) {
    for (const WindowInfo& w : windows()) {
      if (w.hwnd == id) return w;
    }
    return std::nullopt;
  }
  // Polls the window list until `ready` holds for the window (the window
  // manager works asynchronously); gives the last state seen.
  std::optional<WindowInfo> find_when(NativeWindow id,
                                      const std::function<bool(const std::optional<WindowInfo>&)>& ready) {
    std::optional<WindowInfo> seen;
    // The loop makes at most 200 tries 25 ms apart, about five seconds; the last state is returned
    // even if `ready` never held, so callers still assert on it.
    for (int i = 0; i < 200; ++i) {
      seen = find(id);
      if (ready(seen)) break;
      std::this_thread::sleep_for(25ms);
    }
    return seen;
  }

  // Each test gets its own platform, separate from the XView connection that checks the window
  // manager's view.
  std::shared_ptr<Platform> platform = make_platform();
  XView x;
};

TEST_F(X11PlatformTest, ListsWindowsWithFrameGeometryMonitorProcessAndState) {
  const std::string left_title = unique("Fenêtre ✓ 漢字");
  const std::string right_title = unique("Right side");
  // The position and size are those of the client area; the listed rect adds the frame, checked
  // below.
  auto left = TestWindow::open({"--title", left_title, "--x", "50", "--y", "60", "--width", "300", "--height", "200"});
  auto right = TestWindow::open(
      {"--title", right_title, "--x", "2100", "--y", "300", "--width", "400", "--height", "250", "--color", "0000ff"});
  auto minimized = TestWindow::open({"--title", unique("Minimized one"), "--minimized"});
  auto elsewhere = TestWindow::open({"--title", unique("On desktop 3"), "--desktop", "2"});
  // The title holds only a space, a tab and an ideographic space, so it is expected to be left out
  // of the list.
  auto blank = TestWindow::open({"--title", " \t\u3000 "});
  auto spaced = TestWindow::open({"--title", "  " + unique("Leading spaces")});
  // This window sets only the legacy WM_NAME property, so the listing must fall back to it and
  // decode it as Latin-1.
  auto legacy = TestWindow::open({"--title", unique("Légende"), "--wm-name-only"});
  ASSERT_TRUE(left && right && minimized && elsewhere && blank && spaced && legacy);

  const std::vector<WindowInfo> list = windows();
  auto position = [&](NativeWindow id) {
    return std::find_if(list.begin(), list.end(), [&](const WindowInfo& w) { return w.hwnd == id; });
  };
  ASSERT_NE(position(left->id()), list.end());
  ASSERT_NE(position(right->id()), list.end());
  // Iterators into the same vector compare by position; the window opened later must come first,
  // which means the list runs from top to bottom of the stacking order.
  EXPECT_LT(position(right->id()), position(left->id())) << "the later window is above the earlier one";

  // The left window's extents are used for both windows, so the test relies on both getting the
  // same decoration.
  const auto extents = x.frame_extents(left->id());
  ASSERT_EQ(extents.size(), 4u);
  const WindowInfo& l = *position(left->id());
  EXPECT_EQ(l.title, left_title);
  // The origin is the requested 50,60 and the size adds the frame; for example, extents 1, 1, 20,
  // 1 turn 300x200 into 302x221.
  EXPECT_EQ(l.rect, (Rect{50, 60, static_cast<uint32_t>(300 + extents[0] + extents[1]),
                          static_cast<uint32_t>(200 + extents[2] + extents[3])}));
  EXPECT_EQ(l.monitor, 0u);
  EXPECT_FALSE(l.minimized);
  EXPECT_EQ(l.pid, static_cast<uint32_t>(left->pid()));
  EXPECT_EQ(l.process, "x11_test_window");

  const WindowInfo& r = *position(right->id());
  EXPECT_EQ(r.rect, (Rect{2100, 300, static_cast<uint32_t>(400 + extents[0] + extents[1]),
                          static_cast<uint32_t>(250 + extents[2] + extents[3])}));
  // An x of 2100 is expected to fall on the second monitor, index 1.
  EXPECT_EQ(r.monitor, 1u);

  ASSERT_NE(position(minimized->id()), list.end());
  const WindowInfo& m = *position(minimized->id());
  EXPECT_TRUE(m.minimized);
  // A minimized window is listed with neither a rect nor a monitor.
  EXPECT_EQ(m.rect, std::nullopt);
  EXPECT_EQ(m.monitor, std::nullopt);
  EXPECT_EQ(m.pid, static_cast<uint32_t>(minimized->pid()));

  EXPECT_EQ(position(elsewhere->id()), list.end()) << "a window on another desktop is left out";
  EXPECT_EQ(position(blank->id()), list.end()) << "a white-space title is left out";
  ASSERT_NE(position(spaced->id()), list.end());
  // Leading spaces are kept in the title; only titles that are entirely white space are dropped.
  EXPECT_EQ(position(spaced->id())->title, "  " + unique("Leading spaces"));
  ASSERT_NE(position(legacy->id()), list.end());
  EXPECT_EQ(position(legacy->id())->title, unique("Légende")) << "WM_NAME in Latin-1";
}

TEST_F(X11PlatformTest, TheListingProcessOwnWindowsAreLeftOut) {
  ::Display* d = x.display;
  // The window belongs to the test process itself, and _NET_WM_PID below names this process, so
  // only the own-process rule can exclude it.
  const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
  const std::string title = unique("Own window");
  XChangeProperty(d, own, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // Format-32 property data is passed as an array of long, so the pid is widened before the call.
  const long pid = getpid();
  XChangeProperty(d, own, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, own);
  XSync(d, False);
  // Wait until the manager shows it, so that only the process rule can
  // leave it out.
  bool viewable = false;
  // The same five-second bound; the window counts as shown once it is viewable and framed.
  for (int i = 0; i < 200 && !viewable; ++i) {
    XWindowAttributes attributes;
    viewable = XGetWindowAttributes(d, own, &attributes) && attributes.map_state == IsViewable &&
               !x.frame_extents(own).empty();
    if (!viewable) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(viewable);
  EXPECT_EQ(find(own), std::nullopt);
  XDestroyWindow(d, own);
  XSync(d, False);
}

TEST_F(X11PlatformTest, RestoreAndMinimizeARealWindow) {
  const std::string title = unique("Restore me");
  auto focused = TestWindow::open({"--title", unique("Has the focus"), "--x", "900", "--y", "500"});
  auto window = TestWindow::open({"--title", title, "--x", "400", "--y", "300", "--minimized"});
  ASSERT_TRUE(focused && window);
  auto listed = find(window->id());
  ASSERT_TRUE(listed && listed->minimized);
  EXPECT_TRUE(platform->is_window(*listed));

  // The active window is read before restoring; the check below rules out the case where the
  // window already had the focus, which would make the focus check prove nothing.
  const Window active_before = x.active_window();
  const auto restored = platform->restore(*listed);
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  auto shown = find(window->id());
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->minimized);
  ASSERT_NE(active_before, window->id());
  EXPECT_NE(x.active_window(), window->id()) << "restoring does not give the window the focus";
  // The manager may still animate the frame into place.
  shown = find_when(window->id(), [](const auto& w) { return w && w->rect && w->rect->x == 400 && w->rect->y == 300; });
  ASSERT_TRUE(shown && shown->rect);
  EXPECT_EQ(shown->rect->x, 400);
  EXPECT_EQ(shown->rect->y, 300);
  EXPECT_EQ(shown->monitor, 0u);

  // The result of minimize is not checked; the listing is polled until it reports the window
  // minimized.
  platform->minimize(*shown);
  auto hidden = find_when(window->id(), [](const auto& w) { return w && w->minimized; });
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->minimized);
  EXPECT_EQ(hidden->rect, std::nullopt);

  window->close();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // `listed` still holds the closed window's id, and is_window must turn false once the server
    // has destroyed it.
    gone = !platform->is_window(*listed);
    if (!gone) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(gone);
  platform->minimize(*listed);  // a window that is gone: nothing happens, nothing fails
}

TEST_F(X11PlatformTest, RestoreOfAWindowThatStaysHiddenFailsWithItsTitle) {
  // An override-redirect window that claims to be hidden: no window
  // manager will ever change its state.
  ::Display* d = x.display;
  XSetWindowAttributes attributes{};
  // With override_redirect the window manager ignores the window, so the hidden state set by hand
  // is never cleared and restore cannot succeed.
  attributes.override_redirect = True;
  const Window stuck = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attributes);
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  XChangeProperty(d, stuck, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&hidden), 1);
  XSync(d, False);
  WindowInfo window;
  window.title = "Stuck \"one\"";
  window.hwnd = stuck;
  window.minimized = true;
  const auto status = platform->restore(window);
  ASSERT_FALSE(status.ok());
  // The title is wrapped in quotes without escaping its own quotes, and the failure carries exit
  // code 1.
  EXPECT_EQ(status.error().message, "\"Stuck \"one\"\" would not restore");
  EXPECT_EQ(status.error().exit_code, 1);
  XDestroyWindow(d, stuck);
  XSync(d, False);
}

TEST_F(X11PlatformTest, AnXidThatNamesNoWindowIsNoWindow) {
  WindowInfo window;
  window.title = "nothing";
  // The id is not one the test created; all three calls must return normally, and only restore
  // reports a failure.
  window.hwnd = 0x1FFFFFFF;  // X errors about it must not end the process
  EXPECT_FALSE(platform->is_window(window));
  platform->minimize(window);
  EXPECT_FALSE(platform->restore(window).ok());
}

}  // namespace
}  // namespace vexlo
