/*
 * Exercises record_to_file and its helpers against a FakePlatform and a ScriptedPacer, so no real
 * capture, encoder or clock is involved. Each fixture test gets its own temporary folder and a
 * request for 30 fps and three frames. A test first arranges source frames, platform failures or
 * pacer callbacks, then records a monitor or a window. It then checks the returned summary, the
 * encoder logs in platform.encoders, the ordered platform.calls() log, the pacer's sleep requests
 * and which files exist on disk. The on_sleep hook is the one place where a test can change the
 * source or the stop flag between frames.
 */
#include "record/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "paths.h"
#include "file_names.h"
#include "support/fake_platform.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::solid_frame;

// Whole nanoseconds, truncated from 1e9 / 30; the schedule tests expect offsets of index times
// this, so frame 15 falls due at 499,999,995 ns, just under 500 ms.
constexpr int64_t kInterval30 = 33'333'333;  // ns between frames at 30 fps

// A manual clock: it reads `now` (the set-up time at first); sleeping moves
// it to the offset. After each sleep request, on_sleep learns how many
// frames have been written so far, so that a test can act mid-recording.
struct ScriptedPacer final : Pacer {
  // Tests set this to the time the set-up took before recording; it only ever moves forward.
  std::chrono::nanoseconds now{0};
  // One entry per call, in call order; the pacing tests compare each entry with index times
  // kInterval30.
  std::vector<std::pair<int64_t, bool>> sleeps;  // offset in ns, whether it had to wait
  std::function<void(size_t frames_written)> on_sleep;

  // An offset at or before `now` is logged as not waited and leaves `now` alone, so a late
  // schedule shows up as entries whose flag is false.
  void sleep_until(std::chrono::nanoseconds offset) override {
    const bool waited = offset > now;
    if (waited) now = offset;
    sleeps.emplace_back(offset.count(), waited);
    // The value passed is the count of sleep requests; tests read it as frames written, because
    // one request follows every frame but the last (29 requests for 30 frames).
    if (on_sleep) on_sleep(sleeps.size());
  }
};

// A path that cannot be opened gives an empty string, so a missing file fails the content checks
// rather than throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A minimized window gets no rect; the pid, process and title here are what the window report
// assertions expect.
WindowInfo editor_window(bool minimized) {
  WindowInfo w;
  w.title = "Editor";
  w.process = "editor.exe";
  w.pid = 77;
  w.hwnd = 0x10;
  w.minimized = minimized;
  if (!minimized) w.rect = Rect{0, 0, 640, 480};
  w.monitor = 0;
  return w;
}

// Shared state for one recording: the fake platform accumulates calls, encoders and sources across
// the loops in a test, so those loops slice or take .back() to look only at the latest recording.
struct RecorderTest : ::testing::Test {
  FakePlatform platform;
  ScriptedPacer pacer;
  std::filesystem::path dir;
  std::filesystem::path out;
  RecordRequest request;
  std::vector<std::string> started_ids;
  // Read through the stop predicate handed to record_to_file, so a test can ask for a stop before
  // or during a recording.
  bool stop_now = false;

  // The folder name carries the process id and the test name, so concurrent runs and different
  // tests never share files; removing it first clears anything left from an earlier aborted run.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vexlo_recorder_" + std::to_string(current_process_id()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    out = dir / "rec.mp4";
    request.out = out;
    request.fps = 30;
    request.max_seconds = 0.1;  // 3 frames
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // The source the recorder will start, holding `first` already.
  std::shared_ptr<test::FakeFrameSource> source_with(SharedFrame first) {
    // Each call appends one source, so tests that loop over cases add a fresh source for every
    // recording they make.
    auto source = std::make_shared<test::FakeFrameSource>();
    // A null frame leaves the source empty, which NoFirstFrameFails relies on.
    if (first) source->push(std::move(first));
    platform.sources.push_back(source);
    return source;
  }

  // Fixes the recording id to "4242-1". The started callback checks that the newest encoder has
  // logged no frame index yet and records the id, so tests can tell whether and when recording
  // began.
  CliResult<RecordSummary> record(const RecordSource& source, const CaptureTarget& target) {
    return record_to_file(
        platform, source, target, request, "4242-1", [this] { return stop_now; },
        [this](const std::string& id) {
          // The file is open and nothing is written yet.
          if (!platform.encoders.empty()) {
            EXPECT_TRUE(platform.encoders.back()->indexes.empty());
          }
          started_ids.push_back(id);
        },
        pacer);
  }
  // The same monitor description serves as both the source and the target, so the report's title
  // and monitor index come from it.
  CliResult<RecordSummary> record_monitor() {
    MonitorInfo m{0, "LEFT", 0, 0, 1920, 1080, true};
    return record(RecordSource{RecordSource::Monitor{m}}, CaptureTarget{CaptureTarget::Monitor{m}});
  }
  CliResult<RecordSummary> record_window(const WindowInfo& w) {
    return record(RecordSource{RecordSource::Window{w}}, CaptureTarget{CaptureTarget::Window{w}});
  }

  // Builds the twin path by appending to the full name, for example rec.mp4 becomes
  // rec.mp4.vexlo-tmp.
  std::filesystem::path temporary() const {
    std::filesystem::path twin = out;
    twin += ".vexlo-tmp";
    return twin;
  }
  // No file of the recording is left behind.
  void expect_nothing_written() const {
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(temporary()));
  }
};

// A 1921x1081 frame is recorded at 1920x1080, the even size just below it. The encoder is opened
// on the twin, finished once and released, and the twin then takes the final name.
TEST_F(RecorderTest, OddFrameRecordsIntoTheEvenCanvasBelowIt) {
  source_with(solid_frame(1921, 1081, 1, 2, 3));
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;

  const std::filesystem::path absolute = *absolute_path_by_text(out);
  EXPECT_EQ(summary->report.path, absolute);
  EXPECT_EQ(summary->report.width, 1920u);
  EXPECT_EQ(summary->report.height, 1080u);
  EXPECT_EQ(summary->report.kind, "monitor");
  EXPECT_EQ(summary->report.title, "LEFT");
  EXPECT_EQ(summary->report.monitor, 0u);
  EXPECT_EQ(summary->id, "4242-1");
  EXPECT_EQ(summary->frames, 3u);
  EXPECT_EQ(started_ids, std::vector<std::string>{"4242-1"});

  ASSERT_EQ(platform.encoders.size(), 1u);
  const auto& log = *platform.encoders[0];
  EXPECT_EQ(log.path, temp_path_for(absolute));
  EXPECT_EQ(log.width, 1920u);
  EXPECT_EQ(log.height, 1080u);
  EXPECT_EQ(log.fps, 30u);
  EXPECT_EQ(log.finish_calls, 1);
  // The fake sets this when the encoder object is destroyed, so it is released even after a
  // successful finish.
  EXPECT_TRUE(log.dropped);
  // The final file holds the fake encoder's output, which shows that the twin was moved onto
  // `out`.
  EXPECT_EQ(read_file(out), "fake video");
  EXPECT_FALSE(std::filesystem::exists(temporary()));
}

// Each size has a side below 2, so the first frame is refused before any encoder exists. The
// minimized window is still restored before the source starts and minimized again afterwards.
TEST_F(RecorderTest, TooSmallFirstFrameFailsAndRestoresTheMinimizedState) {
  const struct {
    uint32_t width, height;
    std::string message;
  } cases[] = {{1, 480, "a 1x480 picture is too small to record"},
               {640, 1, "a 640x1 picture is too small to record"},
               {0, 0, "a 0x0 picture is too small to record"}};
  for (const auto& c : cases) {
    platform.window_list = {editor_window(true)};
    // The platform's call log grows across cases, so only the calls made after this point belong
    // to this case.
    const size_t calls_before = platform.calls().size();
    source_with(solid_frame(c.width, c.height, 0, 0, 0));
    auto summary = record_window(editor_window(true));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), CliError(c.message, 1));
    const std::vector<std::string> all = platform.calls();
    const std::vector<std::string> calls(all.begin() + static_cast<ptrdiff_t>(calls_before), all.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"restore Editor", "start_source window cursor=0", "minimize Editor"}));
    expect_nothing_written();
  }
  // The started callback never ran in any case, because each refusal comes before the file opens.
  EXPECT_TRUE(started_ids.empty());
}

// Worked cases: 2.5 s at 30 fps gives 75 frames and 1.5 s gives 45. 0.001 s gives 0.03, which is
// kept at one frame, and 0.05 s gives 1.5, which rounds up to 2.
TEST_F(RecorderTest, TimeLimitGivesRoundedFrameCounts) {
  const struct {
    double max_seconds;
    uint32_t fps;
    uint64_t frames;
  } cases[] = {{2.5, 30, 75}, {0.001, 30, 1}, {1.5, 30, 45}, {1.0, 60, 60}, {0.05, 30, 2}};
  for (const auto& c : cases) {
    source_with(solid_frame(64, 48, 9, 9, 9));
    request.max_seconds = c.max_seconds;
    request.fps = c.fps;
    auto summary = record_monitor();
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->frames, c.frames) << c.max_seconds;
    // Reported seconds are frames divided by fps, not the requested time: 2 frames at 30 fps is
    // 0.0666 s even though 0.05 s was asked.
    EXPECT_DOUBLE_EQ(summary->seconds, static_cast<double>(c.frames) / c.fps);
    const auto& indexes = platform.encoders.back()->indexes;
    ASSERT_EQ(indexes.size(), c.frames);
    // Frame indexes reach the encoder consecutively from 0, with no gaps or repeats.
    for (uint64_t i = 0; i < c.frames; ++i) EXPECT_EQ(indexes[i], i);
  }
}

// No limit stays unlimited, and rounding is half away from zero. Zero, negative and NaN durations
// still give one frame, as does an fps of 0. Infinity and products beyond the 64-bit range, such
// as 1e30 * 60, saturate to UINT64_MAX.
TEST(RecordFrameLimit, RoundsSaturatesAndKeepsOneFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> max_seconds;
    uint32_t fps;
    std::optional<uint64_t> limit;
  } cases[] = {
      {std::nullopt, 30, std::nullopt},
      {2.5, 30, 75},
      {0.001, 30, 1},
      {2.5, 1, 3},  // half away from zero
      {1.5, 1, 2},
      {1.4, 1, 1},
      {0.0, 30, 1},
      {-5.0, 30, 1},
      {nan, 30, 1},
      {inf, 30, UINT64_MAX},
      {1e30, 60, UINT64_MAX},
      {18446744073709551616.0, 1, UINT64_MAX},  // exactly 2^64
      {10.0, 0, 1},
  };
  for (const auto& c : cases) {
    // -1 only labels the unlimited case in failure output.
    EXPECT_EQ(record_frame_limit(c.max_seconds, c.fps), c.limit)
        << (c.max_seconds ? *c.max_seconds : -1.0) << " s at " << c.fps;
  }
}

// With the stop already requested, the first frame is still written, and no sleep is asked for
// because sleeps only come between frames.
TEST_F(RecorderTest, StopAlreadyRequestedWritesOneFrame) {
  source_with(solid_frame(64, 48, 1, 1, 1));
  request.max_seconds.reset();
  stop_now = true;
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->frames, 1u);
  EXPECT_DOUBLE_EQ(summary->seconds, 1.0 / 30);
  EXPECT_TRUE(pacer.sleeps.empty());
  EXPECT_EQ(read_file(out), "fake video");
}

// The source ends in the fifth sleep request, yet the tick that follows still writes its frame,
// giving six frames and a successful, complete file.
TEST_F(RecorderTest, SourceEndingFinishesTheFrameInProgressAndSucceeds) {
  auto source = source_with(solid_frame(64, 48, 1, 1, 1));
  request.max_seconds.reset();
  pacer.on_sleep = [&](size_t written) {
    if (written == 5) source->end();  // the window closes during the sixth tick
  };
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->frames, 6u);
  EXPECT_EQ(read_file(out), "fake video");
}

// 2.0 s at 30 fps is 60 ticks. With no new frame ever arriving, each tick re-encodes the one
// canvas, and keep_canvases makes the fake store a copy of each.
TEST_F(RecorderTest, NothingNewForTwoSecondsWritesTheSameCanvasSixtyTimes) {
  source_with(solid_frame(8, 4, 10, 20, 30));
  platform.encoder_script.keep_canvases = true;
  request.max_seconds = 2.0;
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  const auto& canvases = platform.encoders[0]->canvases;
  ASSERT_EQ(canvases.size(), 60u);
  EXPECT_EQ(canvases[0], solid_frame(8, 4, 10, 20, 30)->pixels);
  for (const auto& canvas : canvases) EXPECT_EQ(canvas, canvases[0]);
}

// Expected canvases: the first frame, then `made` twice (once when fetched, once when nothing else
// came), then `pushed`, which was added during the third sleep.
TEST_F(RecorderTest, ATickWithNothingNewWaitsForTheFrameInTheMaking) {
  const SharedFrame first = solid_frame(8, 4, 1, 1, 1), made = solid_frame(8, 4, 2, 2, 2),
                    pushed = solid_frame(8, 4, 3, 3, 3);
  auto source = source_with(first);
  platform.encoder_script.keep_canvases = true;
  request.max_seconds = 4.0 / 30;  // 4 frames
  // Tick 1 finds nothing new and gets the grab in progress; tick 2 finds
  // nothing new and nothing in the making; tick 3 finds a new frame at once.
  source->make_next(made);
  pacer.on_sleep = [&](size_t frames_written) {
    if (frames_written == 3) source->push(pushed);
  };
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  const auto& canvases = platform.encoders[0]->canvases;
  ASSERT_EQ(canvases.size(), 4u);
  EXPECT_EQ(canvases[0], first->pixels);
  EXPECT_EQ(canvases[1], made->pixels);
  EXPECT_EQ(canvases[2], made->pixels);
  EXPECT_EQ(canvases[3], pushed->pixels);
  // Asked with the frame shown last, for at most one interval; never for
  // the first tick, nor when something new was there.
  const auto asked = source->next_asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].shown, first);
  EXPECT_EQ(asked[1].shown, made);
  // Each wait for a next frame is bounded by one frame interval at 30 fps.
  for (const auto& a : asked) EXPECT_EQ(a.timeout.count(), kInterval30);
}

TEST_F(RecorderTest, SlowSetUpIsCaughtUpBackToBack) {
  source_with(solid_frame(8, 4, 1, 1, 1));
  request.max_seconds = 1.0;  // 30 frames
  // `now` is already past the early offsets, so those sleeps must return at once.
  pacer.now = 500ms;          // restore, first frame and open took half a second
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->frames, 30u);
  // A request to sleep follows every frame but the last; the frames due by
  // 0.5 s (indexes 0 to 15) did not wait, every later one did.
  ASSERT_EQ(pacer.sleeps.size(), 29u);
  // Worked case: sleep k is for frame k+1 at (k+1) * 33,333,333 ns; frame 15 is due at 499,999,995
  // ns, before 500 ms, so it does not wait, while frame 16 at 533,333,328 ns does.
  for (size_t k = 0; k < pacer.sleeps.size(); ++k) {
    const int64_t next_index = static_cast<int64_t>(k) + 1;
    EXPECT_EQ(pacer.sleeps[k].first, next_index * kInterval30);
    EXPECT_EQ(pacer.sleeps[k].second, next_index > 15) << "before frame " << next_index;
  }
}

// The time a source held its first frame back, waiting for the window's
// program to paint, is no set-up to catch up on: the schedule starts after
// it, and only the rest of the set-up is written back to back.
TEST_F(RecorderTest, TheWaitForTheWindowsFirstPaintStartsTheSchedule) {
  // The source reports 500 ms spent holding its first frame back before it was delivered.
  source_with(solid_frame(8, 4, 1, 1, 1))->held_back = 500ms;
  request.max_seconds = 1.0;  // 30 frames
  pacer.now = 600ms;          // of which the source waited half a second for the paint
  auto summary = record_window(editor_window(false));
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->frames, 30u);
  ASSERT_EQ(pacer.sleeps.size(), 29u);
  for (size_t k = 0; k < pacer.sleeps.size(); ++k) {
    const int64_t next_index = static_cast<int64_t>(k) + 1;
    // Offsets start from the end of the held-back time: frame 3 is due at 599,999,999 ns, before
    // `now` at 600 ms, and frame 4 at 633,333,332 ns, after it.
    EXPECT_EQ(pacer.sleeps[k].first, 500'000'000 + next_index * kInterval30);
    // Due by the other 0.1 s of set-up: indexes 1 to 3.
    EXPECT_EQ(pacer.sleeps[k].second, next_index > 3) << "before frame " << next_index;
  }
}

// A frame of w x h in which each pixel's blue byte is `tag` and green its
// column, so that positions can be checked.
SharedFrame tagged_frame(uint32_t width, uint32_t height, uint8_t tag) {
  // Also sets the red byte to the row and alpha to 7; bytes are stored in B, G, R, A order, and x
  // and y are truncated to 8 bits, which is enough for the small sizes used here.
  auto frame = std::make_shared<BgraFrame>();
  frame->width = width;
  frame->height = height;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      frame->pixels.insert(frame->pixels.end(), {tag, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
    }
  }
  return frame;
}

// The canvas keeps the first frame's 8x4 size. A narrower frame leaves its missing right columns
// opaque black, a lower one leaves the bottom row black, and a larger one is cut to its top-left
// 8x4.
TEST_F(RecorderTest, SmallerFramesSitOnBlackAndLargerOnesAreCut) {
  auto source = source_with(tagged_frame(8, 4, 1));
  platform.encoder_script.keep_canvases = true;
  request.max_seconds.reset();
  pacer.on_sleep = [&](size_t written) {
    if (written == 1) source->push(tagged_frame(6, 4, 2));   // 2 px narrower
    if (written == 2) source->push(tagged_frame(8, 3, 3));   // 1 px lower
    if (written == 3) {
      source->push(tagged_frame(11, 7, 4));  // larger both ways
      // The stop is asked during the third sleep, so the larger frame is written as the fourth and
      // last canvas.
      stop_now = true;                       // after this frame
    }
  };
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  const auto& canvases = platform.encoders[0]->canvases;
  ASSERT_EQ(canvases.size(), 4u);
  // Indexes into the 8-pixel-wide canvas with 4 bytes per pixel.
  const auto pixel = [&](size_t frame, uint32_t x, uint32_t y) {
    const uint8_t* p = &canvases[frame][(size_t{y} * 8 + x) * 4];
    return std::vector<uint8_t>(p, p + 4);
  };
  const std::vector<uint8_t> black{0, 0, 0, 255};
  EXPECT_EQ(canvases[0], tagged_frame(8, 4, 1)->pixels);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const std::vector<uint8_t> narrower = x < 6 ? std::vector<uint8_t>{2, uint8_t(x), uint8_t(y), 7} : black;
      const std::vector<uint8_t> lower = y < 3 ? std::vector<uint8_t>{3, uint8_t(x), uint8_t(y), 7} : black;
      EXPECT_EQ(pixel(1, x, y), narrower) << x << "," << y;
      EXPECT_EQ(pixel(2, x, y), lower) << x << "," << y;
      EXPECT_EQ(pixel(3, x, y), (std::vector<uint8_t>{4, uint8_t(x), uint8_t(y), 7})) << x << "," << y;
    }
  }
}

TEST_F(RecorderTest, FailedRenameLeavesTheOldFileAndRemovesTheTwin) {
  // A folder with content stands where the file should go: no rename can
  // replace it.
  std::filesystem::create_directories(out);
  std::ofstream(out / "keep.txt") << "old";
  source_with(solid_frame(64, 48, 1, 1, 1));
  auto summary = record_monitor();
  ASSERT_FALSE(summary);
  // Only the prefix is fixed; the rest is the system's reason, which varies by platform, so it is
  // checked only to be non-empty.
  const std::string prefix = "could not write " + path_text(*absolute_path_by_text(out)) + ": ";
  EXPECT_EQ(summary.error().message.substr(0, prefix.size()), prefix) << summary.error().message;
  EXPECT_GT(summary.error().message.size(), prefix.size());
  EXPECT_EQ(summary.error().exit_code, 1);
  // The folder standing at `out` and its content are untouched, and the twin is removed after the
  // failed rename.
  EXPECT_EQ(read_file(out / "keep.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(temporary()));
}

// An existing file at `out` is replaced by the new recording rather than causing a refusal.
TEST_F(RecorderTest, SuccessReplacesAnExistingFile) {
  std::ofstream(out) << "an older recording";
  source_with(solid_frame(64, 48, 1, 1, 1));
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(read_file(out), "fake video");
}

// Whichever step fails (starting the source, creating the encoder or writing the first frame), a
// window restored for recording is minimized again as the last call.
TEST_F(RecorderTest, RestoredWindowIsMinimizedAgainWhateverHappens) {
  const struct {
    const char* name;
    std::function<void(RecorderTest&)> arrange;
    bool succeeds;
    std::vector<std::string> calls;
  } cases[] = {
      {"success", [](RecorderTest&) {}, true,
       {"restore Editor", "start_source window cursor=1", "create_encoder", "minimize Editor"}},
      {"source refused",
       [](RecorderTest& t) { t.platform.failures["start_source"] = CliError("creating the frame pool: denied", 1); },
       false, {"restore Editor", "start_source window cursor=1", "minimize Editor"}},
      {"encoder refused",
       [](RecorderTest& t) { t.platform.failures["create_encoder"] = CliError("the H.264 encoder refused", 1); },
       false, {"restore Editor", "start_source window cursor=1", "create_encoder", "minimize Editor"}},
      {"write failed", [](RecorderTest& t) { t.platform.encoder_script.fail_write_at = 1; }, false,
       {"restore Editor", "start_source window cursor=1", "create_encoder", "minimize Editor"}},
  };
  for (const auto& c : cases) {
    // Failures and encoder scripts carry over between loop iterations unless they are reset here.
    platform.failures.clear();
    platform.encoder_script = {};
    platform.window_list = {editor_window(true)};
    c.arrange(*this);
    // Shows up as cursor=1 in the start_source call.
    request.cursor = true;
    const size_t calls_before = platform.calls().size();
    source_with(solid_frame(64, 48, 1, 1, 1));
    auto summary = record_window(editor_window(true));
    EXPECT_EQ(summary.ok(), c.succeeds) << c.name;
    const std::vector<std::string> all = platform.calls();
    std::vector<std::string> calls(all.begin() + static_cast<ptrdiff_t>(calls_before), all.end());
    for (std::string& call : calls) {
      // The encoder's logged call carries more than its name, so only the prefix is compared.
      if (call.rfind("create_encoder", 0) == 0) call = "create_encoder";
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    if (summary) {
      EXPECT_EQ(summary->report.kind, "window");
      EXPECT_EQ(summary->report.title, "Editor");
      EXPECT_EQ(summary->report.process, "editor.exe");
      EXPECT_EQ(summary->report.pid, 77u);
      // Removing the file here lets the later failing cases check that nothing was written.
      std::filesystem::remove(out);
    } else {
      expect_nothing_written();
    }
  }
}

// When the restore leaves the window minimized, recording stops right after restoring: no source
// is started and no minimize call is made.
TEST_F(RecorderTest, WindowThatStaysMinimizedFailsBeforeAnythingStarts) {
  platform.window_list = {editor_window(true)};
  platform.restore_leaves_minimized = true;
  auto summary = record_window(editor_window(true));
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), CliError("the window \"Editor\" is still minimized", 1));
  EXPECT_EQ(platform.calls(), std::vector<std::string>{"restore Editor"});
}

// A window that was not minimized is neither restored nor minimized.
TEST_F(RecorderTest, VisibleWindowIsNeitherRestoredNorMinimized) {
  source_with(solid_frame(64, 48, 1, 1, 1));
  auto summary = record_window(editor_window(false));
  ASSERT_TRUE(summary) << summary.error().message;
  for (const std::string& call : platform.calls()) {
    EXPECT_EQ(call.find("restore"), std::string::npos);
    EXPECT_EQ(call.find("minimize"), std::string::npos);
  }
}

// When writing frame 2 and finishing both fail, the write error is reported, yet finish is still
// called once and the encoder released. Refusals of the source or the encoder report their own
// error and leave no encoder to finish.
TEST_F(RecorderTest, EarliestFailureWins) {
  const struct {
    const char* name;
    std::function<void(RecorderTest&)> arrange;
    CliError error;
    int finish_calls;
  } cases[] = {
      {"write and finish fail",
       [](RecorderTest& t) {
         t.platform.encoder_script.fail_write_at = 2;
         t.platform.encoder_script.fail_finish = true;
       },
       CliError("fake encoder failed: writing frame 2", 1), 1},
      {"finish fails", [](RecorderTest& t) { t.platform.encoder_script.fail_finish = true; },
       CliError("fake finish failed", 1), 1},
      {"source refused", [](RecorderTest& t) { t.platform.failures["start_source"] = CliError("no capture", 1); },
       CliError("no capture", 1), 0},
      {"encoder refused",
       [](RecorderTest& t) {
         t.platform.failures["create_encoder"] = CliError("H.264 needs even dimensions, not 1x2", 1);
       },
       CliError("H.264 needs even dimensions, not 1x2", 1), 0},
  };
  for (const auto& c : cases) {
    platform.failures.clear();
    platform.encoder_script = {};
    c.arrange(*this);
    const size_t encoders_before = platform.encoders.size();
    source_with(solid_frame(64, 48, 1, 1, 1));
    auto summary = record_monitor();
    ASSERT_FALSE(summary) << c.name;
    EXPECT_EQ(summary.error(), c.error) << c.name;
    // Only the cases in which an encoder was opened and finished are checked here.
    if (c.finish_calls) {
      ASSERT_EQ(platform.encoders.size(), encoders_before + 1) << c.name;
      EXPECT_EQ(platform.encoders.back()->finish_calls, c.finish_calls) << c.name;
      EXPECT_TRUE(platform.encoders.back()->dropped) << c.name;
    }
    expect_nothing_written();
  }
}

TEST_F(RecorderTest, NoFirstFrameFails) {
  // Without a first frame the source is empty; ending it makes the wait for a first frame fail
  // without opening anything.
  auto source = source_with(nullptr);
  source->end();  // the window went away before any frame
  auto summary = record_monitor();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), CliError("no frame arrived within 3 seconds; nothing was recorded", 1));
  EXPECT_TRUE(started_ids.empty());
  expect_nothing_written();
}

TEST_F(RecorderTest, EmptyOutputPathFailsBeforeAnything) {
  // An empty output path is refused before any platform call is made.
  request.out.clear();
  auto summary = record_monitor();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), CliError(": cannot make an empty path absolute", 1));
  EXPECT_TRUE(platform.calls().empty());
}

// The path is checked before anything is touched: cut at the NUL, it would
// name another file.
TEST_F(RecorderTest, APathHoldingANulFailsBeforeAnything) {
  std::ofstream(dir / "rec", std::ios::binary) << "another file";
  // The length argument keeps the embedded NUL, giving 8 characters; a C-string constructor would
  // stop at "rec".
  request.out = dir / std::string("rec\0.mp4", 8);
  auto summary = record_monitor();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(),
            CliError("could not write " + path_text(request.out) + ": a file name cannot hold a NUL character", 1));
  EXPECT_TRUE(platform.calls().empty());
  EXPECT_TRUE(read_file(dir / "rec") == "another file") << "rec was replaced";
  // Only the prepared file remains in the folder, so neither a twin nor another file was created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// rec.mp4/ names the file rec.mp4: its twin is rec.mp4.vexlo-tmp beside it.
TEST_F(RecorderTest, ATrailingSeparatorNamesTheFileBeforeIt) {
  source_with(solid_frame(64, 48, 1, 1, 1));
  request.out = out;
  // Appending "/" after the name; the recording still goes to rec.mp4 and its twin sits beside it.
  request.out += "/";
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  const std::filesystem::path absolute = *absolute_path_by_text(out);
  EXPECT_EQ(summary->report.path, absolute);
  EXPECT_EQ(platform.encoders[0]->path, temp_path_for(absolute));
  EXPECT_EQ(read_file(out), "fake video");
  EXPECT_FALSE(std::filesystem::exists(temporary()));
}

// While one recording writes a file, a second one to the same file fails at
// once, before it starts anything, and the first finishes undisturbed.
TEST_F(RecorderTest, ASecondRecordingOfTheSameFileFailsAtOnce) {
  // The second recording runs during the first one's third sleep, while the first twin is open. It
  // uses a separate fake platform, so second.calls() shows it touched nothing there.
  source_with(solid_frame(64, 48, 1, 1, 1));
  request.max_seconds = 0.2;  // 6 frames
  FakePlatform second;
  second.sources.push_back(std::make_shared<test::FakeFrameSource>());
  second.sources.back()->push(solid_frame(64, 48, 2, 2, 2));
  std::optional<CliResult<RecordSummary>> other;
  pacer.on_sleep = [&](size_t written) {
    if (written != 3) return;
    ScriptedPacer other_pacer;
    MonitorInfo m{0, "LEFT", 0, 0, 1920, 1080, true};
    // The second recording's stop predicate is already true and it has no started callback, so at
    // most one frame would be written if the path check let it through.
    other = record_to_file(second, RecordSource{RecordSource::Monitor{m}}, CaptureTarget{CaptureTarget::Monitor{m}},
                           request, "4242-2", [] { return true; }, nullptr, other_pacer);
    EXPECT_TRUE(std::filesystem::exists(temporary())) << "the first recording's twin stays";
  };
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->frames, 6u);
  EXPECT_EQ(read_file(out), "fake video");

  ASSERT_TRUE(other.has_value());
  ASSERT_FALSE(*other);
  EXPECT_EQ(other->error(), CliError("could not write " + path_text(*absolute_path_by_text(out)) +
                                         ": another recording or capture is already writing this file",
                                     1));
  EXPECT_TRUE(second.calls().empty());
}

// A twin left behind by a recording that no longer runs is taken over.
TEST_F(RecorderTest, ALeftoverTwinIsTakenOver) {
  // A twin that exists before recording starts does not block it; it is overwritten and then
  // renamed onto `out`.
  std::ofstream(temporary(), std::ios::binary) << "left over";
  source_with(solid_frame(64, 48, 1, 1, 1));
  auto summary = record_monitor();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(read_file(out), "fake video");
  EXPECT_FALSE(std::filesystem::exists(temporary()));
}

// A window contributes its title, process, pid and monitor, each missing one staying empty. A
// monitor gives its name as the title and its index. A region has no title and keeps whatever
// monitor it was given.
TEST(CaptureReport, DescribesEachKindOfTarget) {
  WindowInfo window = editor_window(false);
  WindowInfo bare;
  bare.title = "Untitled";
  MonitorInfo monitor{1, "RIGHT", 1920, 0, 1920, 1080, false};
  const struct {
    CaptureTarget target;
    CaptureReport expected;
  } cases[] = {
      {{CaptureTarget::Window{window}}, {"/x.mp4", 4, 2, "window", "Editor", "editor.exe", 77u, 0u}},
      {{CaptureTarget::Window{bare}}, {"/x.mp4", 4, 2, "window", "Untitled", std::nullopt, std::nullopt, std::nullopt}},
      {{CaptureTarget::Monitor{monitor}}, {"/x.mp4", 4, 2, "monitor", "RIGHT", std::nullopt, std::nullopt, 1u}},
      {{CaptureTarget::Region{1u, Rect{5, 5, 4, 2}}},
       {"/x.mp4", 4, 2, "region", std::nullopt, std::nullopt, std::nullopt, 1u}},
      {{CaptureTarget::Region{std::nullopt, Rect{5, 5, 4, 2}}},
       {"/x.mp4", 4, 2, "region", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_report("/x.mp4", 4, 2, c.target), c.expected) << c.expected.kind;
}

TEST(RecorderErrors, Texts) {
  // The context comes first, joined to the message by ": ", and exit code 1 is always used.
  EXPECT_EQ(recording_error_text(Error("disk full").context("writing a frame")),
            CliError("writing a frame: disk full", 1));
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  // The path is followed by the system's text for the error code.
  EXPECT_EQ(write_error_text("/tmp/a.mp4", denied), CliError("could not write /tmp/a.mp4: " + denied.message(), 1));
}

// Runs on the real steady clock, so only lower bounds on elapsed time are asserted.
TEST(SleepUntilOffset, NeverReturnsEarlyAndDoesNotWaitForThePast) {
  const auto start = std::chrono::steady_clock::now();
  sleep_until_offset(start, 20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  // A start in the future reads as nothing elapsed yet; an offset in the past
  // returns without sleeping (nothing to assert on time but that it returns).
  SleepUntilOffset past(std::chrono::steady_clock::now() - 1h);
  // The offset is an hour in the past relative to its start, so this returns without waiting.
  past.sleep_until(1s);
  const auto future = std::chrono::steady_clock::now() + 1h;
  const auto before = std::chrono::steady_clock::now();
  // A start in the future is treated as no time elapsed yet, so offset 0 returns at once and 5 ms
  // waits at least 5 ms from the call.
  sleep_until_offset(future, 0ns);
  sleep_until_offset(future, 5ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 5ms);
}

}  // namespace
}  // namespace vexlo
