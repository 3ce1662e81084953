// The Windows shell as the application sees it (Shell from make_shell):
// what it answers before it runs, a second start handing over, and a start
// without the WebView2 Runtime (Wine has none) failing with no window left.
#include "shell/shell.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "application_id.h"
#include "platform/known_folders.h"
#include "shell/win/main_window_win.h"
#include "shell/win/single_instance_win.h"
#include "shell/win/webview_runtime_win.h"

namespace vexlo {
namespace {

std::string test_application_id(const char* what) {
  return std::string("com.vexlo.test.shell.") + what + "." + std::to_string(GetCurrentProcessId());
}

AppDefinition test_app(const std::string& id) {
  AppDefinition app;
  app.product_name = "Vexlo";
  app.version = "0.3.0";
  app.application_id = id;
  app.windows = window_definitions();
  app.content_security_policy = [](std::string_view origin) { return "img-src " + std::string(origin); };
  app.autostart_arguments = {"--autostart"};
  return app;
}

std::vector<HWND> thread_windows() {
  std::vector<HWND> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(WinShell, BeforeItRunsItHasNoWindowsAndRefusesWhatNeedsItsLoop) {
  auto shell = make_shell();
  EXPECT_EQ(shell->window("settings"), nullptr);
  EXPECT_EQ(shell->tray("vexlo"), nullptr);
  EXPECT_FALSE(shell->emit_all("vexlo://note", "x").ok());
  EXPECT_FALSE(shell->register_shortcut(Accelerator{kModCtrl, "A"}).ok());
  EXPECT_FALSE(shell->autostart_exists().ok());
  auto ran = shell->run_on_main([] {});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().message(), "the application shell is not running");
  // The test program carries no application icon.
  EXPECT_FALSE(shell->default_window_icon().has_value());
  EXPECT_TRUE(shell->cursor_position().ok());
}

TEST(WinShell, TheLogFolderIsInTheLocalApplicationDataFolder) {
  auto shell = make_shell();
  const auto local = known_folder(KnownFolder::LocalAppData);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(shell->log_folder(), *local / L"com.vexlo.screencap" / L"logs");
  EXPECT_EQ(kApplicationId, "com.vexlo.screencap");
}

TEST(WinShell, ASecondStartHandsOverToTheFirstAndEndsWithZero) {
  const std::string id = test_application_id("second");
  // The first instance, as its shell sets itself up.
  auto lock = InstanceLock::acquire(id);
  ASSERT_TRUE(lock.ok() && lock->has_value());
  auto first = MainWindow::create(instance_window_class(id));
  ASSERT_TRUE(first.ok());
  int hand_overs = 0;
  const UINT hand_over = hand_over_message(id);
  (*first)->add_handler([&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != hand_over) return std::nullopt;
    ++hand_overs;
    return 1;
  });

  bool set_up = false;
  int first_instance = 0;
  ShellHooks hooks;
  hooks.on_first_instance = [&] { ++first_instance; };
  hooks.setup = [&]() -> Result<void> {
    set_up = true;
    return {};
  };
  auto shell = make_shell();
  auto code = shell->run(test_app(id), std::move(hooks));
  ASSERT_TRUE(code.ok()) << code.error().joined();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(hand_overs, 1);
  EXPECT_FALSE(set_up);  // nothing of the second start is built
  EXPECT_EQ(first_instance, 0);  // nor its log started
  EXPECT_EQ(shell->window("settings"), nullptr);
}

TEST(WinShell, AStartWithoutTheWebViewRuntimeFailsAndLeavesNoWindow) {
  const std::string id = test_application_id("start");
  const auto runtime = find_webview_runtime();
  bool set_up = false;
  std::vector<std::string> labels;
  auto shell = make_shell();
  ShellHooks hooks;
  // The only instance: told so first, before any window exists.
  std::vector<size_t> windows_at_first_instance;
  hooks.on_first_instance = [&] { windows_at_first_instance.push_back(thread_windows().size()); };
  hooks.setup = [&]() -> Result<void> {
    set_up = true;
    for (const char* label : {"settings", "overlay"}) {
      if (shell->window(label)) labels.push_back(label);
    }
    shell->request_exit(7);
    return {};
  };
  const size_t windows_before = thread_windows().size();
  auto code = shell->run(test_app(id), std::move(hooks));

  if (!runtime.ok()) {
    // Wine, or a Windows without the runtime.
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message(), kWebViewRuntimeMissing);
    EXPECT_FALSE(set_up);
  } else {
    // A Windows with the runtime: both windows exist when set-up runs.
    ASSERT_TRUE(code.ok()) << code.error().joined();
    EXPECT_EQ(*code, 7);
    EXPECT_TRUE(set_up);
    EXPECT_EQ(labels, (std::vector<std::string>{"settings", "overlay"}));
  }
  EXPECT_EQ(windows_at_first_instance, std::vector<size_t>{windows_before});
  // Either way nothing is left: no window, and the next start is the first.
  EXPECT_EQ(thread_windows().size(), windows_before);
  EXPECT_EQ(shell->window("settings"), nullptr);
  auto lock = InstanceLock::acquire(id);
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock->has_value());
  // The shell runs once.
  auto again = shell->run(test_app(id), ShellHooks{});
  EXPECT_FALSE(again.ok());
}

}  // namespace
}  // namespace vexlo
