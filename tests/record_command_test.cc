// The record commands on a scripted desktop: what is recorded for each
// target, the outputs in text and JSON, failures with their codes, and
// record --stop against a recording of this process.
#include "automation/record_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "automation/commands.h"
#include "file_names.h"
#include "json_text.h"
#include "paths.h"
#include "record/recordings_to_finish.h"
#include "support/fake_platform.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::solid_frame;

// Forwards to a FakePlatform, keeping the source the recorder asked for
// and failing the monitor list from its `fail_monitors_at`-th call on.
class SpyPlatform final : public Platform {
 public:
  FakePlatform fake;
  std::optional<RecordSource> started;
  // Counts every call to monitors(), including the failing one; it is incremented before the
  // comparison, so the first call is number 1.
  int monitor_calls = 0;
  // Only the call whose number equals this value fails, and later calls go back to the fake; 0
  // never matches because counting starts at 1.
  int fail_monitors_at = 0;  // 0: never

  CliResult<std::vector<MonitorInfo>> monitors() override {
    if (++monitor_calls == fail_monitors_at) return fail(CliError("the monitors went away", kExitFailed));
    return fake.monitors();
  }
  CliResult<std::vector<WindowInfo>> windows() override { return fake.windows(); }
  CliResult<RgbaBitmap> capture_window(const WindowInfo& w, bool c) override { return fake.capture_window(w, c); }
  CliResult<RgbaBitmap> capture_monitor(const MonitorInfo& m, bool c) override { return fake.capture_monitor(m, c); }
  CliResult<RgbaBitmap> capture_region(const Rect& r, bool c) override { return fake.capture_region(r, c); }
  CliStatus restore(const WindowInfo& w) override { return fake.restore(w); }
  void minimize(const WindowInfo& w) override { fake.minimize(w); }
  bool is_window(const WindowInfo& w) override { return fake.is_window(w); }
  // The source is kept before forwarding, so `started` is set even when the fake then refuses to
  // start it, as in the "source refused" case.
  CliResult<std::unique_ptr<FrameSource>> start_source(const RecordSource& source, bool cursor) override {
    started = source;
    return fake.start_source(source, cursor);
  }
  CliResult<std::unique_ptr<Encoder>> create_encoder(const std::filesystem::path& path, uint32_t width,
                                                     uint32_t height, uint32_t fps) override {
    return fake.create_encoder(path, width, height, fps);
  }
};

// The id the next recording of this process gets.
std::string next_id() { return make_recording_id(current_process_id(), recording_counter.load() + 1); }

// Each test gets a fresh SpyPlatform, a private empty folder, and arguments that record the
// "Editor" window for 0.1 s.
struct RecordCommandTest : ::testing::Test {
  std::shared_ptr<SpyPlatform> platform = std::make_shared<SpyPlatform>();
  std::filesystem::path dir;
  RecordArgs args;

  void SetUp() override {
    // The process id and the test name keep the folder apart from other tests and other runs, so
    // the `is_empty` checks see only this test's files.
    dir = std::filesystem::temp_directory_path() /
          ("vexlo_record_cmd_" + std::to_string(current_process_id()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run are removed first, so a file that is found must come from this
    // run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // LEFT spans x 0..1920 and RIGHT spans x 1920..3200. The region cases rely on this: x 2000
    // lies on RIGHT, and x 1900..2000 crosses the boundary.
    platform->fake.monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}, {1, "RIGHT", 1920, 0, 1280, 1024, false}};
    WindowInfo w;
    w.title = "Editor";
    w.process = "editor.exe";
    w.pid = 77;
    w.hwnd = 0x10;
    // The odd 641x481 size shows the rounding: RequestCarriesTheOptions expects the encoder to be
    // created at 640x480.
    w.rect = Rect{100, 100, 641, 481};
    w.monitor = 0;
    platform->fake.window_list = {w};
    args.out = path_text(dir / "rec.mp4");
    args.target = TargetSpec{TargetSpec::Window{"Editor", std::nullopt}};
    args.max_seconds = 0.1;  // 3 frames at 30 fps
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // The optional is dereferenced without a check, which assumes that `args.out` always resolves to
  // an absolute path here.
  std::filesystem::path absolute_out() const { return *absolute_path_by_text(path_from_utf8(args.out)); }
  // The next source the recorder starts holds this frame already.
  void first_frame(uint32_t width, uint32_t height) {
    // Each call queues one more source on the fake, so every recording in a loop gets its own
    // source with a frame already waiting.
    auto source = std::make_shared<test::FakeFrameSource>();
    source->push(solid_frame(width, height, 1, 2, 3));
    platform->fake.sources.push_back(source);
  }

  struct Run {
    int32_t code;
    std::string out, err;
  };
  Run run(const CliCommand& command) {
    StringWriter out, err;
    const int32_t code = run_command(command, platform, out, err);
    return {code, out.text(), err.text()};
  }
  Run record() { return run(CliCommand{CliCommand::Record{args}}); }

  // cmd_record is called directly with the fixed id "4242-1", a stop check that is never true and
  // a discarding callback. The recording therefore ends only through max_seconds, and nothing is
  // written to out or err.
  CliResult<RecordSummary> record_body() {
    SleepUntilOffset pacer(std::chrono::steady_clock::now());
    return cmd_record(*platform, args, "4242-1", [] { return false; }, [](const std::string&) {}, pacer);
  }
};

TEST_F(RecordCommandTest, EachTargetRecordsItsSource) {
  // The monitor and region cases would otherwise be refused with code 2.
  args.allow_desktop = true;
  const struct {
    const char* name;
    TargetSpec target;
    // The index is 0 for a window, 1 for a monitor and 2 for a region, which follows the order the
    // cases check.
    size_t source_kind;  // RecordSource's variant index
    std::optional<uint64_t> source_monitor;
    std::string kind;
    std::optional<uint64_t> report_monitor;
  } cases[] = {
      {"window", TargetSpec{TargetSpec::Window{"Editor", {}}}, 0, std::nullopt, "window", 0},
      {"monitor", TargetSpec{TargetSpec::Monitor{1}}, 1, 1, "monitor", 1},
      {"region on the right", TargetSpec{TargetSpec::Region{Rect{2000, 10, 64, 48}}}, 2, 1, "region", 1},
      {"region that is the whole monitor", TargetSpec{TargetSpec::Region{Rect{1920, 0, 1280, 1024}}}, 2, 1, "region",
       1},
  };
  for (const auto& c : cases) {
    // Cleared on each pass, so a case that never starts a source cannot pass on the previous
    // case's value.
    platform->started.reset();
    args.target = c.target;
    first_frame(64, 48);
    const auto summary = record_body();
    ASSERT_TRUE(summary) << c.name << ": " << summary.error().message;
    ASSERT_TRUE(platform->started) << c.name;
    EXPECT_EQ(platform->started->value.index(), c.source_kind) << c.name;
    if (const auto* m = std::get_if<RecordSource::Monitor>(&platform->started->value)) {
      EXPECT_EQ(m->monitor.index, c.source_monitor) << c.name;
    }
    if (const auto* r = std::get_if<RecordSource::Region>(&platform->started->value)) {
      EXPECT_EQ(r->monitor.index, c.source_monitor) << c.name;
      EXPECT_EQ(r->rect, std::get<TargetSpec::Region>(c.target.value).rect) << c.name;
    }
    EXPECT_EQ(summary->report.kind, c.kind) << c.name;
    EXPECT_EQ(summary->report.monitor, c.report_monitor) << c.name;
    EXPECT_EQ(summary->report.path, absolute_out()) << c.name;
    // 0.1 s at the default 30 fps gives 3 frames.
    EXPECT_EQ(summary->frames, 3u) << c.name;
    EXPECT_TRUE(std::filesystem::exists(absolute_out())) << c.name;
  }
}

TEST_F(RecordCommandTest, RequestCarriesTheOptions) {
  args.fps = 12;
  args.cursor = true;
  args.max_seconds = 0.5;
  first_frame(641, 481);
  const auto summary = record_body();
  ASSERT_TRUE(summary) << summary.error().message;
  // The window lookup, then the source with the cursor, then an encoder writing to the temporary
  // path. The window's 641x481 becomes 640x480 at the requested 12 fps.
  EXPECT_EQ(platform->fake.calls(),
            (std::vector<std::string>{"windows", "start_source window cursor=1",
                                      "create_encoder " + temp_path_for(absolute_out()).string() + " 640x480@12"}));
  // 0.5 s at 12 fps gives 6 frames.
  EXPECT_EQ(summary->frames, 6u);
  EXPECT_EQ(summary->seconds, 0.5);
  EXPECT_EQ(summary->id, "4242-1");
}

TEST_F(RecordCommandTest, TextOutputIsThePathAndTheStartedLineGoesToStderr) {
  first_frame(64, 48);
  // The id is read before recording, because the process-wide counter advances when the recording
  // starts.
  const std::string id = next_id();
  const auto r = record();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, path_text(absolute_out()) + "\n");
  EXPECT_EQ(r.err, "vexlo: recording started, id " + id + "; stop it with `vexlo-cli record --stop " + id +
                       "` or Ctrl+C\n");
}

TEST_F(RecordCommandTest, JsonOutputIsTheStartedObjectThenTheReport) {
  args.json = true;
  first_frame(65, 49);
  const std::string id = next_id();
  const auto r = record();
  ASSERT_EQ(r.code, 0) << r.err;
  // The keys are in alphabetical order. The 65x49 frame is reported as 64x48, and monitor 0 is the
  // window's monitor.
  EXPECT_EQ(r.out, "{\"event\":\"started\",\"id\":\"" + id + "\"}\n" + "{\"frames\":3,\"height\":48,\"id\":\"" + id +
                       "\",\"monitor\":0,\"path\":" + compact_json(path_text(absolute_out())) +
                       ",\"seconds\":0.1,\"target\":{\"kind\":\"window\",\"pid\":77,\"process\":\"editor.exe\","
                       "\"title\":\"Editor\"},\"width\":64}\n");
  EXPECT_EQ(r.err, "vexlo: recording started, id " + id + "; stop it with `vexlo-cli record --stop " + id +
                       "` or Ctrl+C\n");
}

TEST_F(RecordCommandTest, EveryRecordingOfTheProcessGetsTheNextId) {
  const std::string prefix = std::to_string(current_process_id()) + "-";
  // The counter is read first, so recordings made by earlier tests do not matter: the i-th
  // recording here gets before + i.
  const uint64_t before = recording_counter.load();
  args.json = true;
  for (int i = 1; i <= 2; ++i) {
    first_frame(64, 48);
    const auto r = record();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "{\"event\":\"started\",\"id\":\"" + prefix + std::to_string(before + i) + "\"}");
  }
}

// Failures print one line on stderr, nothing on stdout, and leave no file.
TEST_F(RecordCommandTest, FailuresAreReportedWithTheirCodes) {
  // Refusals of the request or the target end with code 2; failures of the platform, the picture
  // or the encoder end with code 1.
  const struct {
    const char* name;
    std::function<void(RecordCommandTest&)> arrange;
    std::string message;
    int32_t code;
  } cases[] = {
      {"desktop not allowed", [](RecordCommandTest& t) { t.args.target = TargetSpec{TargetSpec::Monitor{0}}; },
       "a monitor or region capture shows the whole desktop, so it needs --allow-desktop", 2},
      {"region across monitors",
       [](RecordCommandTest& t) {
         t.args.allow_desktop = true;
         t.args.target = TargetSpec{TargetSpec::Region{Rect{1900, 0, 100, 100}}};
       },
       "a recorded region has to lie on one monitor", 2},
      {"monitor list fails for the region",
       [](RecordCommandTest& t) {
         t.args.allow_desktop = true;
         t.args.target = TargetSpec{TargetSpec::Region{Rect{0, 0, 100, 100}}};
         t.platform->fail_monitors_at = 2;  // resolving reads it first
       },
       "the monitors went away", 1},
      {"no window", [](RecordCommandTest& t) { t.args.target = TargetSpec{TargetSpec::Window{"Gone", {}}}; },
       "no window is titled \"Gone\"; `vexlo windows` lists them", 2},
      {"source refused",
       [](RecordCommandTest& t) { t.platform->fake.failures["start_source"] = CliError("no capture here", 1); },
       "no capture here", 1},
      {"picture too small", [](RecordCommandTest& t) { t.first_frame(1, 480); },
       "a 1x480 picture is too small to record", 1},
      {"encoder refused",
       [](RecordCommandTest& t) {
         t.first_frame(64, 48);
         t.platform->fake.failures["create_encoder"] = CliError("no H.264 encoder", 1);
       },
       "no H.264 encoder", 1},
      {"write fails",
       [](RecordCommandTest& t) {
         t.first_frame(64, 48);
         // The very first frame written fails, after the recording has started.
         t.platform->fake.encoder_script.fail_write_at = 1;
       },
       "fake encoder failed: writing frame 1", 1},
  };
  for (const auto& c : cases) {
    // The loop runs inside one test, so each case rebuilds the platform and calls SetUp again,
    // which also empties the folder for the `is_empty` check.
    platform = std::make_shared<SpyPlatform>();
    SetUp();
    c.arrange(*this);
    const auto r = record();
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    const std::string failure = "vexlo: " + c.message + "\n";
    ASSERT_GE(r.err.size(), failure.size()) << c.name;
    // Only the tail of stderr is compared, because a "recording started" line can come before the
    // failure line.
    EXPECT_EQ(r.err.substr(r.err.size() - failure.size()), failure) << c.name << ": " << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.name << ": a file was left behind";
  }
}

// An output that no recording could ever replace fails before anything is
// recorded, not once the whole length has been recorded and lost.
TEST_F(RecordCommandTest, AFolderAtTheOutputFailsBeforeTheFirstFrame) {
  // A folder that is not empty cannot be replaced by the finished file. An hour-long limit makes a
  // check that came only after recording show up as a test that never finishes.
  std::filesystem::create_directories(dir / "rec.mp4" / "inside");
  args.max_seconds = 3600;
  const auto r = record();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vexlo: could not write " + path_text(absolute_out()) + ": " +
                       std::make_error_code(std::errc::is_a_directory).message() + "\n");
  // Nothing was begun: no source, no encoder, the folder is untouched, and no temporary file
  // exists.
  EXPECT_FALSE(platform->started.has_value()) << "the capture was started";
  EXPECT_TRUE(platform->fake.encoders.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "rec.mp4" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(temp_path_for(absolute_out())));
}

TEST(RecordingReportJson, SecondsAreRoundedToMilliseconds) {
  const struct {
    uint64_t frames;
    uint32_t fps;
    const char* seconds;
  } cases[] = {{91, 30, "3.033"}, {300, 30, "10.0"}, {1, 60, "0.017"}, {75, 30, "2.5"}, {2, 3, "0.667"}};
  for (const auto& c : cases) {
    RecordSummary summary;
    summary.report.path = path_from_utf8("/r/a.mp4");
    summary.report.width = 640;
    summary.report.height = 480;
    summary.report.kind = "monitor";
    summary.report.title = "LEFT";
    summary.report.monitor = 0;
    summary.id = "12-1";
    summary.frames = c.frames;
    summary.seconds = static_cast<double>(c.frames) / c.fps;
    EXPECT_EQ(compact_json(recording_report_json(summary)),
              "{\"frames\":" + std::to_string(c.frames) + ",\"height\":480,\"id\":\"12-1\",\"monitor\":0,\"path\":" +
                  compact_json(path_text(summary.report.path)) + ",\"seconds\":" + c.seconds +
                  ",\"target\":{\"kind\":\"monitor\",\"pid\":null,\"process\":null,\"title\":\"LEFT\"},"
                  "\"width\":640}");
  }
}

TEST(RecordStopCommand, NoSuchRecording) {
  for (const bool json : {false, true}) {
    StringWriter out, err;
    // Both the text and the JSON form end with code 2 and the same message, and print nothing on
    // stdout.
    EXPECT_EQ(run_command(CliCommand{CliCommand::RecordStop{"999999-77", json}}, std::make_shared<FakePlatform>(), out,
                          err),
              2);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "vexlo: no recording 999999-77 is running\n");
  }
}

// A stand-in recording: its events exist, and it finishes once asked.
TEST(RecordStopCommand, WaitsForTheFileAndPrintsOnlyWithJson) {
  for (const bool json : {false, true}) {
    // Stop events are created under a new id, so run_record_stop finds a recording to talk to.
    const std::string id = new_recording_id();
    auto events = create_stop_events(id);
    ASSERT_TRUE(events) << events.error().message;
    EXPECT_FALSE(stop_requested(*events));
    std::thread recording([&] {
      for (int i = 0; i < 1000 && !stop_requested(*events); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(stop_requested(*events));
      set_done_event(*events);
    });
    StringWriter out, err;
    EXPECT_EQ(run_record_stop(id, json, out, err), 0) << err.text();
    recording.join();
    close_stop_events(*events);
    // Only the JSON form prints a confirmation; the text form stays silent.
    EXPECT_EQ(out.text(), json ? "{\"id\":\"" + id + "\",\"stopped\":true}\n" : "");
    EXPECT_EQ(err.text(), "");
  }
}

// `record --stop` from elsewhere ends a running recording: the stopper
// returns once the recording's result is out, whether it succeeded or not.
TEST_F(RecordCommandTest, StopFromAnotherThreadEndsTheRecording) {
  const struct {
    const char* name;
    bool has_frame;
    int32_t code;
  } cases[] = {{"recording", true, 0}, {"recording that gets no frame", false, 1}};
  for (const auto& c : cases) {
    platform = std::make_shared<SpyPlatform>();
    SetUp();
    // With no time limit, only the stop can end the recording.
    args.max_seconds.reset();
    if (c.has_frame) first_frame(64, 48);
    const std::string id = next_id();
    std::string out_when_stopped;
    int32_t stop_code = -1;
    StringWriter out, err;
    std::thread stopper([&] {
      // Up to 500 tries, 10 ms apart. kExitRefused means the recording's events do not exist yet,
      // so the stop is tried again.
      for (int attempt = 0; attempt < 500; ++attempt) {
        StringWriter stop_out, stop_err;
        stop_code = run_record_stop(id, false, stop_out, stop_err);
        if (stop_code != kExitRefused) break;  // not started yet
        std::this_thread::sleep_for(10ms);
      }
      // stdout is captured the moment the stop returns. Comparing it with the final output shows
      // the result was already printed when done was set.
      out_when_stopped = out.text();
    });
    const int32_t code = run_record(*platform, args, out, err);
    stopper.join();
    EXPECT_EQ(code, c.code) << c.name << ": " << err.text();
    EXPECT_EQ(stop_code, 0) << c.name;
    EXPECT_EQ(out_when_stopped, out.text()) << c.name << ": the result was printed before done was set";
    if (c.has_frame) {
      EXPECT_EQ(out.text(), path_text(absolute_out()) + "\n");
      EXPECT_TRUE(std::filesystem::exists(absolute_out()));
    } else {
      EXPECT_EQ(err.text(), "vexlo: no frame arrived within 3 seconds; nothing was recorded\n");
      EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    // The recording's events are gone with it.
    StringWriter late_out, late_err;
    // Once the recording has ended its events are removed, so a later stop finds nothing and
    // returns 2.
    EXPECT_EQ(run_record_stop(id, true, late_out, late_err), 2) << c.name;
  }
}

// The recordings that the end of the session must let finish, with a watch
// that records what is asked of it.
struct FinishingTest : ::testing::Test {
  // Each live Watch is counted in the shared atomic, so the tests can see when the list creates or
  // drops it.
  struct Watch final : SessionEndWatch {
    explicit Watch(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~Watch() override { --alive_; }
    std::atomic<int>& alive_;
  };
  std::atomic<int> watches{0};
  std::atomic<int> made{0};
  std::string reason;
  std::function<void()> finish;
  // The factory records the reason and the callback to run at the session's end. The list waits up
  // to 10 s for the recordings.
  RecordingsToFinish list{[this](std::string why, std::function<void()> then) -> std::unique_ptr<SessionEndWatch> {
                            ++made;
                            reason = std::move(why);
                            finish = std::move(then);
                            return std::make_unique<Watch>(watches);
                          },
                          10s};
};

TEST_F(FinishingTest, AWatchIsKeptWhileARecordingIsRegistered) {
  EXPECT_EQ(watches, 0);
  {
    auto first = list.enter([] {});
    EXPECT_EQ(watches, 1);
    EXPECT_EQ(reason, "Vexlo is finishing a recording");
    auto second = list.enter([] {});
    EXPECT_EQ(made, 1);  // one watch for all of them
    EXPECT_EQ(list.count(), 2u);
  }
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(watches, 0);
  auto again = list.enter([] {});
  EXPECT_EQ(watches, 1);
  // A new first entry creates a new watch.
  EXPECT_EQ(made, 2);
}

TEST_F(FinishingTest, TheEndStopsEveryRecordingAndWaitsUntilEachHasLeft) {
  std::atomic<bool> stop_a{false}, stop_b{false};
  // The entries are optional so the thread can leave by resetting them.
  std::optional<RecordingsToFinish::Entry> a(list.enter([&] { stop_a = true; }));
  std::optional<RecordingsToFinish::Entry> b(list.enter([&] { stop_b = true; }));
  // Each recording leaves once it has been asked to stop, as a recording
  // leaves once its file is finished.
  std::atomic<bool> stop_meanwhile{false};
  std::thread recordings([&] {
    while (!stop_a || !stop_b) std::this_thread::sleep_for(1ms);
    // The session is ending: a recording that begins now is stopped at once.
    { auto meanwhile = list.enter([&] { stop_meanwhile = true; }); }
    a.reset();
    std::this_thread::sleep_for(20ms);
    b.reset();
  });
  // finish() stops both entries and blocks until both have left, including b, which leaves 20 ms
  // after a.
  finish();  // what the watch calls at the session's end
  EXPECT_EQ(list.count(), 0u);
  recordings.join();
  EXPECT_TRUE(stop_meanwhile);
  // The end has been answered and the process lives on (the shutdown was
  // called off): a recording that begins now runs until it is stopped.
  std::atomic<bool> stop_later{false};
  auto later = list.enter([&] { stop_later = true; });
  EXPECT_FALSE(stop_later);
}

TEST_F(FinishingTest, TheProcessEndingStopsEveryRecordingNowAndLater) {
  std::atomic<bool> stop_a{false};
  std::optional<RecordingsToFinish::Entry> a(list.enter([&] { stop_a = true; }));
  // Longer than any patience: the process waits for the file however long.
  RecordingsToFinish patient(nullptr, 1ms);
  std::optional<RecordingsToFinish::Entry> slow(patient.enter([] {}));
  std::thread recordings([&] {
    while (!stop_a) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    a.reset();
    slow.reset();
  });
  // After finish_for_good, every entry made later is stopped at once, as `stop_later` shows.
  list.finish_for_good();
  patient.finish_for_good();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(patient.count(), 0u);
  recordings.join();
  std::atomic<bool> stop_later{false};
  auto later = list.enter([&] { stop_later = true; });
  EXPECT_TRUE(stop_later);
}

TEST(RecordingsToFinish, TheEndWaitsNoLongerThanThePatience) {
  RecordingsToFinish list(nullptr, 100ms);
  std::atomic<int> stops{0};
  auto stuck = list.enter([&] { ++stops; });
  // finish_all gives false when an entry is still there after 100 ms. The stop is called exactly
  // once, and the entry stays counted.
  EXPECT_FALSE(list.finish_all());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(list.count(), 1u);
}

}  // namespace
}  // namespace vexlo
