// Both programs on a Windows without Media Foundation (an N edition without
// the Media Feature Pack), as Wine shows it with mfplat.dll and
// mfreadwrite.dll switched off for them: they start, list windows and
// capture, and only a recording fails, with the message that names the
// missing pack.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/win/mf_library.h"
#include "shell/win/webview_runtime_win.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_window.h"
#include "win/capabilities_win.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

constexpr char kWouldNotStart[] =
    "vexlo: Media Foundation would not start (a Windows N edition needs the Media Feature Pack): ";

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine's loader takes its per-program settings from here.
std::wstring overrides_key(const std::wstring& program) {
  return L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
}

// Copies of the programs under names of their own, for which Wine's loader
// is told that the two libraries are not there (an empty override is
// "disabled"); the programs themselves keep running normally in other tests.
struct ProgramsWithoutMediaFoundation {
  explicit ProgramsWithoutMediaFoundation(const fs::path& dir) {
    const std::wstring suffix = L"-no-mf-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::pair<std::string*, std::string> programs[] = {
        {&cli, test::cli_path()}, {&gui, test::gui_path()}, {&probe, test::tool_path("encoder_probe")}};
    for (const auto& [copy, original] : programs) {
      const fs::path from(original);
      const std::wstring name = from.stem().wstring() + suffix;
      fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
      *copy = (dir / name).string();
      names.push_back(name);
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, overrides_key(name).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        continue;
      }
      for (const wchar_t* library : {L"mfplat", L"mfreadwrite"}) {
        RegSetValueExW(key, library, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
      }
      RegCloseKey(key);
    }
  }
  ~ProgramsWithoutMediaFoundation() {
    for (const std::wstring& name : names) {
      RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + name).c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + name).c_str());
    }
  }
  std::string cli, gui, probe;
  std::vector<std::wstring> names;
};

struct MediaFoundationAbsent : ::testing::Test {
  void SetUp() override {
    if (!under_wine()) GTEST_SKIP() << "only Wine can take Media Foundation away from a program";
    dir = test::fresh_test_dir("vexlo_no_mf");
    programs = std::make_unique<ProgramsWithoutMediaFoundation>(dir);
  }
  void TearDown() override {
    programs.reset();
    if (!dir.empty()) test::remove_test_dir(dir);
  }
  fs::path dir;
  std::unique_ptr<ProgramsWithoutMediaFoundation> programs;
};

TEST_F(MediaFoundationAbsent, BothProgramsListWindows) {
  const std::string title = "Listed without Media Foundation #" + std::to_string(GetCurrentProcessId());
  auto window = test::TestWindow::open({"--title", title});
  ASSERT_TRUE(window);
  for (const std::string& program : {programs->cli, programs->gui}) {
    const auto result = test::run_process(program, {"windows", "--json"});
    ASSERT_EQ(result.exit_code, 0) << program << ": " << result.err;
    EXPECT_EQ(result.err, "") << program;
    const auto listing = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(listing.is_object()) << program << ": " << result.out;
    bool found = false;
    for (const auto& entry : listing["windows"]) found = found || entry["title"] == title;
    EXPECT_TRUE(found) << program << ": " << result.out;
  }
}

TEST_F(MediaFoundationAbsent, AScreenshotIsTaken) {
  const fs::path out = dir / "monitor.png";
  const auto result =
      test::run_process(programs->cli, {"capture", "--monitor", "0", "--allow-desktop", "--out", out.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, out.string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(out));
}

TEST_F(MediaFoundationAbsent, TheTrayApplicationStillStarts) {
  // It gets as far as its windows, which need the WebView2 Runtime.
  if (find_webview_runtime().ok()) GTEST_SKIP() << "the tray application would start and keep running";
  const auto result = test::run_process(programs->gui, {"--autostart"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, std::string("Vexlo failed to start: ") + kWebViewRuntimeMissing + "\n");
}

TEST_F(MediaFoundationAbsent, OpeningAVideoFileFailsWithTheMessageForNEditions) {
  const fs::path out = dir / "video.mp4";
  const auto result = test::run_process(programs->probe, {out.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind(std::string(kWouldNotStart) + "could not load mfplat.dll: ", 0), 0u) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(MediaFoundationAbsent, ARecordingFailsWithExitCodeOneAndLeavesNoFile) {
  const fs::path out = dir / "recording.mp4";
  const auto result = test::run_process(
      programs->cli, {"record", "--monitor", "0", "--allow-desktop", "--max-seconds", "0.5", "--out", out.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // The frame source starts before the file is opened; under Wine it is the
  // one that refuses first.
  if (test::capture_classes_registered()) {
    EXPECT_EQ(result.err.rfind(kWouldNotStart, 0), 0u) << result.err;
  } else {
    EXPECT_EQ(result.err, "vexlo: Windows.Graphics.Capture is not available on this system\n");
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out.string() + ".vexlo-tmp"));
}

TEST(MediaFoundationLibrary, TheLoadedEntryPointsAreTheSystemsOwn) {
  // Under Wine (and on any Windows with Media Foundation) the libraries load
  // and every entry point is found, always the same ones.
  auto first = media_foundation();
  ASSERT_TRUE(first.ok()) << first.error().joined();
  auto again = media_foundation();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
  const MediaFoundationApi& mf = **first;
  HMODULE mfplat = GetModuleHandleW(L"mfplat.dll");
  ASSERT_NE(mfplat, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(mf.startup), reinterpret_cast<void*>(GetProcAddress(mfplat, "MFStartup")));
  EXPECT_EQ(reinterpret_cast<void*>(mf.create_sink_writer_from_url),
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"mfreadwrite.dll"), "MFCreateSinkWriterFromURL")));
  EXPECT_TRUE(SUCCEEDED(mf.startup(0x00020070, MFSTARTUP_FULL)));
  EXPECT_TRUE(SUCCEEDED(mf.shutdown()));
}

}  // namespace
}  // namespace vexlo
