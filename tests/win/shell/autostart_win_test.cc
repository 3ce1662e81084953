// The autostart entry in the current user's Run key: written, read and
// removed, Task Manager's switch-off honoured. Each test uses a value name of
// its own and removes what it wrote.
#include "shell/win/autostart_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace vexlo {
namespace {

std::optional<std::wstring> run_value(const std::wstring& name) {
  wchar_t text[1024] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, name.c_str(), RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text);
}

void set_startup_approved(const std::wstring& name, BYTE first_byte) {
  // Writes a 12-byte REG_BINARY value under the StartupApproved key. Its first byte is first_byte
  // and the other eleven are zero. TearDown deletes it again. On failure, ASSERT_EQ ends only this
  // helper, not the calling test.
  BYTE state[12] = {first_byte};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKeyPath, name.c_str(), REG_BINARY, state, sizeof state),
            ERROR_SUCCESS);
}

// Checks only that the value is present, with any type; the null data and size pointers mean
// nothing is read.
bool startup_approved_exists(const std::wstring& name) {
  return RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKeyPath, name.c_str(), RRF_RT_ANY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

struct AutostartFixture : ::testing::Test {
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time from sharing one
    // Run value.
    name = L"VexloTest" + std::to_wstring(GetCurrentProcessId());
    auto program = current_program_path();
    ASSERT_TRUE(program.ok());
    // The expected command is built from this test executable's own path with the one argument, so
    // later checks compare against exactly what autostart_command produces.
    command = autostart_command(*program, {"--autostart"});
  }
  void TearDown() override {
    // Both values are deleted whether or not the test wrote them; the error for an absent value is
    // ignored.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, name.c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKeyPath, name.c_str());
  }
  std::wstring name, command;
};

TEST(WinAutostartCommand, QuotesTheProgramAndAddsTheArguments) {
  EXPECT_EQ(autostart_command(L"C:\\Program Files\\Vexlo\\vexlo.exe", {"--autostart"}),
            L"\"C:\\Program Files\\Vexlo\\vexlo.exe\" --autostart");
  // With no arguments only the quoted path is left, with no trailing space.
  EXPECT_EQ(autostart_command(L"C:\\v\\vexlo.exe", {}), L"\"C:\\v\\vexlo.exe\"");
  // An argument holding a space is quoted, while one without a space is written bare.
  EXPECT_EQ(autostart_command(L"C:\\v\\vexlo.exe", {"--autostart", "two words"}),
            L"\"C:\\v\\vexlo.exe\" --autostart \"two words\"");
}

TEST(WinAutostartCommand, TheProgramPathIsThisProgramsFullPath) {
  auto program = current_program_path();
  ASSERT_TRUE(program.ok());
  // At least three characters, so the drive check below has something to read, as in "C:\".
  EXPECT_GE(program->size(), 3u);
  EXPECT_EQ(program->substr(1, 2), L":\\");
  EXPECT_NE(program->find(L"autostart_win_test"), std::wstring::npos);
}

TEST_F(AutostartFixture, TheRunValueIsWrittenReadAndRemoved) {
  AutostartEntry entry(name, command);
  auto before = entry.exists();
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(*before);

  ASSERT_TRUE(entry.create().ok());
  EXPECT_EQ(run_value(name), command);
  EXPECT_EQ(run_value(name)->substr(0, 1), L"\"");
  // 12 is the length of " --autostart": one space, two dashes and the nine letters of "autostart".
  EXPECT_EQ(run_value(name)->substr(run_value(name)->size() - 12), L" --autostart");
  auto after = entry.exists();
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after);

  // Writing again replaces an older command.
  AutostartEntry moved(name, L"\"C:\\elsewhere\\vexlo.exe\" --autostart");
  ASSERT_TRUE(moved.create().ok());
  EXPECT_EQ(run_value(name), L"\"C:\\elsewhere\\vexlo.exe\" --autostart");

  ASSERT_TRUE(entry.remove().ok());
  EXPECT_FALSE(run_value(name).has_value());
  EXPECT_FALSE(*entry.exists());
  // Removing what is not there is no failure.
  EXPECT_TRUE(entry.remove().ok());
}

TEST_F(AutostartFixture, AnEntrySwitchedOffInTaskManagerDoesNotCountAndIsSwitchedOnByCreating) {
  AutostartEntry entry(name, command);
  ASSERT_TRUE(entry.create().ok());
  // Task Manager switches an entry off through this separate key, so the Run value itself stays
  // untouched while exists() turns false.
  set_startup_approved(name, 0x03);  // Task Manager's "Disabled"
  EXPECT_FALSE(*entry.exists());
  set_startup_approved(name, 0x02);  // "Enabled"
  EXPECT_TRUE(*entry.exists());

  set_startup_approved(name, 0x03);
  // create deletes the switched-off StartupApproved value instead of rewriting it, so the entry
  // counts again with no override left behind.
  ASSERT_TRUE(entry.create().ok());
  EXPECT_FALSE(startup_approved_exists(name));
  EXPECT_TRUE(*entry.exists());

  set_startup_approved(name, 0x03);
  // remove also clears a StartupApproved value, so nothing about the name is left in either key.
  ASSERT_TRUE(entry.remove().ok());
  EXPECT_FALSE(startup_approved_exists(name));
}

}  // namespace
}  // namespace vexlo
