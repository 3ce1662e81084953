// The automation server on the test desktop, where recordings really run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace vexlo {
namespace {

using nlohmann::json;

// The number of frames ffprobe reads in the file; -1 when it cannot read it.
int frames_in(const std::filesystem::path& file) {
  const auto result = test::run_process("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                                             "stream=nb_read_frames", "-of", "json", file.string()});
  if (result.exit_code != 0) return -1;
  const json parsed = json::parse(result.out, nullptr, false);
  if (parsed.is_discarded() || parsed["streams"].size() != 1) return -1;
  return std::stoi(parsed["streams"][0]["nb_read_frames"].get<std::string>());
}

// A client that goes away while a reply is being written ends the server as
// the end of its input does: the recordings it started are finished.
TEST(McpX11, AClientThatGoesAwayLosesNoRecording) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string title = "Served #" + std::to_string(getpid());
  auto window = test::TestWindow::open({"--title", title, "--width", "320", "--height", "240"});
  ASSERT_TRUE(window);
  const auto dir = test::fresh_test_dir("vexlo_mcp_x11");
  const auto out = dir / "kept.mp4";
  const std::string start =
      json{{"id", 1},
           {"method", "tools/call"},
           {"params", {{"name", "record_start"}, {"arguments", {{"window", title}, {"out", out.string()}}}}}}
          .dump() +
      "\n";
  test::ProcessOptions gone;
  gone.stdout_reader_gone = true;
  const auto result = test::run_process(test::cli_path(), {"mcp"}, start, gone);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_GE(frames_in(out), 1);
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".vexlo-tmp"));
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
