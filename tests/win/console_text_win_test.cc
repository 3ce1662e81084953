// Text for a console window goes through the console's UTF-16 interface,
// so that a window title with non-ASCII characters reads right whatever the
// console's code page; files and pipes get the same text as UTF-8 bytes.
#include "platform/console_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/console_text_win.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_window.h"
#include "text.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

const std::string kTitle = "C\xC3\xB6nsole \xE2\x9C\x93 \xC3\x9Cn\xC3\xAF\x63ode #" + std::to_string(GetCurrentProcessId());
const std::wstring kWideTitle = L"C\u00f6nsole \u2713 \u00dcn\u00efcode #" + std::to_wstring(GetCurrentProcessId());

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

HANDLE open_console_output(bool inheritable) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, inheritable ? TRUE : FALSE};
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's console screen buffer. A test run from a pipe (ctest)
// has no usable console, so it gets one of its own; its standard streams
// stay the pipes.
HANDLE console_output(bool inheritable) {
  HANDLE out = open_console_output(inheritable);
  if (out != INVALID_HANDLE_VALUE) return out;
  FreeConsole();
  if (!AllocConsole()) return INVALID_HANDLE_VALUE;
  return open_console_output(inheritable);
}

TEST(ConsoleText, OnlyAConsoleScreenBufferIsAConsole) {
  Handle read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end.h, &write_end.h, nullptr, 0));
  EXPECT_FALSE(is_console(write_end.h));
  const fs::path dir = test::fresh_test_dir("vexlo_console_text");
  {
    Handle file{CreateFileW((dir / L"out.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
    ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(is_console(file.h));
  }
  Handle null_device{CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
  ASSERT_NE(null_device.h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(is_console(null_device.h));
  EXPECT_FALSE(is_console(nullptr));
  EXPECT_FALSE(is_console(INVALID_HANDLE_VALUE));
  Handle console{console_output(false)};
  ASSERT_NE(console.h, INVALID_HANDLE_VALUE) << "no console";
  EXPECT_TRUE(is_console(console.h));
  test::remove_test_dir(dir);
}

TEST(ConsoleText, AStreamOnAFileIsLeftToTheCaller) {
  const fs::path dir = test::fresh_test_dir("vexlo_console_text");
  FILE* stream = _wfopen((dir / L"out.txt").c_str(), L"wb");
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(write_console_text(stream, kTitle).has_value());
  std::fclose(stream);
  EXPECT_EQ(fs::file_size(dir / L"out.txt"), 0u);  // nothing was written for it
  test::remove_test_dir(dir);
}

// Runs vexlo-cli with its standard output on this process's console, and
// reads back what the console shows.
std::wstring console_run(const std::vector<std::wstring>& args) {
  Handle out{console_output(true)};
  if (out.h == INVALID_HANDLE_VALUE) return L"(no console)";
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out.h, &info)) return L"(no screen buffer)";
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  FillConsoleOutputCharacterW(out.h, L' ', cells, COORD{0, 0}, &done);
  SetConsoleCursorPosition(out.h, COORD{0, 0});

  std::wstring line = L"\"" + std::filesystem::path(test::cli_path()).wstring() + L"\"";
  for (const std::wstring& arg : args) line += L" " + arg;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out.h;
  startup.hStdError = out.h;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return L"(could not start vexlo-cli)";
  }
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::wstring shown(cells, L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(out.h, shown.data(), cells, COORD{0, 0}, &read);
  shown.resize(read);
  shown.erase(shown.find_last_not_of(L' ') + 1);
  return shown;
}

TEST(ConsoleText, AWindowTitleReadsRightInAConsoleWhateverItsCodePage) {
  auto window = test::TestWindow::open({"--title", kTitle});
  ASSERT_TRUE(window);
  Handle console{console_output(false)};
  ASSERT_NE(console.h, INVALID_HANDLE_VALUE) << "no console";
  const UINT code_page = GetConsoleOutputCP();
  // A console as cmd opens it in the United States: code page 437, which
  // has no check mark and reads UTF-8 bytes as other characters.
  ASSERT_TRUE(SetConsoleOutputCP(437));
  const std::wstring shown = console_run({L"windows"});
  SetConsoleOutputCP(code_page);
  EXPECT_NE(shown.find(kWideTitle), std::wstring::npos) << utf16_to_utf8(std::u16string(shown.begin(), shown.end()));
}

TEST(ConsoleText, APipeGetsUtf8Bytes) {
  auto window = test::TestWindow::open({"--title", kTitle});
  ASSERT_TRUE(window);
  const auto result = test::run_process(test::cli_path(), {"windows"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find(kTitle), std::string::npos) << result.out;
}

}  // namespace
}  // namespace vexlo
