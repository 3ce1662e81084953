// Ctrl+C during a command-line recording. The flag it sets is process-wide
// and never cleared, so this has a test binary of its own.
#include <gtest/gtest.h>

#include <thread>

#include "automation/commands.h"
#include "automation/record_command.h"
#include "automation/run.h"
#include "file_names.h"
#include "paths.h"
#include "support/fake_platform.h"

namespace vexlo {
namespace {

TEST(RecordInterrupt, CtrlCEndsTheRecordingWithAFinishedFile) {
  auto events = create_stop_events(new_recording_id());
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_FALSE(stop_requested(*events));

  auto platform = std::make_shared<test::FakePlatform>();
  platform->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
  auto source = std::make_shared<test::FakeFrameSource>();
  source->push(test::solid_frame(64, 48, 1, 2, 3));
  platform->sources.push_back(source);
  const auto dir = std::filesystem::temp_directory_path() / ("vexlo_interrupt_" + std::to_string(current_process_id()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  RecordArgs args;
  args.out = path_text(dir / "rec.mp4");
  args.target = TargetSpec{TargetSpec::Monitor{0}};
  args.allow_desktop = true;  // and no time limit: only the interrupt ends it

  // Ctrl+C arrives while the recording is already under way.
  StringWriter out, err;
  std::thread interrupt([&] {
    const auto temporary = temp_path_for(*absolute_path_by_text(dir / "rec.mp4"));
    while (!std::filesystem::exists(temporary)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(console_ctrl_handler(kCtrlCEvent));
  });
  EXPECT_FALSE(recording_finished_flag.load());
  const int32_t code = run_command(CliCommand{CliCommand::Record{args}}, platform, out, err);
  interrupt.join();
  EXPECT_EQ(code, 0) << err.text();
  EXPECT_EQ(out.text(), path_text(*absolute_path_by_text(dir / "rec.mp4")) + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "rec.mp4"));
  EXPECT_EQ(platform->encoders[0]->finish_calls, 1);
  EXPECT_TRUE(recording_finished_flag.load());
  EXPECT_TRUE(stop_requested(*events));
  close_stop_events(*events);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexlo
