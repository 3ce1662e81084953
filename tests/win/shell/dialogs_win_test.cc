// The native file dialogs, answered by a user: the test finds the dialog by
// its title and types into it, or cancels it.
#include "shell/win/dialogs_win.h"

#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/win/wide_text.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// COM in a single-threaded apartment, as on the shell's main thread.
struct ComApartment {
  ComApartment() { OleInitialize(nullptr); }
  ~ComApartment() { OleUninitialize(); }
};

HWND wait_for_window(const std::wstring& title, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND found = FindWindowW(nullptr, title.c_str())) return found;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

void type_text(const std::wstring& text) {
  std::vector<INPUT> inputs;
  for (wchar_t c : text) {
    for (DWORD flags : {DWORD{KEYEVENTF_UNICODE}, DWORD{KEYEVENTF_UNICODE | KEYEVENTF_KEYUP}}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = c;
      input.ki.dwFlags = flags;
      inputs.push_back(input);
    }
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void send_key(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof(INPUT));
}

void press(WORD key) {
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = inputs[1].ki.wVk = key;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, inputs, sizeof(INPUT));
}

struct DialogFixture : ::testing::Test {
  void SetUp() override { dir = test::fresh_test_dir("dialogs"); }
  void TearDown() override { test::remove_test_dir(dir); }
  ComApartment com;
  fs::path dir;
};

// Shows the save dialog of a PNG shot and answers it like a user: Enter on
// the suggested name when `typed` is empty, else the typed name over it.
std::optional<fs::path> answer_save_dialog(const fs::path& dir, const std::wstring& typed, bool& found) {
  SaveDialogOptions options;
  options.title = "Save screenshot";
  options.start_folder = dir;
  options.suggested_name = "Vexlo 2025-01-02 03-04-05.png";
  options.filters = {{"PNG image", {"png"}}};
  std::atomic<bool> seen{false};
  std::thread user([&] {
    HWND dialog = wait_for_window(L"Save screenshot", 30s);
    seen = dialog != nullptr;
    if (!dialog) return;
    SetForegroundWindow(dialog);
    std::this_thread::sleep_for(300ms);  // the dialog settles its focus
    if (!typed.empty()) {
      // The name field has the focus, holding the suggested name: select all
      // of it (End, then Shift+Home) and type over it.
      press(VK_END);
      send_key(VK_SHIFT, false);
      press(VK_HOME);
      send_key(VK_SHIFT, true);
      type_text(typed);
    }
    press(VK_RETURN);
  });
  auto answer = run_save_dialog(options);
  user.join();
  found = seen;
  return answer;
}

TEST_F(DialogFixture, TheSaveDialogOpensInTheStartFolderWithTheSuggestedName) {
  bool found = false;
  const auto answer = answer_save_dialog(dir, L"", found);
  ASSERT_TRUE(found) << "no window titled \"Save screenshot\"";
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(fs::weakly_canonical(*answer), fs::weakly_canonical(dir / L"Vexlo 2025-01-02 03-04-05.png"));
}

TEST_F(DialogFixture, TheSaveDialogAnswersTheNameTheUserTyped) {
  // (A name with another extension, or none, is left alone by Windows but
  // given the filter's extension by Wine's dialog, so only this case is
  // the same on both.)
  bool found = false;
  const auto answer = answer_save_dialog(dir, (dir / L"typed name \u00fc.png").wstring(), found);
  ASSERT_TRUE(found);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(fs::weakly_canonical(*answer), fs::weakly_canonical(dir / L"typed name \u00fc.png"));
}

TEST_F(DialogFixture, ACancelledDialogAnswersNothing) {
  for (bool folder : {false, true}) {
    std::atomic<bool> found{false};
    std::thread user([&] {
      // The folder picker has the system's own title; the save dialog ours.
      HWND dialog = nullptr;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!dialog && std::chrono::steady_clock::now() < deadline) {
        dialog = folder ? GetForegroundWindow() : FindWindowW(nullptr, L"Cancel me");
        if (dialog && GetWindowThreadProcessId(dialog, nullptr) == 0) dialog = nullptr;
        wchar_t class_name[64] = {};
        if (dialog && folder) {
          GetClassNameW(dialog, class_name, 64);
          if (std::wstring(class_name) != L"#32770") dialog = nullptr;
        }
        if (!dialog) std::this_thread::sleep_for(20ms);
      }
      found = dialog != nullptr;
      if (dialog) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    std::optional<fs::path> answer;
    if (folder) {
      answer = run_folder_picker();
    } else {
      SaveDialogOptions options;
      options.title = "Cancel me";
      options.filters = {{"JPEG image", {"jpg", "jpeg"}}};
      answer = run_save_dialog(options);
    }
    user.join();
    EXPECT_TRUE(found) << folder;
    EXPECT_FALSE(answer.has_value()) << folder;
  }
}

}  // namespace
}  // namespace vexlo
