// `vexlo-cli record` and `record --stop` on the test desktop: MP4 files that
// ffprobe reads, and every way a recording ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/test_window.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Child;
using test::TestWindow;

// The streams of an MP4 file as ffprobe describes them; null when ffprobe
// cannot read it.
json probe(const std::filesystem::path& file) {
  // -count_frames makes ffprobe decode every frame, so nb_read_frames holds a real count.
  const auto result = test::run_process(
      "/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_type,codec_name,avg_frame_rate,nb_frames,nb_read_frames,duration,width,height",
                           "-of", "json", file.string()});
  // A file ffprobe cannot read gives a non-zero exit code and a null result.
  if (result.exit_code != 0) return nullptr;
  // Parsing without exceptions marks bad output as discarded instead of throwing.
  const json parsed = json::parse(result.out, nullptr, false);
  return parsed.is_discarded() ? json(nullptr) : parsed;
}

bool has_line(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string started_line(const std::string& id) {
  // The exact stderr line a started recording prints, including the id twice.
  return "vexlo: recording started, id " + id + "; stop it with `vexlo-cli record --stop " + id + "` or Ctrl+C\n";
}

struct RecordX11 : ::testing::Test {
  std::filesystem::path dir;
  std::string suffix;

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // The process id in window titles keeps test processes running at once from finding each
    // other's windows.
    suffix = " #" + std::to_string(getpid());
    dir = test::fresh_test_dir("vexlo_record_x11");
  }
  void TearDown() override { test::remove_test_dir(dir); }

  // Starts a recording and waits for its started line on stderr.
  std::unique_ptr<Child> start(const std::vector<std::string>& args, const test::ProcessOptions& options = {}) {
    std::vector<std::string> words{"record"};
    words.insert(words.end(), args.begin(), args.end());
    auto child = Child::start(test::cli_path(), words, options);
    // Until the started line, or the end of a recording that failed first.
    for (int i = 0; i < 600; ++i) {
      if (child->wait_for_err([](const std::string& err) { return has_line(err, "recording started, id "); }, 100ms)) {
        return child;
      }
      // A zero wait only polls; a returned code means the child has already exited.
      if (const auto code = child->wait_for(0ms)) {
        ADD_FAILURE() << "the recording ended with " << *code << ": " << child->err();
        // A null child makes the caller's ASSERT_TRUE end the test.
        return nullptr;
      }
    }
    ADD_FAILURE() << "the recording did not start: " << child->err();
    return nullptr;
  }
  // The file is a finished MP4 of one h264 stream with at least one frame.
  void expect_finished(const std::filesystem::path& file) {
    const json streams = probe(file);
    ASSERT_TRUE(streams.is_object()) << file << " is not readable";
    ASSERT_EQ(streams["streams"].size(), 1u) << streams.dump();
    EXPECT_EQ(streams["streams"][0]["codec_name"], "h264");
    // ffprobe's JSON gives frame counts as strings.
    EXPECT_GE(std::stoi(streams["streams"][0]["nb_read_frames"].get<std::string>()), 1);
    // The working file beside the output must not remain once the recording has finished.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".vexlo-tmp"));
  }
};

TEST_F(RecordX11, WindowForTwoAndAHalfSeconds) {
  const std::string title = "Recorded" + suffix;
  // The odd 321 × 241 size checks how the video's sides are made even.
  auto window = TestWindow::open({"--title", title, "--x", "200", "--y", "200", "--width", "321", "--height", "241",
                                  "--color", "ff00ff"});
  ASSERT_TRUE(window);
  const std::filesystem::path out = dir / "a.mp4";
  const auto result = test::run_process(test::cli_path(), {"record", "--window", title, "--max-seconds", "2.5",
                                                           "--out", out.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, out.string() + "\n");
  const std::string pid_prefix = "vexlo: recording started, id ";
  // rfind with position 0 tests whether stderr starts with the prefix.
  ASSERT_EQ(result.err.rfind(pid_prefix, 0), 0u) << result.err;
  // The id runs from the end of the prefix to the first ';'.
  const std::string id = result.err.substr(pid_prefix.size(), result.err.find(';') - pid_prefix.size());
  EXPECT_EQ(id.substr(id.size() - 2), "-1") << "one recording per process";
  EXPECT_EQ(result.err, started_line(id));

  const json streams = probe(out);
  ASSERT_TRUE(streams.is_object());
  ASSERT_EQ(streams["streams"].size(), 1u) << streams.dump();
  const json& video = streams["streams"][0];
  EXPECT_EQ(video["codec_type"], "video");
  EXPECT_EQ(video["codec_name"], "h264");
  // 30 fps for 2.5 seconds gives the 75 frames checked below.
  EXPECT_EQ(video["avg_frame_rate"], "30/1");
  EXPECT_EQ(video["nb_frames"], "75");
  EXPECT_EQ(video["nb_read_frames"], "75");
  EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), 2.5, 1e-6);
  // The video's sides must be even yet no smaller than 320 × 240, for the 321 × 241 window.
  EXPECT_EQ(video["width"].get<int>() % 2, 0);
  EXPECT_EQ(video["height"].get<int>() % 2, 0);
  EXPECT_GE(video["width"].get<int>(), 320);
  EXPECT_GE(video["height"].get<int>(), 240);
}

// The started object comes while the recording runs; a stop request from
// another process ends it, and returns once the file is finished.
// A recording of a covered window whose program paints late (later than
// the video writer takes to open) begins with the program's own picture:
// its first frame waits for the paint.
TEST_F(RecordX11, ACoveredWindowThatPaintsLateIsRecordedAsItselfFromTheFirstFrame) {
  const std::string title = "Late recorded" + suffix;
  auto late = TestWindow::open({"--title", title, "--x", "400", "--y", "300", "--width", "300", "--height", "200",
                                "--color", "00cc00", "--paint-delay", "2000"});
  ASSERT_TRUE(late);
  // The cover spans x 550 to 850 and y 280 to 530. It hides the late window's right part, x 550 to
  // 700, down to its bottom at y 500.
  auto cover = TestWindow::open({"--title", "Recorded cover" + suffix, "--x", "550", "--y", "280", "--width", "300",
                                 "--height", "250", "--color", "0000ff"});
  ASSERT_TRUE(cover);
  const auto out = dir / "late.mp4";
  const auto result = test::run_process(
      test::cli_path(), {"record", "--window", title, "--out", out.string(), "--fps", "10", "--max-seconds", "1"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(has_line(result.err, "WARN")) << result.err;
  const json streams = probe(out);
  ASSERT_TRUE(streams.is_object());
  const uint32_t width = streams["streams"][0]["width"], height = streams["streams"][0]["height"];
  const auto decoded = test::run_process("/usr/bin/ffmpeg", {"-v", "error", "-i", out.string(), "-f", "rawvideo",
                                                             "-pix_fmt", "rgb24", "-"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  const size_t frame_bytes = size_t{width} * height * 3;
  // rgb24 takes 3 bytes a pixel; exactly 10 frames must come out.
  ASSERT_EQ(decoded.out.size(), 10 * frame_bytes);
  // The covered right half of the client, below the title bar.
  const auto near = [](const uint8_t* rgb, std::array<int, 3> colour) {
    for (int c = 0; c < 3; ++c) {
      // 24 per channel allows for h264's loss without mixing up green, the cover's blue or an
      // empty picture.
      if (std::abs(rgb[c] - colour[c]) > 24) return false;
    }
    return true;
  };
  for (size_t k = 0; k < 10; ++k) {
    const auto* frame = reinterpret_cast<const uint8_t*>(decoded.out.data()) + k * frame_bytes;
    // These points, 100 and 40 pixels from the right and 50 from the bottom, fall in the part the
    // cover hides. Every frame must still show the late window's own green there.
    for (const uint32_t x : {width - 100, width - 40}) {
      const uint8_t* rgb = frame + (size_t{height - 50} * width + x) * 3;
      EXPECT_TRUE(near(rgb, {0x00, 0xcc, 0x00})) << "frame " << k << " at " << x << ": " << int(rgb[0]) << ","
                                                 << int(rgb[1]) << "," << int(rgb[2]);
    }
  }
}

TEST_F(RecordX11, JsonStartedLineThenStopFromAnotherProcess) {
  const std::filesystem::path out = dir / "stopped.mp4";
  auto child = start({"--monitor", "0", "--allow-desktop", "--json", "--fps", "10", "--out", out.string()});
  ASSERT_TRUE(child);
  // The first line of stdout is the started object.
  ASSERT_TRUE(child->wait_for_out([](const std::string& o) { return o.find('\n') != std::string::npos; }, 30s));
  const std::string first = child->out();
  const json started = json::parse(first.substr(0, first.find('\n')), nullptr, false);
  ASSERT_TRUE(started.is_object()) << first;
  const std::string id = started["id"];
  EXPECT_EQ(first, "{\"event\":\"started\",\"id\":\"" + id + "\"}\n");
  // The id is the recording process's pid followed by -1.
  EXPECT_EQ(id, std::to_string(child->pid()) + "-1");
  // The output path appears only once the recording has finished.
  EXPECT_FALSE(std::filesystem::exists(out)) << "the file is finished only at the end";

  const auto stop = test::run_process(test::cli_path(), {"record", "--stop", id, "--json"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "{\"id\":\"" + id + "\",\"stopped\":true}\n");
  // A successful stop writes nothing to stderr.
  EXPECT_EQ(stop.err, "");
  // Done is set after the report is out and the file is in place.
  EXPECT_TRUE(std::filesystem::exists(out));
  // The report is the second line.
  EXPECT_TRUE(child->wait_for_out([](const std::string& o) { return std::count(o.begin(), o.end(), '\n') == 2; }, 30s))
      << child->out();

  const auto code = child->wait_for(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << child->err();
  const std::string all = child->out();
  const json report = json::parse(all.substr(all.find('\n') + 1), nullptr, false);
  ASSERT_TRUE(report.is_object()) << all;
  EXPECT_EQ(report["id"], id);
  EXPECT_EQ(report["path"], out.string());
  EXPECT_EQ(report["width"], 1920);
  EXPECT_EQ(report["height"], 1080);
  EXPECT_EQ(report["monitor"], 0);
  // A monitor target has no process or pid, so both are null.
  EXPECT_EQ(report["target"], (json{{"kind", "monitor"}, {"title", "LEFT"}, {"process", nullptr}, {"pid", nullptr}}));
  EXPECT_GE(report["frames"].get<uint64_t>(), 1u);
  EXPECT_EQ(child->err(), started_line(id));
  expect_finished(out);

  // The recording is gone: its id no longer answers.
  const auto again = test::run_process(test::cli_path(), {"record", "--stop", id});
  // An unknown id ends with exit code 2 and only the error line.
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "vexlo: no recording " + id + " is running\n");
}

// `vexlo-cli record --json ... | head -1`: once head has gone, the failed
// writes are ignored; the recording goes on until it is stopped, finishes
// its file and sets its done event.
TEST_F(RecordX11, AReaderThatHasGoneStopsNothing) {
  const std::filesystem::path out = dir / "piped.mp4";
  test::ProcessOptions gone;
  // This models the `| head -1` case above: nothing reads the child's standard output.
  gone.stdout_reader_gone = true;
  auto child = start({"--region", "100,100,320,240", "--allow-desktop", "--json", "--out", out.string()}, gone);
  ASSERT_TRUE(child);
  // start has already waited for the started line, so stderr holds it.
  const std::string err = child->err();
  const std::string lead = "vexlo: recording started, id ";
  ASSERT_EQ(err.rfind(lead, 0), 0u) << err;
  const std::string id = err.substr(lead.size(), err.find(';') - lead.size());

  const auto stop = test::run_process(test::cli_path(), {"record", "--stop", id});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  const auto code = child->wait_for(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << child->err();
  EXPECT_EQ(child->err(), started_line(id));
  expect_finished(out);
}

// Two recordings of one file: the second fails at once, and the first keeps
// the file to itself.
TEST_F(RecordX11, ASecondRecordingOfTheSameFileFailsAtOnce) {
  const std::filesystem::path out = dir / "one.mp4";
  auto first = start({"--monitor", "0", "--allow-desktop", "--fps", "10", "--json", "--out", out.string()});
  ASSERT_TRUE(first);
  // The second recording targets monitor 1 but the same output path.
  const auto second = test::run_process(test::cli_path(), {"record", "--monitor", "1", "--allow-desktop",
                                                           "--max-seconds", "60", "--out", out.string()});
  // A clash over the file exits with 1, unlike the refusals of bad arguments, which exit with 2.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "vexlo: could not write " + out.string() +
                            ": another recording or capture is already writing this file\n");
  EXPECT_EQ(second.out, "");

  // SIGINT is how the first recording is ended here; it must still exit 0 with a finished file.
  first->signal(SIGINT);
  const auto code = first->wait_for(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << first->err();
  const std::string all = first->out();
  const json report = json::parse(all.substr(all.find('\n') + 1), nullptr, false);
  ASSERT_TRUE(report.is_object()) << all;
  EXPECT_EQ(report["target"]["title"], "LEFT");
  expect_finished(out);
  EXPECT_EQ(probe(out)["streams"][0]["width"], 1920);
}

TEST_F(RecordX11, InterruptEndsItWithAFinishedFile) {
  // Both signals must end the recording the same way: exit code 0 and a finished file.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const std::filesystem::path out = dir / ("signal" + std::to_string(signal_number) + ".mp4");
    auto child = start({"--region", "100,100,320,240", "--allow-desktop", "--out", out.string()});
    ASSERT_TRUE(child);
    child->signal(signal_number);
    const auto code = child->wait_for(30s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << child->err();
    // Without --json, stdout holds only the output path.
    EXPECT_EQ(child->out(), out.string() + "\n");
    expect_finished(out);
  }
}

TEST_F(RecordX11, ClosingTheRecordedWindowEndsItSuccessfully) {
  const std::string title = "Closing" + suffix;
  auto window = TestWindow::open({"--title", title, "--color", "00ff00"});
  ASSERT_TRUE(window);
  const std::filesystem::path out = dir / "closed.mp4";
  auto child = start({"--window", title, "--json", "--out", out.string()});
  ASSERT_TRUE(child);
  // Closing the recorded window ends the recording without a stop request or signal.
  window->close();
  const auto code = child->wait_for(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << child->err();
  const std::string all = child->out();
  const json report = json::parse(all.substr(all.find('\n') + 1), nullptr, false);
  ASSERT_TRUE(report.is_object()) << all;
  EXPECT_EQ(report["target"]["title"], title);
  // The report names the window's program as well as its title.
  EXPECT_EQ(report["target"]["process"], "x11_test_window");
  expect_finished(out);
}

TEST_F(RecordX11, RefusalsLeaveNoFile) {
  const struct {
    std::vector<std::string> args;
    std::string err;
    int code;
  } cases[] = {
      {{"--region", "1900,0,100,100", "--allow-desktop"}, "vexlo: a recorded region has to lie on one monitor\n", 2},
      {{"--region", "1920,0,1920,1080"}, "vexlo: a monitor or region capture shows the whole desktop, so it needs "
                                         "--allow-desktop\n", 2},
      {{"--monitor", "2", "--allow-desktop"}, "vexlo: there is no monitor 2; this desktop has 2 (numbered from 0)\n", 2},
      {{"--window", "Nobody" + suffix}, "vexlo: no window is titled \"Nobody" + suffix + "\"; `vexlo windows` lists them\n",
       2},
  };
  const std::filesystem::path out = dir / "refused.mp4";
  for (const auto& c : cases) {
    std::vector<std::string> args{"record", "--out", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = test::run_process(test::cli_path(), args);
    EXPECT_EQ(result.exit_code, c.code) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    // An empty folder shows that a refusal leaves neither the output nor a working file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.err;
  }
  // The same region that fits one monitor exactly is recorded.
  const auto fits = test::run_process(test::cli_path(), {"record", "--out", out.string(), "--region", "1920,0,1920,1080",
                                                         "--allow-desktop", "--max-seconds", "0.2"});
  EXPECT_EQ(fits.exit_code, 0) << fits.err;
  expect_finished(out);
}

}  // namespace
}  // namespace vexlo
