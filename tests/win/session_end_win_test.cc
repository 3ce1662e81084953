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
#include <vector>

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
#include "support/wait_until.h"
#include "support/win/session_end_window.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(SessionEndWin, TheEndIsAnsweredOnceEveryRecordingHasFinishedItsFile) {
  const std::filesystem::path dir = test::fresh_test_dir("vexlo_session_end");
  auto platform = std::make_shared<test::FakePlatform>();
  platform->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
  for (int i = 0; i < 2; ++i) {
    auto source = std::make_shared<test::FakeFrameSource>();
    source->push(test::solid_frame(64, 48, 1, 2, 3));
    platform->sources.push_back(source);
  }
  EXPECT_EQ(test::session_end_window(), nullptr) << "a window before any recording";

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

  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(temp_path_for(dir / "cli.mp4")); }));
  HWND window = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (window = test::session_end_window()) != nullptr; }));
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
  EXPECT_EQ(test::session_end_window(), nullptr);
  test::remove_test_dir(dir);
}

// An end that was answered (or called off) and did not end the process:
// the user cancelled the shutdown, or the Restart Manager asked. A
// recording started afterwards runs until it is stopped.
TEST(SessionEndWin, ARecordingAfterAnEndThatDidNotComeRunsUntilStopped) {
  const std::filesystem::path dir = test::fresh_test_dir("vexlo_session_end_after");
  auto platform = std::make_shared<test::FakePlatform>();
  platform->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
  std::vector<std::shared_ptr<test::FakeFrameSource>> sources;
  for (int i = 0; i < 3; ++i) {
    sources.push_back(std::make_shared<test::FakeFrameSource>());
    sources.back()->push(test::solid_frame(64, 48, 1, 2, 3));
    platform->sources.push_back(sources.back());
  }
  McpServer server{platform, [] {
                     Config config;
                     config.automation_allow_desktop = true;
                     return config;
                   },
                   {}};
  const auto start = [&](const char* name) {
    Json request = Json::object();
    request["monitor"] = 0;
    request["out"] = path_text(dir / name);
    const Json started = tool_record_start(server, request);
    EXPECT_EQ(started["isError"], false) << compact_json(started);
    const auto text = parse_json(started["content"][0]["text"].get<std::string>());
    return text.ok() ? (*text)["id"].get<std::string>() : std::string();
  };
  const auto stop = [&](const std::string& id) {
    Json request = Json::object();
    request["id"] = id;
    const Json stopped = tool_record_stop(server, request);
    EXPECT_EQ(stopped["isError"], false) << compact_json(stopped);
    const auto text = parse_json(stopped["content"][0]["text"].get<std::string>());
    return text.ok() ? (*text)["frames"].get<int64_t>() : -1;
  };
  // Runs on: its source is asked for frame after frame.
  const auto records = [](test::FakeFrameSource& source) {
    return test::wait_until([&] { return source.next_asked().size() >= 10; }, 10s);
  };

  const std::string first = start("first.mp4");
  HWND window = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (window = test::session_end_window()) != nullptr; }));
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "first.mp4"));

  // The process lives on.
  const std::string second = start("second.mp4");
  EXPECT_TRUE(records(*sources[1]));
  ASSERT_TRUE(test::wait_until([&] { return (window = test::session_end_window()) != nullptr; }));
  // A shutdown asked about and called off stops nothing either.
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, 0), 0);
  const std::string third = start("third.mp4");
  EXPECT_TRUE(records(*sources[2]));
  EXPECT_FALSE(std::filesystem::exists(dir / "second.mp4"));

  EXPECT_GE(stop(first), 1);
  EXPECT_GE(stop(second), 10);
  EXPECT_GE(stop(third), 10);
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
