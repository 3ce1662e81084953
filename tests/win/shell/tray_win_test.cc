// The tray icon of the Windows shell: Shell_NotifyIconW with the tray
// menu's items, its notifications and commands, tooltip and item changes.
#include "shell/win/tray_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/win/icon_win.h"
#include "shell/win/main_window_win.h"
#include "shell/win/wide_text.h"
#include "win/shell/message_pump.h"

namespace vexlo {
namespace {

// The tray menu as the application builds it.
std::vector<TrayMenuEntry> application_menu() {
  return {{"region", "Capture region\tPrintScreen"},
          {"full", "Capture all screens"},
          {"screen", "Capture this screen"},
          TrayMenuEntry::separator(),
          {"record", "Record\u2026"},
          TrayMenuEntry::separator(),
          {"settings", "Settings\u2026"},
          TrayMenuEntry::separator(),
          {"quit", "Quit Vexlo"}};
}

RgbaBitmap small_icon(uint32_t size = 16) {
  RgbaBitmap icon{size, size, std::vector<uint8_t>(size_t{size} * size * 4)};
  for (size_t i = 0; i < icon.pixels.size(); i += 4) {
    icon.pixels[i] = 200;
    icon.pixels[i + 3] = 255;
  }
  return icon;
}

struct TrayFixture : ::testing::Test {
  void SetUp() override {
    auto made = MainWindow::create(L"vexlo.test.tray");
    ASSERT_TRUE(made.ok()) << made.error().joined();
    window = std::move(*made);
    TraySpec spec;
    spec.id = "vexlo";
    spec.tooltip = "Vexlo \u2014 PrintScreen to capture";
    spec.menu = application_menu();
    spec.on_menu = [this](const std::string& id) { chosen.push_back(id); };
    spec.on_icon = [this](const TrayIconEvent& event) { events.push_back(event); };
    MainWindow* main = window.get();
    auto icon_source = [this](int size) {
      icon_sizes.push_back(size);
      return icon_from_rgba(small_icon(static_cast<uint32_t>(size)));
    };
    auto tray_made = WinTray::create(
        window->hwnd(), std::move(spec), icon_source,
        [main](std::function<void()> call) { return main->run(std::move(call)); }, [this] { return now; });
    ASSERT_TRUE(tray_made.ok()) << tray_made.error().joined();
    tray = *tray_made;
    window->add_handler(
        [this](UINT message, WPARAM wparam, LPARAM lparam) { return tray->handle(message, wparam, lparam); });
  }
  void TearDown() override {
    tray.reset();
    window.reset();
  }

  // A notification of version 4: the event in the low word of LPARAM, the
  // icon id above it, the anchor in WPARAM.
  void notify(UINT event, POINT anchor = {}) {
    SendMessageW(window->hwnd(), WinTray::kCallbackMessage,
                 MAKEWPARAM(static_cast<WORD>(anchor.x), static_cast<WORD>(anchor.y)), MAKELPARAM(event, 1));
  }

  std::unique_ptr<MainWindow> window;
  std::vector<int> icon_sizes;
  std::shared_ptr<WinTray> tray;
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> events;
  DWORD now = 0xFFFFF000;  // the tray's clock, in milliseconds; near its wrap
};

std::wstring menu_text(HMENU menu, UINT position) {
  wchar_t text[256] = {};
  GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
  return text;
}

bool is_separator(HMENU menu, UINT position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE;
  return GetMenuItemInfoW(menu, position, TRUE, &info) && (info.fType & MFT_SEPARATOR);
}

TEST_F(TrayFixture, TheIconIsAddedWithTheMenusItemsInOrder) {
  EXPECT_TRUE(tray->added());
  HMENU menu = tray->menu();
  ASSERT_EQ(GetMenuItemCount(menu), 9);
  const std::vector<TrayMenuEntry> expected = application_menu();
  for (UINT position = 0; position < expected.size(); ++position) {
    if (expected[position].is_separator()) {
      EXPECT_TRUE(is_separator(menu, position)) << position;
    } else {
      EXPECT_FALSE(is_separator(menu, position)) << position;
      EXPECT_EQ(menu_text(menu, position), widen(expected[position].text)) << position;
      // Enabled, and found by its command as well.
      EXPECT_EQ(GetMenuState(menu, position, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED), 0u) << position;
      EXPECT_EQ(GetMenuItemID(menu, position), *tray->command_id(expected[position].id)) << position;
    }
  }
  EXPECT_EQ(menu_text(menu, 0), L"Capture region\tPrintScreen");
  EXPECT_EQ(menu_text(menu, 4), L"Record\u2026");
  EXPECT_EQ(tray->tooltip(), L"Vexlo \u2014 PrintScreen to capture");
}

TEST_F(TrayFixture, AMenuCommandReachesTheMenuHandlerWithTheItemsId) {
  for (const char* id : {"region", "full", "screen", "record", "settings", "quit"}) {
    const auto command = tray->command_id(id);
    ASSERT_TRUE(command) << id;
    PostMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(*command, 0), 0);
  }
  ASSERT_TRUE(test::pump_messages_until([&] { return chosen.size() == 6; }));
  EXPECT_EQ(chosen, (std::vector<std::string>{"region", "full", "screen", "record", "settings", "quit"}));
  // A command that is not the menu's goes on to the window's other handlers.
  EXPECT_FALSE(tray->handle(WM_COMMAND, MAKEWPARAM(0x7777, 0), 0).has_value());
  EXPECT_FALSE(tray->command_id("separator").has_value());
}

TEST_F(TrayFixture, TheIconsClicksAreReportedAsTheyHappen) {
  const struct {
    UINT event;
    TrayIconEvent::Kind kind;
    MouseButton button;
    ButtonState state;
  } cases[] = {
      {WM_LBUTTONDOWN, TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down},
      {WM_LBUTTONUP, TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up},
      {WM_RBUTTONDOWN, TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Down},
      {WM_RBUTTONUP, TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up},
      {WM_MBUTTONUP, TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up},
      {WM_LBUTTONDBLCLK, TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down},
      {WM_MOUSEMOVE, TrayIconEvent::Kind::Move, MouseButton::Left, ButtonState::Up},
  };
  for (const auto& c : cases) {
    // Version 4 notifications: the event in the low word, the icon id above.
    SendMessageW(window->hwnd(), WinTray::kCallbackMessage, 0, MAKELPARAM(c.event, 1));
  }
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, cases[i].kind) << i;
    EXPECT_EQ(events[i].button, cases[i].button) << i;
    EXPECT_EQ(events[i].state, cases[i].state) << i;
  }
  // Another icon's notifications are not ours.
  SendMessageW(window->hwnd(), WinTray::kCallbackMessage, 0, MAKELPARAM(WM_LBUTTONUP, 2));
  EXPECT_EQ(events.size(), std::size(cases));
  EXPECT_TRUE(chosen.empty());  // no click chose an item
}

TEST_F(TrayFixture, EnterOrSpaceOnTheIconIsALeftClick) {
  using Kind = TrayIconEvent::Kind;
  const struct {
    const char* name;
    std::vector<UINT> notifications;
    size_t left_releases;
  } cases[] = {
      // Enter or Space on the icon focused from the keyboard.
      {"key select", {NIN_KEYSELECT}, 1},
      // Enter on the icon the mouse had selected.
      {"select", {NIN_SELECT}, 1},
      // A mouse click: the shell's selection after the release is the same click.
      {"mouse click", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}, 1},
      {"mouse click, pointer moving", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE, NIN_SELECT}, 1},
      // One Enter, which the shell often reports twice.
      {"two key selects at once", {NIN_KEYSELECT, NIN_KEYSELECT}, 1},
      {"mouse click, then Enter", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, NIN_SELECT}, 2},
  };
  for (const auto& c : cases) {
    events.clear();
    now += 10000;  // each case a while after the one before
    for (UINT notification : c.notifications) notify(notification, POINT{40, 1060});
    size_t releases = 0;
    for (const TrayIconEvent& event : events) {
      if (event.kind == Kind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up) ++releases;
    }
    EXPECT_EQ(releases, c.left_releases) << c.name;
  }
  // A key select is a whole click: the press, then the release.
  events.clear();
  now += 10000;
  notify(NIN_KEYSELECT);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].state, ButtonState::Down);
  EXPECT_EQ(events[1].state, ButtonState::Up);
  EXPECT_TRUE(chosen.empty());
}

// The shell's second report of one Enter comes within the double-click
// time after the first; a key select later than that is another press.
TEST_F(TrayFixture, AKeySelectWithinTheDoubleClickTimeIsTheSamePress) {
  const UINT double_click = GetDoubleClickTime();
  const struct {
    const char* name;
    DWORD gap;
    size_t clicks;
  } cases[] = {
      {"at once", 0, 1},
      {"at the end of the double-click time", double_click, 1},
      {"just after it", double_click + 1, 2},
      {"a while later", double_click + 3000, 2},
  };
  for (const auto& c : cases) {
    now += 10000;
    events.clear();
    notify(NIN_KEYSELECT);
    now += c.gap;
    notify(NIN_KEYSELECT);
    EXPECT_EQ(events.size(), 2 * c.clicks) << c.name;  // each click: down, up
  }
  // Each press is measured from the last one that counted: presses in quick
  // succession, each beyond the double-click time of the one before, all count.
  events.clear();
  for (int press = 0; press < 3; ++press) {
    now += double_click + 1;
    notify(NIN_KEYSELECT);
  }
  EXPECT_EQ(events.size(), 6u);
}

TEST(TrayKeyPress, TheSamePressAcrossTheWrapOfTheTickCount) {
  const struct {
    DWORD first, now;
    bool same;
  } cases[] = {
      {1000, 1000, true},
      {1000, 1500, true},
      {1000, 1501, false},
      {0xFFFFFF00, 0xF0, true},    // 496 ms, across the wrap
      {0xFFFFFF00, 0x100, false},  // 512 ms
      {1000, 999, false},          // "before" the first: a gap of almost 50 days
  };
  for (const auto& c : cases) EXPECT_EQ(same_key_press(c.first, c.now, 500), c.same) << c.first << " " << c.now;
}

TEST(TrayMenuPlacement, TheMouseGetsItAtThePointerTheKeyboardAtTheIcon) {
  const POINT cursor{900, 500};
  const POINT anchor{1700, 1050};
  const RECT icon{1690, 1040, 1714, 1064};
  const struct {
    const char* name;
    bool by_mouse;
    std::optional<RECT> icon;
    POINT at;
    bool keeps_icon_clear;
  } cases[] = {
      {"right click", true, icon, cursor, false},
      {"right click, icon unknown", true, std::nullopt, cursor, false},
      {"menu key, icon known", false, icon, POINT{1690, 1040}, true},
      {"menu key, icon unknown", false, std::nullopt, anchor, false},
  };
  for (const auto& c : cases) {
    const TrayMenuPlacement placement = tray_menu_placement(c.by_mouse, cursor, c.icon, anchor);
    EXPECT_EQ(placement.at.x, c.at.x) << c.name;
    EXPECT_EQ(placement.at.y, c.at.y) << c.name;
    ASSERT_EQ(placement.keep_clear.has_value(), c.keeps_icon_clear) << c.name;
    if (c.keeps_icon_clear) {
      EXPECT_TRUE(EqualRect(&*placement.keep_clear, &icon)) << c.name;
    }
  }
}

// The open tray menu's window, measured and closed by a timer that the
// menu's own message loop runs.
RECT g_menu_rect{};
bool g_menu_seen = false;
void CALLBACK measure_and_close_menu(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND menu = FindWindowW(L"#32768", nullptr);
  if (!menu || !IsWindowVisible(menu)) return;
  g_menu_seen = GetWindowRect(menu, &g_menu_rect) != FALSE;
  KillTimer(nullptr, timer);
  EndMenu();
}

std::optional<RECT> opened_menu(const std::function<void()>& open) {
  g_menu_seen = false;
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, measure_and_close_menu);
  open();  // returns when the menu has closed
  KillTimer(nullptr, timer);
  test::pump_pending_messages();
  if (!g_menu_seen) return std::nullopt;
  return g_menu_rect;
}

TEST_F(TrayFixture, AKeyboardMenuOpensAtTheIconAndAMouseMenuAtThePointer) {
  ASSERT_TRUE(SetCursorPos(700, 400));
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  const POINT anchor{300, 900};  // where the notification says the icon is

  // The menu key (or Shift+F10) on the focused icon: no click before it.
  const auto by_keyboard = opened_menu([&] { notify(WM_CONTEXTMENU, anchor); });
  ASSERT_TRUE(by_keyboard.has_value()) << "the menu did not open";
  // At the icon: where the notification area puts it, else the anchor; in
  // either case not at the pointer.
  NOTIFYICONIDENTIFIER icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window->hwnd();
  icon.uID = 1;
  RECT icon_rect{};
  const bool icon_known = SUCCEEDED(Shell_NotifyIconGetRect(&icon, &icon_rect)) && icon_rect.right > icon_rect.left;
  if (icon_known) {
    // Beside the icon, never over it.
    RECT overlap{};
    EXPECT_FALSE(IntersectRect(&overlap, &*by_keyboard, &icon_rect));
  } else {
    EXPECT_EQ(by_keyboard->left, anchor.x);
    EXPECT_EQ(by_keyboard->bottom, anchor.y);
  }
  EXPECT_FALSE(by_keyboard->left == cursor.x && by_keyboard->bottom == cursor.y);

  // A right click: the menu follows the release, at the pointer.
  const auto by_mouse = opened_menu([&] {
    notify(WM_RBUTTONDOWN, cursor);
    notify(WM_RBUTTONUP, cursor);
    notify(WM_CONTEXTMENU, cursor);
  });
  ASSERT_TRUE(by_mouse.has_value()) << "the menu did not open";
  EXPECT_EQ(by_mouse->left, cursor.x);
  EXPECT_EQ(by_mouse->bottom, cursor.y);
  EXPECT_TRUE(chosen.empty());  // closing the menu chose nothing
}

TEST(TrayIconSize, TheSmallIconSizeFollowsTheDpi) {
  const std::pair<UINT, int> cases[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}};
  for (const auto& [dpi, size] : cases) EXPECT_EQ(tray_icon_size(dpi), size) << dpi;
}

TEST_F(TrayFixture, TheIconIsMadeAgainAtTheNewSizeWhenTheDpiChanges) {
  ASSERT_EQ(icon_sizes.size(), 1u);  // made once, for the owner's DPI
  ASSERT_NE(tray->icon(), nullptr);
  RECT suggested{0, 0, 100, 100};
  SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(icon_sizes.size(), 2u);
  EXPECT_EQ(icon_sizes[1], tray_icon_size(192));
  // The notification area shows the new picture.
  EXPECT_TRUE(rgba_from_icon(tray->icon(), tray_icon_size(192)).has_value());
  EXPECT_TRUE(tray->added());
}

TEST_F(TrayFixture, TheTooltipAndTheRecordItemChangeFromAnotherThread) {
  std::atomic<bool> done{false};
  bool tooltip_ok = false, item_ok = false;
  std::thread recording([&] {
    tooltip_ok = tray->set_tooltip("Vexlo \u2014 recording \u00b7 Ctrl+Shift+PrintScreen to stop").ok();
    item_ok = tray->set_item_text("record", "Stop recording").ok();
    done = true;
  });
  ASSERT_TRUE(test::pump_messages_until([&] { return done.load(); }));
  recording.join();
  EXPECT_TRUE(tooltip_ok);
  EXPECT_TRUE(item_ok);
  EXPECT_EQ(tray->tooltip(), L"Vexlo \u2014 recording \u00b7 Ctrl+Shift+PrintScreen to stop");
  EXPECT_EQ(menu_text(tray->menu(), 4), L"Stop recording");

  ASSERT_TRUE(tray->set_item_text("record", "Record\u2026").ok());
  EXPECT_EQ(menu_text(tray->menu(), 4), L"Record\u2026");
  EXPECT_FALSE(tray->set_item_text("nothing", "x").ok());
}

TEST_F(TrayFixture, ALongTooltipIsCutWithoutSplittingACharacter) {
  ASSERT_TRUE(tray->set_tooltip(std::string(200, 'a')).ok());
  EXPECT_EQ(tray->tooltip(), std::wstring(127, L'a'));
  // A character of two UTF-16 units at the cut is left out whole.
  ASSERT_TRUE(tray->set_tooltip(std::string(126, 'b') + "\U0001F600").ok());
  EXPECT_EQ(tray->tooltip(), std::wstring(126, L'b'));
}

TEST_F(TrayFixture, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
  tray->remove();  // as when Explorer restarts
  EXPECT_FALSE(tray->added());
  SendMessageW(window->hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(tray->added());
  // Made again for the new taskbar, at the size it has now.
  ASSERT_EQ(icon_sizes.size(), 2u);
  EXPECT_NE(tray->icon(), nullptr);
  // The tooltip set while the icon was away is the one it comes back with.
  ASSERT_TRUE(tray->set_tooltip("Vexlo \u2014 recording \u00b7 stop it from this menu").ok());
  EXPECT_EQ(tray->tooltip(), L"Vexlo \u2014 recording \u00b7 stop it from this menu");
}

}  // namespace
}  // namespace vexlo
