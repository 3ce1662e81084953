// The end of the user's session under a command-line recording: Windows
// tells the hidden top-level window that the command line keeps while it
// records (a console program that loads user32 hears no console event for
// it), and the answer to WM_ENDSESSION comes only once every recording of
// the process has finished its file. The flags this sets are process-wide
// and never cleared, so this has a test binary of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "automation/commands.h"
#include "automation/mcp_recordings.h"
#include "automation/mcp_tools.h"
#include "automation/run.h"
#include "file_names.h"
#include "json_text.h"
#include "paths.h"
#include "platform/win/session_end_win.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// This process's session-end window, when it has one.
HWND session_end_window() {
  struct Search {
    std::wstring class_name = session_end_window_class();
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND hwnd, LPARAM data) {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[128] = {};
        GetClassNameW(hwnd, name, 128);
        if (owner == GetCurrentProcessId() && s->class_name == name) s->found = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SessionEndWin, TheEndIsAnsweredOnceEveryRecordingHasFinishedItsFile) {
  const std::filesystem::path dir = test::fresh_test_dir("vexlo_session_end");
  auto platform = std::make_shared<test::FakePlatform>();
  platform->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
  for (int i = 0; i < 2; ++i) {
    auto source = std::make_shared<test::FakeFrameSource>();
    source->push(test::solid_frame(64, 48, 1, 2, 3));
    platform->sources.push_back(source);
  }
  EXPECT_EQ(session_end_window(), nullptr) << "a window before any recording";

  // `vexlo-cli record` with no time limit: only the session's end stops it.
  RecordArgs args;
  args.out = path_text(dir / "cli.mp4");
  args.target = TargetSpec{TargetSpec::Monitor{0}};
  args.allow_desktop = true;
  StringWriter out, err;
  int32_t code = -1;
  std::thread cli([&] { code = run_command(CliCommand{CliCommand::Record{args}}, platform, out, err); });

  // A recording of `vexlo-cli mcp` beside it.
  McpServer server{platform, [] {
                     Config config;
                     config.automation_allow_desktop = true;
                     return config;
                   },
                   {}};
  Json request = Json::object();
  request["monitor"] = 0;
  request["out"] = path_text(dir / "mcp.mp4");
  const Json started = tool_record_start(server, request);
  ASSERT_EQ(started["isError"], false) << compact_json(started);
  const auto started_text = parse_json(started["content"][0]["text"].get<std::string>());
  ASSERT_TRUE(started_text.ok());
  const std::string id = (*started_text)["id"].get<std::string>();

  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(temp_path_for(dir / "cli.mp4")); }));
  HWND window = nullptr;
  ASSERT_TRUE(wait_until([&] { return (window = session_end_window()) != nullptr; }));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetParent(window), nullptr);  // top-level: the system's broadcast reaches it

  // The system knows why the end would wait from the recording's start on,
  // before it asks (where it keeps block reasons: Wine has no way to read
  // them back); Windows lists a program by its reason only then.
  if (!under_wine()) {
    wchar_t reason[256] = {};
    DWORD length = 256;
    ASSERT_TRUE(ShutdownBlockReasonQuery(window, reason, &length));
    EXPECT_EQ(std::wstring(reason), L"Vexlo is finishing a recording");
  }
  // The session may end; meanwhile the reason stays.
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  if (!under_wine()) {
    wchar_t reason[256] = {};
    DWORD length = 256;
    ASSERT_TRUE(ShutdownBlockReasonQuery(window, reason, &length));
    EXPECT_EQ(std::wstring(reason), L"Vexlo is finishing a recording");
  }
  EXPECT_FALSE(recording_finished_flag.load());  // asking ends nothing

  // It ends: by the time the window has answered, both files are finished
  // and in place, and the command line has printed its report.
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
  EXPECT_TRUE(recording_finished_flag.load());
  ASSERT_EQ(platform->encoders.size(), 2u);
  EXPECT_EQ(platform->encoders[0]->finish_calls, 1);
  EXPECT_EQ(platform->encoders[1]->finish_calls, 1);
  for (const char* name : {"cli.mp4", "mcp.mp4"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(temp_path_for(dir / name))) << name;
  }
  EXPECT_EQ(out.text(), path_text(dir / "cli.mp4") + "\n");

  cli.join();
  EXPECT_EQ(code, 0) << err.text();
  Json stop = Json::object();
  stop["id"] = id;
  const Json stopped = tool_record_stop(server, stop);
  EXPECT_EQ(stopped["isError"], false) << compact_json(stopped);
  // With no recording left, the window is gone.
  EXPECT_EQ(session_end_window(), nullptr);
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
