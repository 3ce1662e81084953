// A close request to the command line's hidden session-end window, as
// `taskkill /PID n` (without /F) sends it to the process's top-level
// windows: the recording stops and finishes its file, as on Ctrl+C. The
// flag it sets is process-wide and never cleared, so this has a test binary
// of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "automation/commands.h"
#include "automation/run.h"
#include "file_names.h"
#include "paths.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/win/session_end_window.h"

namespace vexlo {
namespace {

TEST(SessionCloseWin, ACloseRequestStopsTheRecordingWithAFinishedFile) {
  const std::filesystem::path dir = test::fresh_test_dir("vexlo_session_close");
  auto platform = std::make_shared<test::FakePlatform>();
  platform->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
  auto source = std::make_shared<test::FakeFrameSource>();
  source->push(test::solid_frame(64, 48, 1, 2, 3));
  platform->sources.push_back(source);

  // `vexlo-cli record` with no time limit.
  RecordArgs args;
  args.out = path_text(dir / "rec.mp4");
  args.target = TargetSpec{TargetSpec::Monitor{0}};
  args.allow_desktop = true;
  StringWriter out, err;
  std::atomic<bool> returned{false};
  int32_t code = -1;
  std::thread cli([&] {
    code = run_command(CliCommand{CliCommand::Record{args}}, platform, out, err);
    returned = true;
  });
  HWND window = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (window = test::session_end_window()) != nullptr; }));
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(temp_path_for(dir / "rec.mp4")); }));

  // What taskkill does: a posted WM_CLOSE.
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  const bool stopped = test::wait_until([&] { return returned.load(); });
  if (!stopped) console_ctrl_handler(kCtrlCEvent);  // ends it all the same
  cli.join();
  EXPECT_TRUE(stopped) << "the recording went on after the close request";
  EXPECT_EQ(code, 0) << err.text();
  EXPECT_EQ(out.text(), path_text(dir / "rec.mp4") + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "rec.mp4"));
  EXPECT_FALSE(std::filesystem::exists(temp_path_for(dir / "rec.mp4")));
  ASSERT_EQ(platform->encoders.size(), 1u);
  EXPECT_EQ(platform->encoders[0]->finish_calls, 1);
  // With the recording over, the window is gone.
  EXPECT_TRUE(test::wait_until([] { return test::session_end_window() == nullptr; }));
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
