// vexlo.exe started as a user starts it, under Wine (which has no WebView2
// Runtime): the tray application's start fails with its message and leaves
// no window, a command still runs, a second start hands over to a running
// first instance, and one that cannot hand over says why.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "application_id.h"
#include "platform/known_folders.h"
#include "shell/win/single_instance_win.h"
#include "shell/win/webview_runtime_win.h"
#include "shell/win/wide_text.h"
#include "support/process.h"
#include "support/test_window.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top-level windows a process has now.
std::vector<HWND> process_windows(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->pid) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring class_of(HWND hwnd) {
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return name;
}

bool runtime_installed() { return find_webview_runtime().ok(); }

TEST(VexloStart, WithoutTheWebViewRuntimeTheStartFailsWithItsMessageAndMakesNoWindow) {
  if (runtime_installed()) GTEST_SKIP() << "this system has the WebView2 Runtime: the tray application would start";
  const std::vector<std::vector<std::string>> starts = {{}, {"--autostart"}, {"--autostart", "--autostart"}};
  for (const auto& args : starts) {
    auto child = test::Child::start(test::gui_path(), args);
    const DWORD pid = static_cast<DWORD>(child->pid());
    // While it runs, no page window ever appears and nothing is shown; only
    // the hidden main window (and the system's hidden input-method window
    // that comes with it) may exist for a moment.
    std::optional<int> code;
    std::vector<std::wstring> seen;
    while (!(code = child->wait_for(10ms))) {
      for (HWND hwnd : process_windows(pid)) {
        if (IsWindowVisible(hwnd) || class_of(hwnd) == L"com.vexlo.screencap.page") seen.push_back(class_of(hwnd));
      }
    }
    EXPECT_EQ(*code, 1) << args.size();
    EXPECT_EQ(child->err(), std::string("Vexlo failed to start: ") + kWebViewRuntimeMissing + "\n") << args.size();
    std::string classes;
    for (const std::wstring& name : seen) classes += " " + narrow(name);
    EXPECT_TRUE(seen.empty()) << args.size() << ":" << classes;
    EXPECT_TRUE(process_windows(pid).empty());
  }
}

TEST(VexloStart, ACommandLineStillRunsItsCommand) {
  auto window = test::TestWindow::open({"--title", "Seen by vexlo.exe"});
  ASSERT_TRUE(window);
  const auto result = test::run_process(test::gui_path(), {"windows", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto listing = nlohmann::json::parse(result.out, nullptr, false);
  ASSERT_TRUE(listing.is_object()) << result.out;
  bool found = false;
  for (const auto& entry : listing["windows"]) found = found || entry["title"] == "Seen by vexlo.exe";
  EXPECT_TRUE(found) << result.out;
}

fs::path log_file_path() {
  const auto local = known_folder(KnownFolder::LocalAppData);
  EXPECT_TRUE(local.has_value());
  return local.value_or(fs::path()) / L"com.vexlo.screencap" / L"logs" / L"vexlo.log";
}

TEST(VexloStart, ASecondStartHandsOverToTheRunningOneAndEndsWithZero) {
  // The first instance: the shell's own single-instance facility in a
  // helper; "closed": its lock may not be opened by this start, as an
  // elevated first instance's may not by a normal second start.
  for (const char* kind : {"first", "closed"}) {
    SCOPED_TRACE(kind);
    auto first = test::Child::start(test::tool_path("instance_holder"), {kind, std::string(kApplicationId)});
    ASSERT_TRUE(
        first->wait_for_out([](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s))
        << first->out() << first->err();
    // The running instance's log file, at the size where opening it would
    // begin it anew: a second start must leave it alone.
    const fs::path log_file = log_file_path();
    fs::create_directories(log_file.parent_path());
    const std::string log_text = std::string(39999, 'x') + "\n";
    std::ofstream(log_file, std::ios::binary | std::ios::trunc) << log_text;
    size_t expected = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--autostart"}}) {
      const auto second = test::run_process(test::gui_path(), args, {}, {}, 60s);
      EXPECT_EQ(second.exit_code, 0) << second.err;
      EXPECT_EQ(second.err, "");
      EXPECT_EQ(second.out, "");
      EXPECT_EQ(read_file(log_file), log_text);
      ++expected;
      EXPECT_TRUE(first->wait_for_out(
          [expected](const std::string& out) {
            size_t count = 0;
            for (size_t at = out.find("second start"); at != std::string::npos;
                 at = out.find("second start", at + 1)) {
              ++count;
            }
            return count == expected;
          },
          30s))
          << first->out();
    }
    first->close_stdin();
    EXPECT_EQ(first->wait_for(30s), 0);
    std::error_code ignored;
    fs::remove(log_file, ignored);
  }
}

// Started from Explorer or the Run key there is no standard error: a lock
// that fails for another reason than a running first instance (its name
// taken by another kind of object) leaves the failure in the log file.
TEST(VexloStart, AFailingInstanceLockEndsTheStartWithALineInTheLogFile) {
  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, instance_lock_name(kApplicationId).c_str());
  ASSERT_NE(squatter, nullptr);
  const fs::path log_file = log_file_path();
  std::error_code ignored;
  fs::remove(log_file, ignored);

  const auto start = test::run_process(test::gui_path(), {"--autostart"}, {}, {}, 60s);
  CloseHandle(squatter);
  EXPECT_EQ(start.exit_code, 1);
  const std::string message = "Vexlo failed to start: could not create the single-instance lock: ";
  EXPECT_EQ(start.err.rfind(message, 0), 0u) << start.err;
  const std::string logged = read_file(log_file);
  EXPECT_NE(logged.find("[ERROR][vexlo_lib] " + message), std::string::npos) << logged;
  // The line is the one standard error got.
  EXPECT_NE(logged.find(start.err), std::string::npos) << logged << start.err;
  fs::remove(log_file, ignored);
}

// vexlo.exe started from a terminal (no standard handles of its own, as a
// windowed program started from cmd): a start that fails says why in the
// terminal's console, not only in the log file.
TEST(VexloStart, AFailedStartFromATerminalSaysWhyThere) {
  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, instance_lock_name(kApplicationId).c_str());
  ASSERT_NE(squatter, nullptr);
  // This process's console: a test run from a pipe (ctest) makes its own.
  bool made_console = false;
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    made_console = true;
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  }
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &screen));
  const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  DWORD written = 0;
  FillConsoleOutputCharacterW(console, L' ', cells, COORD{0, 0}, &written);
  SetConsoleCursorPosition(console, COORD{0, 0});

  // The child gets no standard handles: none to inherit, none given.
  HANDLE saved[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  std::wstring command = L"\"" + widen(test::gui_path()) + L"\" --autostart";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetStdHandle(STD_INPUT_HANDLE, saved[0]);
  SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
  SetStdHandle(STD_ERROR_HANDLE, saved[2]);
  ASSERT_TRUE(started);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(squatter);
  EXPECT_EQ(code, 1u);

  std::wstring shown(cells, L' ');
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(console, shown.data(), cells, COORD{0, 0}, &read));
  shown.resize(read);
  CloseHandle(console);
  if (made_console) FreeConsole();
  EXPECT_NE(shown.find(L"Vexlo failed to start: could not create the single-instance lock: "), std::wstring::npos)
      << narrow(shown);
  std::error_code ignored;
  fs::remove(log_file_path(), ignored);
}

// The lock is held by a process with no Vexlo window (a first instance that
// hangs or is quitting, or another program with the name): the start says
// so where the user can find it, and does not end as if it had handed over.
TEST(VexloStart, AHandOverThatFailsEndsTheStartWithALineInTheLogFile) {
  auto holder = test::Child::start(test::tool_path("instance_holder"), {"lock", std::string(kApplicationId)});
  ASSERT_TRUE(
      holder->wait_for_out([](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s))
      << holder->out() << holder->err();
  const fs::path log_file = log_file_path();
  std::error_code ignored;
  fs::remove(log_file, ignored);

  const auto start = test::run_process(test::gui_path(), {"--autostart"}, {}, {}, 60s);
  holder->close_stdin();
  EXPECT_EQ(holder->wait_for(30s), 0);
  EXPECT_EQ(start.exit_code, 1);
  const std::string message =
      "Vexlo failed to start: another Vexlo holds the single-instance lock but did not take this start over: "
      "no Vexlo window appeared within 5 s (is it hung or still quitting?)";
  EXPECT_EQ(start.err, message + "\n");
  const std::string logged = read_file(log_file);
  EXPECT_NE(logged.find("[ERROR][vexlo_lib] " + message + "\n"), std::string::npos) << logged;
  fs::remove(log_file, ignored);
}

// A first instance that lets the lock go while the second start looks for
// its window (it was quitting): the second start becomes the first instance.
TEST(VexloStart, ALockLetGoDuringTheHandOverMakesThisStartTheFirstInstance) {
  if (runtime_installed()) GTEST_SKIP() << "this system has the WebView2 Runtime: the tray application would start";
  auto holder = test::Child::start(test::tool_path("instance_holder"), {"lock", std::string(kApplicationId)});
  ASSERT_TRUE(
      holder->wait_for_out([](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s))
      << holder->out() << holder->err();
  auto start = test::Child::start(test::gui_path(), {"--autostart"});
  // Let go once the start is most likely looking for the window (it looks
  // for 5 s): whenever it comes, the start must end up as the first instance.
  std::this_thread::sleep_for(2s);
  holder->close_stdin();
  EXPECT_EQ(holder->wait_for(30s), 0);
  const auto code = start->wait_for(60s);
  ASSERT_TRUE(code);
  // As the first instance it gets as far as Wine lets it.
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(start->err(), std::string("Vexlo failed to start: ") + kWebViewRuntimeMissing + "\n");
  std::error_code ignored;
  fs::remove(log_file_path(), ignored);
}

// Quit and started again at once: the first instance, quitting (here
// without end, as one finishing a recording's file), refuses the hand-over;
// the new start waits for the lock and, once the first has gone, becomes
// the first instance itself instead of ending with nothing running.
TEST(VexloStart, AStartWhileTheFirstInstanceQuitsBecomesTheFirstInstance) {
  if (runtime_installed()) GTEST_SKIP() << "this system has the WebView2 Runtime: the tray application would start";
  auto quitting = test::Child::start(test::tool_path("instance_holder"), {"quitting", std::string(kApplicationId)});
  ASSERT_TRUE(
      quitting->wait_for_out([](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s))
      << quitting->out() << quitting->err();
  const fs::path log_file = log_file_path();
  std::error_code ignored;
  fs::remove(log_file, ignored);

  auto start = test::Child::start(test::gui_path(), {"--autostart"});
  EXPECT_TRUE(
      quitting->wait_for_out([](const std::string& out) { return out.find("refused") != std::string::npos; }, 30s))
      << quitting->out();
  quitting->close_stdin();
  EXPECT_EQ(quitting->wait_for(30s), 0);
  const auto code = start->wait_for(60s);
  ASSERT_TRUE(code);
  // As the first instance it gets as far as Wine lets it, and its log says so.
  EXPECT_EQ(*code, 1);
  const std::string message = std::string("Vexlo failed to start: ") + kWebViewRuntimeMissing;
  EXPECT_EQ(start->err(), message + "\n");
  const std::string logged = read_file(log_file);
  EXPECT_NE(logged.find("[ERROR][vexlo_lib] " + message + "\n"), std::string::npos) << logged;
  fs::remove(log_file, ignored);
}

}  // namespace
}  // namespace vexlo
