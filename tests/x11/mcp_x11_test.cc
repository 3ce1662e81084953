// The automation server on the test desktop, where recordings really run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/decode.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace vexlo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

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

// The signals that ask a process to end (a client's close(), Ctrl+C in a
// terminal, the terminal going away) reach a server that is recording: it
// takes no further request, finishes the file and exits, as the record
// command does.
TEST(McpX11, ASignalToEndFinishesTheRecordingFirst) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string title = "Signalled #" + std::to_string(getpid());
  auto window = test::TestWindow::open({"--title", title, "--width", "320", "--height", "240"});
  ASSERT_TRUE(window);
  const auto dir = test::fresh_test_dir("vexlo_mcp_x11_signal");
  const struct {
    int signal_number;
    const char* name;
    bool busy;  // with a capture under way, waiting for its delay
  } cases[] = {{SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", false}, {SIGHUP, "SIGHUP", false},
               {SIGTERM, "SIGTERM while busy", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir / (std::string(c.name) + ".mp4");
    const auto shot = dir / (std::string(c.name) + ".png");
    auto server = test::Child::start(test::cli_path(), {"mcp"});
    ASSERT_TRUE(server);
    std::string requests = json{{"id", 1},
                                {"method", "tools/call"},
                                {"params",
                                 {{"name", "record_start"}, {"arguments", {{"window", title}, {"out", out.string()}}}}}}
                               .dump() +
                           "\n";
    if (c.busy) {
      // Read as soon as record_start is answered: a capture that would wait
      // for ever.
      requests += json{{"id", 2},
                       {"method", "tools/call"},
                       {"params",
                        {{"name", "capture"},
                         {"arguments", {{"window", title}, {"out", shot.string()}, {"delay_ms", 1ULL << 63}}}}}}
                      .dump() +
                  "\n";
    }
    server->write_stdin(requests);
    const auto lines = [](size_t n) {
      return [n](const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')) >= n; };
    };
    ASSERT_TRUE(server->wait_for_out(lines(1), 30s)) << server->err();
    ASSERT_NE(server->out().find("started"), std::string::npos) << server->out();
    if (c.busy) {
      EXPECT_FALSE(server->wait_for_out(lines(2), 1s)) << server->out();
    }
    server->signal(c.signal_number);
    const auto code = server->wait_for(30s);
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 0) << server->err();
    EXPECT_EQ(server->err(), "");
    EXPECT_GE(frames_in(out), 1);
    EXPECT_FALSE(std::filesystem::exists(out.string() + ".vexlo-tmp"));
    // No request was taken after the signal; the one under way was answered
    // (called off, nothing written).
    std::istringstream replies(server->out());
    std::string line;
    ASSERT_TRUE(std::getline(replies, line));
    if (c.busy) {
      ASSERT_TRUE(std::getline(replies, line)) << server->out();
      const json answer = json::parse(line, nullptr, false);
      EXPECT_EQ(answer["result"]["isError"], true) << line;
      EXPECT_EQ(answer["result"]["content"][0]["text"], "the capture was called off: Vexlo is ending") << line;
      EXPECT_FALSE(std::filesystem::exists(shot));
      EXPECT_FALSE(std::filesystem::exists(shot.string() + ".vexlo-tmp"));
    }
    EXPECT_FALSE(std::getline(replies, line)) << server->out();
  }
  test::remove_test_dir(dir);
}

// The server's captures of covered windows whose programs repaint late
// hold the windows' own pixels and are no error: the first capture of a
// server, and a capture right after a first one of another window (whose
// redirect uncovered this one too). Each server starts the redirect anew.
TEST(McpX11, CapturesOfCoveredLatePaintersHoldTheirOwnPixels) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string pid = std::to_string(getpid());
  const std::string late = "Served late #" + pid, prompt = "Served prompt #" + pid;
  auto late_window = test::TestWindow::open({"--title", late, "--x", "400", "--y", "300", "--width", "300",
                                             "--height", "200", "--color", "00cc00", "--paint-delay", "500"});
  ASSERT_TRUE(late_window);
  auto prompt_window = test::TestWindow::open({"--title", prompt, "--x", "400", "--y", "600", "--width", "300",
                                               "--height", "200", "--color", "00cc00"});
  ASSERT_TRUE(prompt_window);
  // Over the right half of both.
  auto cover = test::TestWindow::open({"--title", "Served cover #" + pid, "--x", "550", "--y", "280", "--width",
                                       "300", "--height", "550", "--color", "0000ff"});
  ASSERT_TRUE(cover);
  const auto dir = test::fresh_test_dir("vexlo_mcp_x11");
  const std::vector<std::vector<std::string>> sessions = {{late}, {prompt, late}};
  for (const auto& titles : sessions) {
    std::string calls;
    for (size_t i = 0; i < titles.size(); ++i) {
      const auto out = dir / ("capture" + std::to_string(i) + ".png");
      calls += json{{"jsonrpc", "2.0"},
                    {"id", i},
                    {"method", "tools/call"},
                    {"params", {{"name", "capture"}, {"arguments", {{"window", titles[i]}, {"out", out.string()}}}}}}
                   .dump() +
               "\n";
    }
    const auto result = test::run_process(test::cli_path(), {"mcp"}, calls);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::istringstream replies(result.out);
    for (size_t i = 0; i < titles.size(); ++i) {
      const std::string label = "capture " + std::to_string(i + 1) + " of " + std::to_string(titles.size());
      std::string line;
      ASSERT_TRUE(std::getline(replies, line)) << label << ": " << result.out;
      const json reply = json::parse(line, nullptr, false);
      ASSERT_FALSE(reply.is_discarded()) << label << ": " << line;
      EXPECT_EQ(reply["result"]["isError"], false) << label << ": " << line;
      const auto picture = test::decode_image_file(dir / ("capture" + std::to_string(i) + ".png"));
      ASSERT_TRUE(picture) << label;
      size_t green = 0, blue = 0;
      for (size_t p = 0; p < picture->pixels.size(); p += 4) {
        const uint8_t* rgb = &picture->pixels[p];
        green += rgb[0] == 0x00 && rgb[1] == 0xcc && rgb[2] == 0x00;
        blue += rgb[0] == 0x00 && rgb[1] == 0x00 && rgb[2] == 0xff;
      }
      EXPECT_GE(green, 300u * 200u) << label << ", " << titles[i];
      EXPECT_EQ(blue, 0u) << label << ", " << titles[i];
    }
  }
  test::remove_test_dir(dir);
}

// A covered window whose program never repaints is captured as it stands
// after the wait, and the result says so in its text (an agent reads no
// standard error), after the report, the size text and the preview; a
// control character of the title is shown, not written. A recording of it
// waits the same way, and record_start's result says so after the started
// object.
TEST(McpX11, ACaptureThatMayShowOtherWindowsSaysSoInItsResult) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string pid = std::to_string(getpid());
  const std::string title = "Never\trepaints #" + pid;
  auto stale = test::TestWindow::open({"--title", title, "--x", "400", "--y", "300", "--width", "300", "--height",
                                       "200", "--color", "00cc00", "--paint-delay", "0", "--paint-once"});
  ASSERT_TRUE(stale);
  auto cover = test::TestWindow::open({"--title", "Stale cover #" + pid, "--x", "550", "--y", "280", "--width", "300",
                                       "--height", "250", "--color", "0000ff"});
  ASSERT_TRUE(cover);
  const auto dir = test::fresh_test_dir("vexlo_mcp_x11");
  const auto out = dir / "stale.png";
  const auto video = dir / "stale.mp4";
  const auto call = [](int id, const std::string& tool, const json& arguments) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}}
               .dump() +
           "\n";
  };
  const std::string calls =
      call(1, "capture", {{"window", title}, {"out", out.string()}}) +
      call(2, "record_start", {{"window", title}, {"out", video.string()}, {"max_seconds", 0.5}});
  const auto result = test::run_process(test::cli_path(), {"mcp"}, calls);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string warning = "window \"Never\\x09repaints #" + pid +
                              "\" did not repaint within 3 seconds; the parts that were covered or off the screen "
                              "may show other windows' pixels";
  EXPECT_EQ(result.err, "vexlo: WARN: " + warning + "\n" + "vexlo: WARN: " + warning + "\n");
  std::istringstream replies(result.out);
  std::string line;
  ASSERT_TRUE(std::getline(replies, line)) << result.out;
  const json reply = json::parse(line, nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << result.out;
  const json& content = reply["result"]["content"];
  EXPECT_EQ(reply["result"]["isError"], false) << result.out;
  ASSERT_EQ(content.size(), 4u) << result.out;
  EXPECT_EQ(content[0]["type"], "text");
  EXPECT_EQ(content[1]["type"], "text");
  EXPECT_EQ(content[2]["type"], "image");
  EXPECT_EQ(content[3], (json{{"type", "text"}, {"text", "Warning: " + warning}}));

  ASSERT_TRUE(std::getline(replies, line)) << result.out;
  const json started = json::parse(line, nullptr, false);
  ASSERT_FALSE(started.is_discarded()) << result.out;
  EXPECT_EQ(started["result"]["isError"], false) << line;
  const json& items = started["result"]["content"];
  ASSERT_EQ(items.size(), 2u) << line;
  EXPECT_EQ(json::parse(items[0]["text"].get<std::string>(), nullptr, false)["event"], "started") << line;
  EXPECT_EQ(items[1], (json{{"type", "text"}, {"text", "Warning: " + warning}}));
  EXPECT_GE(frames_in(video), 1) << "the recording runs all the same";
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
