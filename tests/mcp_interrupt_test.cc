// Ctrl+C (or a console close, or a signal to end) while the automation
// server records. The flag it sets is process-wide and never cleared, so
// this has a test binary of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "automation/mcp.h"
#include "automation/run.h"
#include "file_names.h"
#include "json_text.h"
#include "paths.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// Input that waits for the lines the test gives it, as a client's pipe does.
class GivenLines final : public LineInput {
 public:
  LineRead read_line(std::string& line) override {
    std::unique_lock lock(mutex_);
    ++reads_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !lines_.empty(); });
    std::optional<std::string> next = std::move(lines_.front());
    lines_.pop_front();
    if (!next) return LineRead::kEnd;
    line = std::move(*next);
    return LineRead::kLine;
  }
  void give(std::optional<std::string> line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // Waits until the server has asked for its `count`th line.
  bool wait_for_read(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return reads_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<std::string>> lines_;
  int reads_ = 0;
};

TEST(McpInterrupt, CtrlCFinishesEveryRecordingThenEndsTheProcess) {
  const std::filesystem::path dir = test::fresh_test_dir("vexlo_mcp_interrupt");
  auto platform = std::make_shared<test::FakePlatform>();
  platform->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
  auto source = std::make_shared<test::FakeFrameSource>();
  source->push(test::solid_frame(64, 48, 1, 2, 3));
  platform->sources.push_back(source);
  const ConfigSource settings = [] {
    Config config;
    config.automation_allow_desktop = true;
    return config;
  };
  const std::filesystem::path out = dir / "rec.mp4";

  GivenLines input;
  StringWriter output;
  // What the process's end saw: the file in place and its twin gone.
  int ends = 0;
  bool finished_at_end = false;
  const McpServerEnd end{&stop_requested_flag, [&] {
                           ++ends;
                           finished_at_end = std::filesystem::exists(out) && !std::filesystem::exists(temp_path_for(out));
                           // A request that comes now is not taken; the
                           // process would be gone.
                           input.give(R"({"id":2,"method":"ping"})");
                           input.give(std::nullopt);
                         }};
  int32_t code = -1;
  std::thread server([&] { code = serve_mcp(platform, settings, input, output, end); });

  Json start = Json::object();
  start["id"] = 1;
  start["method"] = "tools/call";
  start["params"]["name"] = "record_start";
  start["params"]["arguments"]["monitor"] = 0;
  start["params"]["arguments"]["out"] = path_text(out);
  input.give(compact_json(start) + "\n");
  // The reply is out and the server waits for its next line, recording.
  ASSERT_TRUE(input.wait_for_read(2));
  ASSERT_TRUE(std::filesystem::exists(temp_path_for(out)));

  EXPECT_TRUE(console_ctrl_handler(kCtrlCEvent));  // handled: the process is not ended by the system
  if (!test::wait_until([&] { return std::filesystem::exists(out); })) {
    input.give(std::nullopt);  // ends the server all the same
  }
  server.join();

  EXPECT_EQ(code, 0);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(finished_at_end);
  ASSERT_EQ(platform->encoders.size(), 1u);
  EXPECT_EQ(platform->encoders[0]->finish_calls, 1);
  // Only record_start was answered.
  const std::string replies = output.text();
  EXPECT_EQ(replies.find('\n'), replies.size() - 1) << replies;
  EXPECT_NE(replies.find("started"), std::string::npos) << replies;
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
