// The Linux MP4 writer, checked with ffprobe and ffmpeg's decoder.
#include "platform/x11/ffmpeg_encoder.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vexlo {
namespace {

// Fixed tool paths. SetUp skips every fixture test when ffprobe is absent, and the colour test
// also skips without ffmpeg.
constexpr const char* kFfprobe = "/usr/bin/ffprobe";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// A canvas of one colour with a moving bright square, so that frames differ.
std::vector<uint8_t> canvas(uint32_t width, uint32_t height, uint64_t index, uint8_t b, uint8_t g, uint8_t r) {
  // Four bytes per pixel in the order blue, green, red, alpha. Alpha is always 255, and the size
  // is the 4 * width * height that write_frame checks.
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t{y} * width + x) * 4];
      // The square's left edge moves 4 pixels per frame and wraps at the width. For width 64 and
      // index 20 it starts at 80 % 64 = 16 and covers x 16..31 in the top 16 rows; near the right
      // edge the loop bound clips it.
      const bool square = x >= index * 4 % width && x < index * 4 % width + 16 && y < 16;
      p[0] = square ? 255 : b, p[1] = square ? 255 : g, p[2] = square ? 255 : r, p[3] = 255;
    }
  }
  return pixels;
}

struct FfmpegEncoderTest : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    // The process id and the test name make the directory unique per run and test. Removing it
    // first keeps files left over from an earlier run out of the checks.
    dir = std::filesystem::temp_directory_path() /
          ("vexlo_ffmpeg_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A skip in SetUp skips the test body, but TearDown still runs and removes the directory
    // created above.
    if (!std::filesystem::exists(kFfprobe)) GTEST_SKIP() << "ffprobe is not installed";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // The first video stream as ffprobe counts it.
  nlohmann::json probe(const std::filesystem::path& file) {
    // -count_frames makes ffprobe decode the stream, so nb_read_frames is the count of frames that
    // actually decode. ffprobe writes that count as a JSON string, which is why the tests compare
    // it with strings.
    const auto result = test::run_process(
        kFfprobe, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                   "stream=codec_name,width,height,avg_frame_rate,nb_read_frames,duration:format=format_name,nb_streams",
                   "-of", "json", file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // With exceptions off, output that is not JSON gives a discarded value rather than throwing;
    // callers test is_discarded where it matters.
    return nlohmann::json::parse(result.out, nullptr, false);
  }
};

// The expected duration is frames / fps: 45 / 30 = 1.5 s and 3 / 60 = 0.05 s. A rate of 0 is
// written as 1 fps, so 2 frames last 2 s.
TEST_F(FfmpegEncoderTest, WritesOneH264StreamAtAConstantRate) {
  const struct {
    uint32_t width, height, fps;
    uint64_t frames;
    const char* rate;
    const char* duration;
  } cases[] = {
      {320, 240, 30, 45, "30/1", "1.500000"},
      {64, 36, 60, 3, "60/1", "0.050000"},
      {130, 66, 0, 2, "1/1", "2.000000"},  // 0 counts as 1
  };
  for (const auto& c : cases) {
    // Naming the file after the rate gives each case its own file.
    const auto file = dir / ("rec" + std::to_string(c.fps) + ".mp4");
    auto encoder = create_ffmpeg_encoder(file, c.width, c.height, c.fps);
    ASSERT_TRUE(encoder) << encoder.error().message;
    for (uint64_t i = 0; i < c.frames; ++i) {
      // The frame index doubles as the timestamp, so frame i should be shown at i / fps.
      auto written = (*encoder)->write_frame(canvas(c.width, c.height, i, 40, 80, 120), i);
      ASSERT_TRUE(written) << written.error().joined();
    }
    auto finished = (*encoder)->finish();
    ASSERT_TRUE(finished) << finished.error().joined();
    // Drops the encoder object before ffprobe opens the file.
    encoder->reset();

    const auto info = probe(file);
    ASSERT_FALSE(info.is_discarded());
    EXPECT_EQ(info["format"]["nb_streams"], 1);
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    ASSERT_EQ(info["streams"].size(), 1u);
    const auto& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["width"], c.width);
    EXPECT_EQ(stream["height"], c.height);
    EXPECT_EQ(stream["avg_frame_rate"], c.rate);
    EXPECT_EQ(stream["nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(stream["duration"], c.duration);

    // Frame i is shown at i / fps for 1 / fps.
    const auto packets = test::run_process(kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "packet=pts_time,duration_time", "-of", "json", file.string()});
    const auto listed = nlohmann::json::parse(packets.out, nullptr, false);
    ASSERT_FALSE(listed.is_discarded()) << packets.err;
    std::vector<double> times;
    for (const auto& packet : listed["packets"]) {
      // Times are sorted before checking because the order ffprobe lists packets in need not be
      // presentation order.
      times.push_back(std::stod(packet["pts_time"].get<std::string>()));
      // std::max mirrors the writer's treatment of 0 fps as 1, so the expected duration is 1 s.
      EXPECT_NEAR(std::stod(packet["duration_time"].get<std::string>()), 1.0 / std::max(c.fps, 1u), 1e-5);
    }
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), c.frames);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], double(i) / std::max(c.fps, 1u), 1e-5) << i;
  }
}

TEST_F(FfmpegEncoderTest, ColoursSurviveInTheirOrder) {
  if (!std::filesystem::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  const auto file = dir / "colour.mp4";
  auto encoder = create_ffmpeg_encoder(file, 64, 64, 30);
  ASSERT_TRUE(encoder) << encoder.error().message;
  std::vector<uint8_t> pixels(64 * 64 * 4);
  // Bytes are in blue, green, red order with alpha 0. A decoder that swapped red and blue would
  // read 30 where 200 is expected, far outside the tolerance.
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 200, pixels[i + 1] = 100, pixels[i + 2] = 30, pixels[i + 3] = 0;
  ASSERT_TRUE((*encoder)->write_frame(pixels, 0));
  ASSERT_TRUE((*encoder)->finish());
  const auto decoded = test::run_process(
      kFfmpeg, {"-v", "error", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), pixels.size());
  // A tolerance of 6 per channel allows for lossy H.264 and the round trip through the encoder's
  // pixel format.
  const auto near = [](uint8_t a, int b) { return std::abs(int(a) - b) <= 6; };
  // Pixel (32, 32) of a 64-wide frame, at byte offset (32 * 64 + 32) * 4 = 8320.
  const auto* middle = reinterpret_cast<const uint8_t*>(decoded.out.data()) + (32 * 64 + 32) * 4;
  EXPECT_TRUE(near(middle[0], 200) && near(middle[1], 100) && near(middle[2], 30))
      << int(middle[0]) << "," << int(middle[1]) << "," << int(middle[2]);
}

TEST_F(FfmpegEncoderTest, OddSizeIsRefusedBeforeAnything) {
  const auto file = dir / "odd.mp4";
  const struct {
    uint32_t width, height;
  } cases[] = {{1920, 1081}, {1921, 1080}, {3, 3}};
  // Each odd width or height is refused with exit code 1 and a message naming the size, before any
  // file is created.
  for (const auto& c : cases) {
    auto encoder = create_ffmpeg_encoder(file, c.width, c.height, 30);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(), CliError("H.264 needs even dimensions, not " + std::to_string(c.width) + "x" +
                                            std::to_string(c.height),
                                        1));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// A second finish still succeeds, but a write after it fails. The file keeps the single frame
// written before finishing.
TEST_F(FfmpegEncoderTest, FinishTwiceThenWritesFail) {
  const auto file = dir / "twice.mp4";
  auto encoder = create_ffmpeg_encoder(file, 64, 48, 30);
  ASSERT_TRUE(encoder) << encoder.error().message;
  ASSERT_TRUE((*encoder)->write_frame(canvas(64, 48, 0, 1, 2, 3), 0));
  EXPECT_TRUE((*encoder)->finish());
  EXPECT_TRUE((*encoder)->finish());
  auto late = (*encoder)->write_frame(canvas(64, 48, 1, 1, 2, 3), 1);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().joined(), "the file is already closed");
  EXPECT_EQ(probe(file)["streams"][0]["nb_read_frames"], "1");
}

TEST_F(FfmpegEncoderTest, WrongCanvasLengthLeavesTheWriterUsable) {
  const auto file = dir / "short.mp4";
  auto encoder = create_ffmpeg_encoder(file, 64, 48, 30);
  ASSERT_TRUE(encoder) << encoder.error().message;
  auto good = canvas(64, 48, 0, 1, 2, 3);
  std::vector<uint8_t> short_canvas(good.begin(), good.end() - 1);
  auto refused = (*encoder)->write_frame(short_canvas, 0);
  ASSERT_FALSE(refused);
  // 64 * 48 * 4 = 12288 bytes. One byte short or one byte long is refused with both counts in the
  // message.
  EXPECT_EQ(refused.error().joined(), "a frame of 12287 bytes for a 12288-byte canvas");
  good.push_back(0);
  EXPECT_EQ((*encoder)->write_frame(good, 0).error().joined(), "a frame of 12289 bytes for a 12288-byte canvas");
  good.pop_back();
  // After the two refusals the writer still takes a correct frame at timestamp 0, so the file ends
  // up with two frames.
  ASSERT_TRUE((*encoder)->write_frame(good, 0));
  ASSERT_TRUE((*encoder)->write_frame(canvas(64, 48, 1, 1, 2, 3), 1));
  ASSERT_TRUE((*encoder)->finish());
  EXPECT_EQ(probe(file)["streams"][0]["nb_read_frames"], "2");
}

TEST_F(FfmpegEncoderTest, PathIsTakenLiterallyAndTheFormatIsAlwaysMp4) {
  // Names that FFmpeg would read as a protocol or a container if asked to
  // guess; the writer creates exactly these files, as MP4.
  for (const std::string name : {"file:odd.avi", "pipe:1", "rec.png", "concat:a|b"}) {
    // Each name becomes a plain entry inside the test directory, and the writer must create
    // exactly that path.
    const auto file = dir / name;
    auto encoder = create_ffmpeg_encoder(file, 64, 48, 30);
    ASSERT_TRUE(encoder) << name << ": " << encoder.error().message;
    ASSERT_TRUE((*encoder)->write_frame(canvas(64, 48, 0, 1, 2, 3), 0));
    ASSERT_TRUE((*encoder)->finish());
    ASSERT_TRUE(std::filesystem::exists(file)) << name;
    // ffprobe itself would read the name as a URL: give it a plain one.
    const auto plain = dir / "plain.mp4";
    std::filesystem::rename(file, plain);
    const auto info = probe(plain);
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos) << name;
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264") << name;
  }
}

TEST_F(FfmpegEncoderTest, UnwritableFolderFailsWithTheSystemText) {
  // The parent directory does not exist, so opening fails with exit code 1 and the system's text
  // for the missing directory.
  auto encoder = create_ffmpeg_encoder(dir / "missing" / "rec.mp4", 64, 48, 30);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().exit_code, 1);
  EXPECT_NE(encoder.error().message.find("No such file or directory"), std::string::npos) << encoder.error().message;
}

// The expected preset falls as pixels per second grow and cores shrink. 1080p30 on one core gets
// veryfast, while 1080p60 on one core drops to ultrafast. A zero rate with zero cores still yields
// a preset.
TEST(X264Preset, TheSlowestThatKeepsUp) {
  const struct {
    uint32_t width, height, fps;
    unsigned cores;
    const char* preset;
  } cases[] = {
      {1920, 1080, 30, 1, "veryfast"},   {1920, 1080, 60, 2, "veryfast"},  {1920, 1080, 60, 1, "ultrafast"},
      {3840, 2160, 30, 2, "ultrafast"},  {3840, 2160, 30, 3, "superfast"}, {3840, 2160, 30, 8, "veryfast"},
      {3840, 2160, 60, 6, "superfast"},  {7680, 4320, 60, 8, "ultrafast"}, {640, 480, 0, 0, "veryfast"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(x264_preset_for(c.width, c.height, c.fps, c.cores), c.preset)
        << c.width << "x" << c.height << " at " << c.fps << " on " << c.cores;
  }
}

// In these cases the constant quantizer is chosen exactly where the preset is ultrafast; every
// other case uses crf.
TEST(X264Settings, AConstantQuantizerOnlyWhenTheProcessorsAreShort) {
  const struct {
    uint32_t width, height, fps;
    unsigned cores;
    X264Settings settings;
  } cases[] = {
      {3840, 2160, 30, 2, {"ultrafast", true}},  {3840, 2160, 30, 3, {"superfast", false}},
      {3840, 2160, 30, 8, {"veryfast", false}},  {1920, 1080, 30, 1, {"veryfast", false}},
      {1920, 1080, 60, 1, {"ultrafast", true}},  {7680, 4320, 60, 8, {"ultrafast", true}},
  };
  for (const auto& c : cases) {
    const X264Settings got = x264_settings_for(c.width, c.height, c.fps, c.cores);
    EXPECT_EQ(got, c.settings) << c.width << "x" << c.height << " at " << c.fps << " on " << c.cores << ": "
                               << got.preset << (got.constant_quantizer ? " qp" : " crf");
  }
}

TEST_F(FfmpegEncoderTest, AnEncodingFailureIsReportedByALaterWriteAndByFinish) {
  // Files of this process may not grow past 200 kB for the test: the header
  // goes through, and the packets that pass the limit are refused on the
  // encoding thread (with EFBIG, the signal being ignored).
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Ignoring SIGXFSZ turns a write past the size limit into an EFBIG error instead of ending the
  // test process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered, so the process may raise it back to the saved value
  // afterwards.
  small.rlim_cur = 200'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto encoder = create_ffmpeg_encoder(dir / "limit.mp4", 320, 240, 30);
  std::optional<Error> refused;
  std::optional<Result<void>> finished;
  if (encoder) {
    // One frame is 320 * 240 * 4 = 307200 bytes. Fresh noise for each frame compresses badly, so
    // the 200 kB limit is passed within the 300 frames.
    std::vector<uint8_t> noise(320 * 240 * 4);
    uint32_t seed = 1;
    for (uint64_t i = 0; i < 300 && !refused; ++i) {
      // A linear congruential step that keeps only the top byte of each state.
      for (auto& byte : noise) byte = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      auto written = (*encoder)->write_frame(noise, i);
      // The loop stops at the first refusal. The failure happens on the encoding thread and
      // surfaces through a later write_frame.
      if (!written) refused = written.error();
    }
    finished = (*encoder)->finish();
    encoder->reset();
  }
  // The limit and the handler are restored before any ASSERT, which returns early, so a failing
  // check cannot leave the process with the small limit.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(encoder) << encoder.error().message;
  ASSERT_TRUE(refused) << "the limit never refused";
  EXPECT_EQ(refused->joined(), "writing a frame: File too large");
  ASSERT_TRUE(finished);
  ASSERT_FALSE(*finished);
  // finish reports the same stored failure that the write did.
  EXPECT_EQ(finished->error().joined(), "writing a frame: File too large");
}

// The nice value of each thread of this process, from /proc.
std::vector<int> thread_nice_values() {
  std::vector<int> values;
  // Each entry under /proc/self/task is one thread of this process.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name, which ends with the last ')': state is
    // field 3 and nice field 19.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Reads fields 3 through 19, so field ends holding the nice value.
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    values.push_back(std::stoi(field));
  }
  return values;
}

TEST_F(FfmpegEncoderTest, EncodingThreadsGiveWayToTheCaller) {
  // getpriority can legitimately return -1, so success is judged by errno, which is cleared first.
  errno = 0;
  // On Linux, PRIO_PROCESS with a thread id reads that single thread's nice value.
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  // Raising the nice value by 5 must stay within the maximum of 19.
  if (own > 19 - 5) GTEST_SKIP() << "the test runs at the lowest priority already";
  const auto before = thread_nice_values();
  // Tall enough for x264 to take threads of its own.
  auto encoder = create_ffmpeg_encoder(dir / "nice.mp4", 640, 480, 30);
  ASSERT_TRUE(encoder) << encoder.error().message;
  ASSERT_TRUE((*encoder)->write_frame(canvas(640, 480, 0, 1, 2, 3), 0));
  const auto during = thread_nice_values();
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), own) << "the caller keeps its priority";
  // The encoding thread and x264's own threads, started from it.
  const auto lowered = [&](const std::vector<int>& values) {
    // Counts threads whose nice value is exactly 5 above the caller's.
    return std::count(values.begin(), values.end(), own + 5);
  };
  EXPECT_GE(lowered(during) - lowered(before), 2);
  ASSERT_TRUE((*encoder)->finish());
  encoder->reset();
  // Once the encoder is finished and destroyed, the lowered threads are gone and the count returns
  // to its value before encoding.
  EXPECT_EQ(lowered(thread_nice_values()), lowered(before)) << "they end with the encoder";
}

// Reuses the fixture's directory, its ffprobe skip and probe.
struct Mp4ModuleTest : FfmpegEncoderTest {};

// Host callbacks that do nothing: no_info always answers false and no_log discards each message.
bool no_info() { return false; }
void no_log(const std::string&) {}

TEST_F(Mp4ModuleTest, TheRateControlIsTheOneAskedFor) {
  auto module = load_mp4_module(mp4_module_candidates());
  ASSERT_TRUE(module) << module.error().joined();
  const Mp4Host host{&no_info, &no_log};
  for (const bool constant_quantizer : {true, false}) {
    const auto file = dir / (constant_quantizer ? "qp.mp4" : "crf.mp4");
    // The module receives the path both as a path and as its string form, plus the settings that
    // choose the rate control.
    auto encoder = (*module)->open(file, file.string(), 64, 48, 30, X264Settings{"ultrafast", constant_quantizer}, host);
    ASSERT_TRUE(encoder) << encoder.error().joined();
    for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE((*encoder)->write_frame(canvas(64, 48, i, 1, 2, 3), i));
    ASSERT_TRUE((*encoder)->finish());
    encoder->reset();
    // x264 writes its settings into the stream as text.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // x264's settings text names the mode: rc=cqp with qp=21, or rc=crf with crf=21.0. The other
    // mode must be absent.
    EXPECT_NE(bytes.find(constant_quantizer ? " rc=cqp " : " rc=crf "), std::string::npos);
    EXPECT_NE(bytes.find(constant_quantizer ? " qp=21 " : " crf=21.0 "), std::string::npos);
    EXPECT_EQ(bytes.find(constant_quantizer ? " rc=crf " : " rc=cqp "), std::string::npos);
    EXPECT_EQ(probe(file)["streams"][0]["nb_read_frames"], "3");
  }
}

TEST_F(Mp4ModuleTest, TheBuildsModuleLoads) {
  auto module = load_mp4_module(mp4_module_candidates());
  ASSERT_TRUE(module) << module.error().joined();
  // The module that loaded must report the ABI number this build expects.
  EXPECT_EQ((*module)->abi, kMp4ModuleAbi);
}

TEST_F(Mp4ModuleTest, AMissingModuleNamesWhereItWasLookedFor) {
  const auto beside = dir / kMp4ModuleFile;
  const auto other = dir / "lib" / kMp4ModuleFile;
  // Neither candidate exists, so the error lists every path tried, in order, joined by ", ".
  auto module = load_mp4_module({beside, other});
  ASSERT_FALSE(module);
  EXPECT_EQ(module.error().joined(), "the MP4 writer (libvexlo-mp4.so) is missing; looked for " + beside.string() +
                                         ", " + other.string());
}

TEST_F(Mp4ModuleTest, AFileThatIsNoWriterModuleIsRefused) {
  const auto garbage = dir / kMp4ModuleFile;
  std::ofstream(garbage) << "not a shared object";
  // The garbage file comes first and a real module last. Refusal shows that the first existing
  // candidate is used, with no fallback to later ones.
  auto refused = load_mp4_module({garbage, *mp4_module_candidates().rbegin()});
  ASSERT_FALSE(refused) << "the first file that exists is the one used";
  EXPECT_EQ(refused.error().message(), "could not load the MP4 writer " + garbage.string());
  ASSERT_EQ(refused.error().causes().size(), 1u);
  // The single cause carries the loader's text, which names the garbage file's path.
  EXPECT_NE(refused.error().causes()[0].find(garbage.string()), std::string::npos) << refused.error().joined();

  // A real shared library, but not ours.
  Dl_info info{};
  // dladdr on zlibVersion gives the file of the loaded object that holds zlib: a real loadable
  // object with no vexlo_mp4_module.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  auto foreign = load_mp4_module({info.dli_fname});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().joined(),
            "could not load the MP4 writer " + std::string(info.dli_fname) + ": it has no vexlo_mp4_module");
}

}  // namespace
}  // namespace vexlo
