// `vexlo-cli record` and `record --stop` on the Windows desktop. Where the
// system has Windows.Graphics.Capture and an H.264 encoder, a recording is
// made and stopped from another process; where it lacks them (Wine) the
// recording fails with the system's refusal, leaves no file, and a stop
// request finds no recording.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "win/capabilities_win.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool can_record() { return test::capture_classes_registered() && test::h264_encoder_registered(); }

struct RecordWin : ::testing::Test {
  std::filesystem::path dir;

  void SetUp() override {
    dir = test::fresh_test_dir("vexlo_record_win");
  }
  void TearDown() override { test::remove_test_dir(dir); }
};

TEST_F(RecordWin, ShortRecordingOrTheSystemsRefusal) {
  const std::filesystem::path out = dir / "a.mp4";
  const auto result = test::run_process(test::cli_path(), {"record", "--monitor", "0", "--allow-desktop",
                                                           "--max-seconds", "0.5", "--out", out.string()});
  if (can_record()) {
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, out.string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out.string() + ".vexlo-tmp"));
    return;
  }
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  if (!test::capture_classes_registered()) {
    EXPECT_EQ(result.err, "vexlo: Windows.Graphics.Capture is not available on this system\n");
  } else {
    EXPECT_EQ(result.err.rfind("vexlo: ", 0), 0u) << result.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a file was left behind";
}

TEST_F(RecordWin, StopFromAnotherProcess) {
  const std::filesystem::path out = dir / "stopped.mp4";
  auto child = test::Child::start(test::cli_path(), {"record", "--monitor", "0", "--allow-desktop", "--json", "--out",
                                                     out.string()});
  const std::string id = std::to_string(child->pid()) + "-1";
  if (!can_record()) {
    // The recording fails before it starts; its id then names nothing.
    const auto code = child->wait_for(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(child->out(), "");
    const auto stop = test::run_process(test::cli_path(), {"record", "--stop", id, "--json"});
    EXPECT_EQ(stop.exit_code, 2);
    EXPECT_EQ(stop.out, "");
    EXPECT_EQ(stop.err, "vexlo: no recording " + id + " is running\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    return;
  }
  ASSERT_TRUE(child->wait_for_out([](const std::string& o) { return o.find('\n') != std::string::npos; }, 60s))
      << child->err();
  EXPECT_EQ(child->out(), "{\"event\":\"started\",\"id\":\"" + id + "\"}\n");
  const auto stop = test::run_process(test::cli_path(), {"record", "--stop", id, "--json"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "{\"id\":\"" + id + "\",\"stopped\":true}\n");
  const auto code = child->wait_for(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << child->err();
  EXPECT_TRUE(std::filesystem::exists(out));
  const std::string all = child->out();
  const json report = json::parse(all.substr(all.find('\n') + 1), nullptr, false);
  ASSERT_TRUE(report.is_object()) << all;
  EXPECT_EQ(report["id"], id);
  EXPECT_EQ(report["path"], out.string());
}

}  // namespace
}  // namespace vexlo
