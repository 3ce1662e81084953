// Global shortcuts of the Windows shell: accelerators to virtual keys, and
// RegisterHotKey on a window of the test thread.
#include "shell/win/hotkeys_win.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win/win_error.h"
#include "shell/win/main_window_win.h"
#include "win/shell/message_pump.h"

namespace vexlo {
namespace {

// Parse failures are reported as non-fatal, with the text, and a default Accelerator is returned
// so the test goes on and fails on its later checks instead of stopping here.
Accelerator parsed(const char* text) {
  auto accelerator = parse_accelerator(text);
  EXPECT_TRUE(accelerator.ok()) << text;
  return accelerator.ok() ? *accelerator : Accelerator{};
}

// Every registration carries MOD_NOREPEAT. Ctrl, Shift, Alt and Super become MOD_CONTROL,
// MOD_SHIFT, MOD_ALT and MOD_WIN, and letters and digits keep their character code. Named keys
// take the system's names (PageUp is VK_PRIOR), and punctuation takes the OEM codes, so "Ctrl+`"
// gives MOD_NOREPEAT | MOD_CONTROL with VK_OEM_3.
TEST(WinHotkeyKeys, AcceleratorsBecomeVirtualKeysAndModifiers) {
  const struct {
    const char* text;
    UINT modifiers;
    UINT key;
  } cases[] = {
      {"PrintScreen", MOD_NOREPEAT, VK_SNAPSHOT},
      {"Shift+PrintScreen", MOD_NOREPEAT | MOD_SHIFT, VK_SNAPSHOT},
      {"Ctrl+PrintScreen", MOD_NOREPEAT | MOD_CONTROL, VK_SNAPSHOT},
      {"Ctrl+Shift+PrintScreen", MOD_NOREPEAT | MOD_CONTROL | MOD_SHIFT, VK_SNAPSHOT},
      {"Alt+Super+A", MOD_NOREPEAT | MOD_ALT | MOD_WIN, 'A'},
      {"Ctrl+7", MOD_NOREPEAT | MOD_CONTROL, '7'},
      {"F1", MOD_NOREPEAT, VK_F1},
      {"Shift+F24", MOD_NOREPEAT | MOD_SHIFT, VK_F24},
      {"Numpad0", MOD_NOREPEAT, VK_NUMPAD0},
      {"Ctrl+Numpad9", MOD_NOREPEAT | MOD_CONTROL, VK_NUMPAD9},
      {"Insert", MOD_NOREPEAT, VK_INSERT},
      {"Home", MOD_NOREPEAT, VK_HOME},
      {"End", MOD_NOREPEAT, VK_END},
      {"PageUp", MOD_NOREPEAT, VK_PRIOR},
      {"PageDown", MOD_NOREPEAT, VK_NEXT},
      {"Space", MOD_NOREPEAT, VK_SPACE},
      {"Tab", MOD_NOREPEAT, VK_TAB},
      {"Enter", MOD_NOREPEAT, VK_RETURN},
      {"Up", MOD_NOREPEAT, VK_UP},
      {"Down", MOD_NOREPEAT, VK_DOWN},
      {"Left", MOD_NOREPEAT, VK_LEFT},
      {"Right", MOD_NOREPEAT, VK_RIGHT},
      {"Ctrl+`", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_3},
      {"Ctrl+-", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_MINUS},
      {"Ctrl+=", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_PLUS},
      {"Ctrl+[", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_4},
      {"Ctrl+]", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_6},
      {"Ctrl+;", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_1},
      {"Ctrl+'", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_7},
      {"Ctrl+,", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_COMMA},
      {"Ctrl+.", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_PERIOD},
      {"Ctrl+/", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_2},
      {"Ctrl+\\", MOD_NOREPEAT | MOD_CONTROL, VK_OEM_5},
  };
  for (const auto& c : cases) {
    auto hotkey = windows_hotkey(parsed(c.text));
    // ASSERT ends the loop at the first text without a key, because the two checks below
    // dereference the result.
    ASSERT_TRUE(hotkey.ok()) << c.text << ": " << hotkey.error().joined();
    EXPECT_EQ(hotkey->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(hotkey->virtual_key, c.key) << c.text;
  }
}

TEST(WinHotkeyKeys, AKeyWithoutAVirtualKeyIsRefusedByName) {
  // Built directly rather than parsed, so a key name that has no virtual key reaches
  // windows_hotkey, and the error quotes that name.
  auto hotkey = windows_hotkey(Accelerator{kModCtrl, "Banana"});
  ASSERT_FALSE(hotkey.ok());
  EXPECT_EQ(hotkey.error().message(), "the key \"Banana\" has no Windows key code");
}

// A window of the test thread that takes WM_HOTKEY, as the shell's main
// window does.
struct HotkeyFixture : ::testing::Test {
  // The window is made first, because the registry registers on its handle. The handler then sends
  // each message to dispatch: returning 0 marks it as handled, and nullopt leaves it to the
  // window's other handling.
  void SetUp() override {
    auto made = MainWindow::create(L"vexlo.test.hotkeys");
    ASSERT_TRUE(made.ok()) << made.error().joined();
    window = std::move(*made);
    registry = std::make_unique<HotkeyRegistry>(window->hwnd());
    window->add_handler([this](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
      // The callback fills the two vectors side by side, so states[i] belongs to presses[i].
      if (registry->dispatch(message, wparam, [this](const Accelerator& fired, KeyState state) {
            presses.push_back(fired);
            states.push_back(state);
          })) {
        return 0;
      }
      return std::nullopt;
    });
  }
  // The registry was given the window's handle, so it is destroyed first, while that handle still
  // names a live window.
  void TearDown() override {
    registry.reset();
    window.reset();
  }

  std::unique_ptr<MainWindow> window;
  std::unique_ptr<HotkeyRegistry> registry;
  std::vector<Accelerator> presses;
  std::vector<KeyState> states;
};

TEST_F(HotkeyFixture, APostedHotkeyReachesTheHandlerWithItsAccelerator) {
  // Combinations no desktop keeps for itself.
  const Accelerator first = parsed("Ctrl+Alt+Shift+F9");
  // Spaces and lower case parse to an accelerator that registers like any other and gets an id of
  // its own.
  const Accelerator second = parsed("ctrl + alt + shift + numpad7");
  ASSERT_TRUE(registry->add(first).ok());
  ASSERT_TRUE(registry->add(second).ok());
  const auto first_id = registry->id_of(first);
  const auto second_id = registry->id_of(second);
  ASSERT_TRUE(first_id && second_id);
  EXPECT_NE(*first_id, *second_id);

  const auto first_key = windows_hotkey(first);
  // Posted in the reverse of registration order, to show that dispatch goes by id. The low word
  // carries the modifiers and the high word the key, as WM_HOTKEY does. MOD_NOREPEAT is masked out
  // because the system does not report it there.
  PostMessageW(window->hwnd(), WM_HOTKEY, *second_id, MAKELPARAM(MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_NUMPAD7));
  PostMessageW(window->hwnd(), WM_HOTKEY, *first_id, MAKELPARAM(first_key->modifiers & ~MOD_NOREPEAT, VK_F9));
  ASSERT_TRUE(test::pump_messages_until([&] { return presses.size() == 2; }));
  EXPECT_EQ(presses[0], second);
  EXPECT_EQ(presses[1], first);
  // to_text writes the modifiers in a fixed order, Ctrl, Shift, Alt, whatever order the text had.
  EXPECT_EQ(presses[1].to_text(), "Ctrl+Shift+Alt+F9");
  EXPECT_EQ(states, (std::vector<KeyState>{KeyState::Pressed, KeyState::Pressed}));

  // An id that is not registered (any more) reaches nobody.
  ASSERT_TRUE(registry->remove_all().ok());
  // Only the id is looked up, so lParam is 0. The WM_NULL posted after it arrives last, so once
  // the pending messages are drained, the stale hotkey has been dispatched.
  PostMessageW(window->hwnd(), WM_HOTKEY, *first_id, 0);
  PostMessageW(window->hwnd(), WM_NULL, 0, 0);
  test::pump_pending_messages();
  // Still two: an id freed by remove_all produces no press.
  EXPECT_EQ(presses.size(), 2u);
}

TEST_F(HotkeyFixture, TheSameCombinationTwiceIsRefusedWithTheSystemsText) {
  const Accelerator combination = parsed("Ctrl+Alt+Shift+F10");
  ASSERT_TRUE(registry->add(combination).ok());
  // The same keys in another order are the same combination, so the system's RegisterHotKey
  // refusal comes back as its own error text.
  auto again = registry->add(parsed("Shift+Alt+Ctrl+F10"));
  ASSERT_FALSE(again.ok());
  // Guards the comparison below against passing on two empty strings.
  EXPECT_FALSE(again.error().message().empty());
  EXPECT_EQ(again.error().message(), system_error_text(ERROR_HOTKEY_ALREADY_REGISTERED));

  // Dropped, the combination registers again.
  ASSERT_TRUE(registry->remove_all().ok());
  EXPECT_TRUE(registry->add(combination).ok());
}

TEST_F(HotkeyFixture, AnotherProgramsCombinationIsRefused) {
  // Held by another window, as by another program.
  auto other = MainWindow::create(L"vexlo.test.hotkeys.other");
  ASSERT_TRUE(other.ok());
  // Hotkeys are system-wide, so a combination that another window holds, here under the arbitrary
  // id 7, cannot be added until UnregisterHotKey frees it.
  ASSERT_TRUE(RegisterHotKey((*other)->hwnd(), 7, MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_F11));
  auto refused = registry->add(parsed("Ctrl+Alt+Shift+F11"));
  EXPECT_FALSE(refused.ok());
  UnregisterHotKey((*other)->hwnd(), 7);
  EXPECT_TRUE(registry->add(parsed("Ctrl+Alt+Shift+F11")).ok());
}

TEST_F(HotkeyFixture, RegisteringTwiceInARowGivesTheSameOutcome) {
  const Accelerator one = parsed("Ctrl+Alt+Shift+F12");
  const Accelerator two = parsed("Ctrl+Alt+Shift+Numpad3");
  // In round 0, remove_all runs on an empty registry and must succeed. In round 1, it must release
  // both keys, or adding them again would fail as already registered. find(id_of(x)) must give
  // back x each time.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(registry->remove_all().ok()) << round;
    EXPECT_TRUE(registry->add(one).ok()) << round;
    EXPECT_TRUE(registry->add(two).ok()) << round;
    EXPECT_EQ(registry->find(*registry->id_of(one)), one);
    EXPECT_EQ(registry->find(*registry->id_of(two)), two);
  }
}

// Keys as the keyboard sends them, through the system's input queue.
void send_keys(std::initializer_list<WORD> keys, bool up) {
  // All the events go in one SendInput call, so they enter the input stream together, without
  // other input in between.
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  // SendInput returns how many events it inserted; fewer means that input was blocked.
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

// (Held keys fire once through MOD_NOREPEAT, which Wine does not honour, so
// that is checked in the key table only.)
TEST_F(HotkeyFixture, PressingTheKeysFiresTheShortcut) {
  const Accelerator combination = parsed("Ctrl+Alt+Shift+F9");
  ASSERT_TRUE(registry->add(combination).ok());
  // The modifiers go down before F9 and come up after it, so the full combination is held when F9
  // is pressed.
  send_keys({VK_CONTROL, VK_MENU, VK_SHIFT, VK_F9}, false);
  send_keys({VK_F9, VK_SHIFT, VK_MENU, VK_CONTROL}, true);
  ASSERT_TRUE(test::pump_messages_until([&] { return !presses.empty(); }));
  // Whatever was still on its way arrives with the marker.
  PostMessageW(window->hwnd(), WM_NULL, 0, 0);
  test::pump_pending_messages();
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], combination);

  // The same keys without one modifier are not the shortcut.
  send_keys({VK_CONTROL, VK_MENU, VK_F9}, false);
  send_keys({VK_F9, VK_MENU, VK_CONTROL}, true);
  send_keys({VK_CONTROL, VK_MENU, VK_SHIFT, VK_F9}, false);
  send_keys({VK_F9, VK_SHIFT, VK_MENU, VK_CONTROL}, true);
  ASSERT_TRUE(test::pump_messages_until([&] { return presses.size() >= 2; }));
  PostMessageW(window->hwnd(), WM_NULL, 0, 0);
  test::pump_pending_messages();
  EXPECT_EQ(presses.size(), 2u);
}

}  // namespace
}  // namespace vexlo
