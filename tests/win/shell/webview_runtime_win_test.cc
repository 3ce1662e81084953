// Finding the WebView2 Runtime from the updater's registry keys, against a
// fake runtime folder and keys of the test's own (the real updater's keys
// are left alone): per machine in both registry views and per user, Clients
// with "pv" and "location", and ClientState alone.
#include "shell/win/webview_runtime_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// The scratch key's name carries this process's id, so two runs at once never share keys; every
// key these tests write lives under it, in each root and view.
const std::wstring kScratch = L"VexloTest-runtime-" + std::to_wstring(GetCurrentProcessId());
// Passed to find_webview_runtime_in in place of the real updater's key, so a lookup sees only what
// these tests wrote.
const std::wstring kUpdaterKey = L"Software\\" + kScratch;

// The three places a registration can be: HKEY_LOCAL_MACHINE in its 32-bit or 64-bit registry
// view, or HKEY_CURRENT_USER.
enum class Where { Machine32, Machine64, User };

HKEY root_of(Where where) { return where == Where::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
// The result is ORed into an access mask; User gets 0, which keeps the default view.
REGSAM view_of(Where where) {
  switch (where) {
    case Where::Machine32:
      return KEY_WOW64_32KEY;
    case Where::Machine64:
      return KEY_WOW64_64KEY;
    default:
      return 0;
  }
}

// Writes a REG_SZ value under <scratch>\<subkey>\<runtime client id> and creates missing keys on
// the way; it returns false if creating or writing fails, which SetUp uses to probe whether
// HKEY_LOCAL_MACHINE is writable.
bool set_text(Where where, const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  const std::wstring path = kUpdaterKey + L"\\" + subkey + L"\\" + webview2_abi::kRuntimeClientId;
  if (RegCreateKeyExW(root_of(where), path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view_of(where), nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status =
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// Clears the scratch tree in all three places; a place whose Software key cannot be opened is
// skipped, and the deletions' results are ignored, so absent keys are no error.
void remove_keys() {
  for (Where where : {Where::Machine32, Where::Machine64, Where::User}) {
    HKEY software = nullptr;
    if (RegOpenKeyExW(root_of(where), L"Software", 0, KEY_ALL_ACCESS | view_of(where), &software) != ERROR_SUCCESS)
      continue;
    RegDeleteTreeW(software, kScratch.c_str());
    RegDeleteKeyW(software, kScratch.c_str());
    RegCloseKey(software);
  }
}

// A runtime's library in <folder>\<version>\EBWebView\x64.
fs::path make_runtime(const fs::path& folder, const std::wstring& version) {
  // The tests compare the path the lookup returns with this one, so the folder layout matters
  // here, not the file's content.
  const fs::path library = folder / version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  fs::create_directories(library.parent_path());
  std::ofstream(library) << "not a real library";
  return library;
}

struct RuntimeLookup : ::testing::Test {
  void SetUp() override {
    remove_keys();
    dir = test::fresh_test_dir("vexlo_webview_runtime");
    machine_default = dir / L"ProgramFilesX86" / L"Microsoft" / L"EdgeWebView" / L"Application";
    user_default = dir / L"LocalAppData" / L"Microsoft" / L"EdgeWebView" / L"Application";
    elsewhere = dir / L"Elsewhere";
    // Keys under HKEY_LOCAL_MACHINE need an administrator on Windows (Wine
    // runs as one).
    if (!set_text(Where::Machine64, L"Probe", L"x", L"x")) GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here";
    // Removes the probe key again, so each test begins with no registration at all.
    remove_keys();
  }
  void TearDown() override {
    remove_keys();
    test::remove_test_dir(dir);
  }

  // Machine registrations come before the user's, which is the precedence
  // TheMachineWideInstallComesBeforeTheUsers checks.
  std::vector<RuntimeRegistration> registrations() const {
    return {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, machine_default},
            {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, machine_default},
            {HKEY_CURRENT_USER, 0, user_default}};
  }
  Result<WebViewRuntime> find() const { return find_webview_runtime_in(kUpdaterKey, registrations()); }

  fs::path dir, machine_default, user_default, elsewhere;
};

TEST_F(RuntimeLookup, EveryRegistryLayoutFindsTheLibrary) {
  const std::wstring version = L"120.0.2210.91";
  const struct Case {
    const char* name;
    Where where;
    bool clients_pv;
    bool clients_location;
    bool client_state;
  } cases[] = {
      {"machine, 32-bit view, Clients with pv and location", Where::Machine32, true, true, false},
      {"machine, 64-bit view, Clients with pv and location", Where::Machine64, true, true, false},
      {"user, Clients with pv and location", Where::User, true, true, false},
      {"machine, 32-bit view, Clients with pv in the default folder", Where::Machine32, true, false, false},
      {"machine, 64-bit view, Clients with pv in the default folder", Where::Machine64, true, false, false},
      {"user, Clients with pv in the default folder", Where::User, true, false, false},
      {"machine, 32-bit view, ClientState only", Where::Machine32, false, false, true},
      {"machine, 64-bit view, ClientState only", Where::Machine64, false, false, true},
      {"user, ClientState only", Where::User, false, false, true},
  };
  // Each case starts with no keys and no runtime folders, so a library left by one case cannot
  // make the next one pass.
  for (const Case& c : cases) {
    remove_keys();
    std::error_code ignored;
    fs::remove_all(dir / L"ProgramFilesX86", ignored);
    fs::remove_all(dir / L"LocalAppData", ignored);
    fs::remove_all(elsewhere, ignored);
    const fs::path default_folder = c.where == Where::User ? user_default : machine_default;
    // With a location value or with ClientState alone, the runtime lies outside the default
    // folder, so only the registry value can lead to it; with pv alone it must be found in the
    // default folder.
    const fs::path folder = c.clients_location || c.client_state ? elsewhere : default_folder;
    const fs::path library = make_runtime(folder, version);
    if (c.clients_pv) {
      ASSERT_TRUE(set_text(c.where, L"Clients", L"pv", version)) << c.name;
    }
    if (c.clients_location) {
      ASSERT_TRUE(set_text(c.where, L"Clients", L"location", folder.wstring())) << c.name;
    }
    if (c.client_state) {
      // ClientState's EBWebView value names the version folder itself, for example
      // Elsewhere\120.0.2210.91, not its parent.
      ASSERT_TRUE(set_text(c.where, L"ClientState", L"EBWebView", (folder / version).wstring())) << c.name;
    }

    auto found = find();
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().joined();
    EXPECT_EQ(found->library, library) << c.name;
    EXPECT_EQ(found->version, version) << c.name;
  }
}

TEST_F(RuntimeLookup, ClientStateIsTheFallbackWhenClientsLeadsNowhere) {
  const fs::path library = make_runtime(elsewhere, L"121.0.1.2");
  ASSERT_TRUE(set_text(Where::Machine32, L"ClientState", L"EBWebView", (elsewhere / L"121.0.1.2").wstring() + L"\\"));
  const struct {
    const char* name;
    std::wstring pv;
    std::wstring reported;
  } cases[] = {
      // What an uninstall leaves behind: the folder's own name is the version.
      {"uninstalled", L"0.0.0.0", L"121.0.1.2"},
      // A version whose folder is gone.
      {"stale version", L"119.0.0.1", L"119.0.0.1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_text(Where::Machine32, L"Clients", L"pv", c.pv)) << c.name;
    auto found = find();
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().joined();
    EXPECT_EQ(found->library, library) << c.name;
    EXPECT_EQ(found->version, c.reported) << c.name;
  }
}

TEST_F(RuntimeLookup, TheMachineWideInstallComesBeforeTheUsersAndViewsAreKeptApart) {
  const fs::path machine_library = make_runtime(machine_default, L"120.0.0.1");
  const fs::path user_library = make_runtime(user_default, L"122.0.0.1");
  // Both installs are registered and both libraries exist, so only precedence decides which one is
  // returned.
  ASSERT_TRUE(set_text(Where::Machine32, L"Clients", L"pv", L"120.0.0.1"));
  ASSERT_TRUE(set_text(Where::User, L"Clients", L"pv", L"122.0.0.1"));
  auto found = find();
  ASSERT_TRUE(found.ok()) << found.error().joined();
  EXPECT_EQ(found->library, machine_library);

  // The 32-bit view's registration is not seen through the 64-bit view.
  auto only_64 = find_webview_runtime_in(kUpdaterKey, {{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, machine_default}});
  // Only the 32-bit view was written, so a lookup limited to the 64-bit view finds nothing.
  ASSERT_FALSE(only_64.ok());
  EXPECT_EQ(only_64.error().message(), kWebViewRuntimeMissing);
  auto user = find_webview_runtime_in(kUpdaterKey, {{HKEY_CURRENT_USER, 0, user_default}});
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->library, user_library);
}

TEST_F(RuntimeLookup, KeysWithoutALibraryMeanNoRuntime) {
  // Registered, but the files are gone.
  ASSERT_TRUE(set_text(Where::Machine32, L"Clients", L"pv", L"120.0.0.1"));
  ASSERT_TRUE(set_text(Where::Machine32, L"Clients", L"location", elsewhere.wstring()));
  ASSERT_TRUE(set_text(Where::User, L"ClientState", L"EBWebView", (elsewhere / L"120.0.0.1").wstring()));
  // The library directly in the version folder is not the runtime's layout.
  fs::create_directories(elsewhere / L"120.0.0.1" / L"x64");
  // The EBWebView level is left out, so this file must not count as a runtime.
  std::ofstream(elsewhere / L"120.0.0.1" / L"x64" / L"EmbeddedBrowserWebView.dll") << "misplaced";
  auto found = find();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), kWebViewRuntimeMissing);
}

}  // namespace
}  // namespace vexlo
