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

RgbaBitmap small_icon() {
  RgbaBitmap icon{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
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
    icon = icon_from_rgba(small_icon()).release();
    TraySpec spec;
    spec.id = "vexlo";
    spec.tooltip = "Vexlo \u2014 PrintScreen to capture";
    spec.menu = application_menu();
    spec.on_menu = [this](const std::string& id) { chosen.push_back(id); };
    spec.on_icon = [this](const TrayIconEvent& event) { events.push_back(event); };
    MainWindow* main = window.get();
    auto tray_made = WinTray::create(window->hwnd(), std::move(spec), icon,
                                     [main](std::function<void()> call) { return main->run(std::move(call)); });
    ASSERT_TRUE(tray_made.ok()) << tray_made.error().joined();
    tray = *tray_made;
    window->add_handler(
        [this](UINT message, WPARAM wparam, LPARAM lparam) { return tray->handle(message, wparam, lparam); });
  }
  void TearDown() override {
    tray.reset();
    window.reset();
    if (icon) DestroyIcon(icon);
  }

  std::unique_ptr<MainWindow> window;
  HICON icon = nullptr;
  std::shared_ptr<WinTray> tray;
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> events;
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
  // The tooltip set while the icon was away is the one it comes back with.
  ASSERT_TRUE(tray->set_tooltip("Vexlo \u2014 recording \u00b7 stop it from this menu").ok());
  EXPECT_EQ(tray->tooltip(), L"Vexlo \u2014 recording \u00b7 stop it from this menu");
}

}  // namespace
}  // namespace vexlo
