// The automation server on the test desktop, where recordings really run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/decode.h"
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

// The server's first capture of a covered window whose program repaints
// late holds the window's own pixels and is no error.
TEST(McpX11, AFirstCaptureOfACoveredLatePainterHoldsItsOwnPixels) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string title = "Served late #" + std::to_string(getpid());
  auto victim = test::TestWindow::open({"--title", title, "--x", "400", "--y", "300", "--width", "300", "--height",
                                        "200", "--color", "00cc00", "--paint-delay", "500"});
  ASSERT_TRUE(victim);
  auto cover = test::TestWindow::open({"--title", "Served cover #" + std::to_string(getpid()), "--x", "550", "--y",
                                       "280", "--width", "300", "--height", "250", "--color", "0000ff"});
  ASSERT_TRUE(cover);
  const auto dir = test::fresh_test_dir("vexlo_mcp_x11");
  const auto out = dir / "late.png";
  const std::string call =
      json{{"jsonrpc", "2.0"},
           {"id", 1},
           {"method", "tools/call"},
           {"params", {{"name", "capture"}, {"arguments", {{"window", title}, {"out", out.string()}}}}}}
          .dump() +
      "\n";
  const auto result = test::run_process(test::cli_path(), {"mcp"}, call);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const json reply = json::parse(result.out, nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << result.out;
  EXPECT_EQ(reply["result"]["isError"], false) << result.out;
  const auto picture = test::decode_image_file(out);
  ASSERT_TRUE(picture);
  size_t green = 0, blue = 0;
  for (size_t i = 0; i < picture->pixels.size(); i += 4) {
    const auto* p = &picture->pixels[i];
    green += p[0] == 0x00 && p[1] == 0xcc && p[2] == 0x00;
    blue += p[0] == 0x00 && p[1] == 0x00 && p[2] == 0xff;
  }
  EXPECT_GE(green, 300u * 200u);
  EXPECT_EQ(blue, 0u);
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
