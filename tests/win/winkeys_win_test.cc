// The PrintScreen switch against the registry of the Wine prefix. Each test
// puts "Control Panel\Keyboard" back as it found it.
#include "app/winkeys.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace vexlo {
namespace {

using namespace std::string_literals;

// Key under HKEY_CURRENT_USER that SetUp saves, the tests overwrite or delete, and TearDown
// rebuilds from the saved copy.
constexpr wchar_t kKeyboardKey[] = L"Control Panel\\Keyboard";
constexpr wchar_t kSnippingValue[] = L"PrintScreenKeyForSnippingEnabled";

// One registry value as RegEnumValueW returns it: its name, its registry type and its raw data,
// kept so TearDown can write it back unchanged.
struct SavedValue {
  std::wstring name;
  DWORD type;
  std::string bytes;
};

// Copies the char16_t units as bytes in host order, which gives the UTF-16LE text the registry
// stores on Windows. The length comes from units.size(), so NULs inside the u16string are kept.
std::string utf16le(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
}

// Gives each result a name, so EXPECT_STREQ prints a readable mismatch; "?" covers a value outside
// the three enumerators.
const char* holder_name(PrintScreenHolder holder) {
  switch (holder) {
    case PrintScreenHolder::Yes: return "Yes";
    case PrintScreenHolder::No: return "No";
    case PrintScreenHolder::Undetermined: return "Undetermined";
  }
  return "?";
}

class WinKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    // If the key cannot be opened for reading, saved_ stays nullopt, and TearDown then only
    // deletes whatever key the test left behind.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    saved_.emplace();
    DWORD subkeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The tests delete the key; one with subkeys could not be put back whole.
    ASSERT_EQ(subkeys, 0u) << "Control Panel\\Keyboard has subkeys";
    // Enumerates values by index until ERROR_NO_MORE_ITEMS. name_length and size are declared
    // inside the loop, so each call starts with the full buffer sizes; RegEnumValueW overwrites
    // them with the lengths it wrote.
    for (DWORD index = 0;; ++index) {
      wchar_t name[16384];
      DWORD name_length = 16384;
      DWORD type = 0;
      std::string bytes(65536, '\0');
      DWORD size = static_cast<DWORD>(bytes.size());
      const LSTATUS status = RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                           reinterpret_cast<BYTE*>(bytes.data()), &size);
      if (status == ERROR_NO_MORE_ITEMS) break;
      ASSERT_EQ(status, ERROR_SUCCESS);
      bytes.resize(size);
      // name_length comes back without the terminating NUL, so the wstring holds only the name;
      // size is the data length, so the resize above dropped the unused buffer.
      saved_->push_back({std::wstring(name, name_length), type, bytes});
    }
    RegCloseKey(key);
  }

  void TearDown() override {
    // Deletes the whole key first, so no value a test added survives. The key is then recreated
    // with only the saved values, and it stays absent if it was absent before the test.
    RegDeleteKeyW(HKEY_CURRENT_USER, kKeyboardKey);
    if (!saved_) return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const SavedValue& value : *saved_) {
      EXPECT_EQ(RegSetValueExW(key, value.name.c_str(), 0, value.type,
                               reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  // Writes PrintScreenKeyForSnippingEnabled with exactly the type and bytes given, creating the
  // key if needed, so the reader meets data of any shape. An ASSERT here returns only from this
  // helper, not from the test.
  static void set_value(DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, kSnippingValue, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Removes only the value, creating the key first if it is missing, so the reader then finds an
  // existing key without the value. The status of RegDeleteValueW is ignored, so deleting a value
  // that is not there does not fail.
  static void delete_value() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(key, kSnippingValue);
    RegCloseKey(key);
  }

  static bool key_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::optional<std::vector<SavedValue>> saved_;  // nullopt: the key was missing
};

// One table row: a label for failure output, a registry type, the raw bytes and the reading the
// registry path must give.
struct RegistryCase {
  const char* name;
  DWORD type;
  std::string bytes;
  PrintScreenHolder holder;
};

// Runs a sample of the pure decode cases through the real registry. Each set_value overwrites the
// previous row's value, so every row is read on its own.
TEST_F(WinKeys, ReadsEveryKindOfValue) {
  using enum PrintScreenHolder;
  const std::vector<RegistryCase> cases = {
      {"DWORD 1", REG_DWORD, "\x01\x00\x00\x00"s, Yes},
      {"DWORD 0", REG_DWORD, "\x00\x00\x00\x00"s, No},
      {"big-endian 00 00 00 01", REG_DWORD_BIG_ENDIAN, "\x00\x00\x00\x01"s, Yes},
      {"big-endian 0", REG_DWORD_BIG_ENDIAN, "\x00\x00\x00\x00"s, No},
      {"text \" 0 \"", REG_SZ, utf16le(u" 0 \0"s), No},
      {"text \"1\"", REG_SZ, utf16le(u"1\0"s), Yes},
      {"empty text", REG_SZ, utf16le(u"\0"s), Yes},
      {"expandable text \"0\"", REG_EXPAND_SZ, utf16le(u"0\0"s), No},
      {"multi-string \"\", \"0\"", REG_MULTI_SZ, utf16le(u"\0" u"0\0\0"s), No},
      {"QWORD 1", REG_QWORD, "\x01\x00\x00\x00\x00\x00\x00\x00"s, Undetermined},
      {"binary 01 00 00 00", REG_BINARY, "\x01\x00\x00\x00"s, Undetermined},
  };
  for (const RegistryCase& c : cases) {
    set_value(c.type, c.bytes);
    EXPECT_STREQ(holder_name(windows_holds_printscreen()), holder_name(c.holder)) << c.name;
  }
  delete_value();
  EXPECT_EQ(windows_holds_printscreen(), Undetermined) << "missing value";
}

TEST_F(WinKeys, TurningOffCreatesAMissingKeyAndReadsNo) {
  RegDeleteKeyW(HKEY_CURRENT_USER, kKeyboardKey);
  ASSERT_FALSE(key_exists());
  EXPECT_EQ(windows_holds_printscreen(), PrintScreenHolder::Undetermined);

  // The capture wraps only the turn-off call, so the expected list holds the lines of that call
  // alone.
  const auto log = test::install_log_capture();
  const Result<void> turned = turn_off_windows_printscreen();
  test::remove_log_capture();
  ASSERT_TRUE(turned.ok()) << turned.error().message();
  EXPECT_EQ(log->lines(), std::vector<std::string>{
                              "INFO vexlo_lib::winkeys turned off Windows' own PrintScreen capture at the user's request"});

  DWORD type = 0;
  // value starts at 7 and size at sizeof value, so the checks below show whether the read really
  // stored a 4-byte zero. RRF_RT_ANY accepts any type, which lets the type be checked on its own.
  DWORD value = 7;
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKeyboardKey, kSnippingValue, RRF_RT_ANY, &type, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(windows_holds_printscreen(), PrintScreenHolder::No);
}

TEST_F(WinKeys, TurningOffReplacesAnyEarlierValue) {
  // The earlier values are a DWORD and a text value, both reading Yes, and a QWORD, which reads
  // Undetermined; turning off must replace each of them, whatever its type, with a value that
  // reads No.
  for (const auto& [type, bytes] : std::vector<std::pair<DWORD, std::string>>{
           {REG_DWORD, "\x01\x00\x00\x00"s}, {REG_SZ, utf16le(u"1\0"s)}, {REG_QWORD, std::string(8, '\x01')}}) {
    set_value(type, bytes);
    EXPECT_NE(windows_holds_printscreen(), PrintScreenHolder::No);
    const Result<void> turned = turn_off_windows_printscreen();
    ASSERT_TRUE(turned.ok()) << turned.error().message();
    EXPECT_EQ(windows_holds_printscreen(), PrintScreenHolder::No);
  }
}

}  // namespace
}  // namespace vexlo
