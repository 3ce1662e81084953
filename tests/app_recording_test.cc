// Desktop recordings on the fake shell and platform: picks and their
// refusals, output names, the recording slot, the tray while recording,
// stopping from the tray and from another process, and the log lines.
#include "app/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/capture.h"
#include "app/tray.h"
#include "file_names.h"
#include "paths.h"
#include "record/stop_events.h"
#include "support/app_harness.h"
#include "support/process.h"
#include "support/wait_until.h"
#include "twin_claim.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::chrono::nanoseconds kInterval{1'000'000'000 / 30};

WindowInfo window(std::string title, std::optional<Rect> rect, bool minimized = false) {
  static NativeWindow next = 100;
  WindowInfo w;
  w.title = std::move(title);
  w.process = "editor";
  w.pid = 4242;
  w.hwnd = ++next;
  w.rect = rect;
  w.minimized = minimized;
  w.monitor = 0;
  return w;
}

// Lets a recording run until the test opens it again.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_until_waiting(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  bool waiting_ = false;
};

class Recording : public ::testing::Test {
 public:
  Recording() {
    h.desktop->add_monitor(0, 0, 50, 80, 255, 0, 0);
    h.desktop->add_monitor(50, 0, 50, 80, 0, 0, 255);
    h.platform->monitor_list = {{0, "LEFT", 0, 0, 50, 80, true}, {1, "RIGHT", 50, 0, 50, 80, false}};
    h.platform->window_list = {window("Hidden", std::nullopt, true), window("Editor", Rect{10, 10, 30, 30}),
                               window("Back", Rect{0, 0, 100, 60})};
    h.start();
    EXPECT_TRUE(build_tray(h.app).ok());
    stop_after(10);
  }

  // Every recording gets a source with a frame in it.
  void add_sources(int n = 1) {
    for (int i = 0; i < n; ++i) {
      auto source = std::make_shared<test::FakeFrameSource>();
      source->push(test::solid_frame(40, 30, 1, 2, 3));
      h.platform->sources.push_back(source);
    }
  }

  // The stop flag is set (as the tray does) once `frames` frames are
  // written; the gate, when closed, holds the recording after its first
  // frame.
  void stop_after(uint64_t frames) {
    h.on_pace = [this, frames](std::chrono::nanoseconds offset) {
      if (offset == kInterval) gate_.pass();
      if (offset == kInterval * static_cast<int64_t>(frames - 1)) toggle_recording(h.app);
    };
  }

  // The id of the recording in the slot.
  std::string running_id() {
    std::lock_guard lock(h.app->state.recording.mutex);
    return h.app->state.recording.value ? h.app->state.recording.value->id : "";
  }

  // Records the screen under (0, 0), held once its second frame is due
  // until gate_ lets it go; its id, or "" when it did not start.
  std::string start_held_recording() {
    gate_.close();
    h.on_pace = [this](std::chrono::nanoseconds offset) {
      if (offset >= kInterval) gate_.pass();
    };
    if (!h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok) return "";
    if (!gate_.wait_until_waiting(10s)) return "";
    return running_id();
  }

  // Opens the record overlay and picks with the command.
  void pick(const std::string& command, const json& args) {
    toggle_recording(h.app);
    ASSERT_TRUE(h.shell.wait_for_call("emit_to overlay vexlo://frame", 10s));
    ASSERT_TRUE(h.shell.invoke(command, args, "overlay").ok);
  }

  std::vector<std::string> lines_containing(std::string_view part) const {
    std::vector<std::string> out;
    for (const std::string& line : h.log_lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  test::AppHarness h{"recording"};
  Gate gate_;
};

TEST_F(Recording, AWindowPickRecordsTheWindowUnderThePoint) {
  add_sources();
  pick("overlay_record_point", {{"x", 15}, {"y", 12}, {"what", "window"}});
  ASSERT_TRUE(h.wait_idle());
  ASSERT_EQ(h.platform->source_requests.size(), 1u);
  const auto* source = std::get_if<RecordSource::Window>(&h.platform->source_requests[0].value);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->window.title, "Editor");

  const std::filesystem::path out = h.shots / "shot.mp4";
  EXPECT_TRUE(std::filesystem::exists(out));
  const std::string id = std::to_string(current_process_id()) + "-" + std::to_string(recording_counter.load());
  EXPECT_EQ(lines_containing("record"), (std::vector<std::string>{
                                            "INFO vexlo_lib record requested",
                                            "INFO vexlo_lib recording " + id + " started",
                                            "INFO vexlo_lib stopping recording " + id,
                                            "INFO vexlo_lib saved recording " + path_text(out) + " (10 frames, 0.3 s)",
                                        }));
  EXPECT_EQ(h.shell.events("vexlo://saved").at(0).payload, path_text(out));
  ASSERT_EQ(h.platform->encoders.size(), 1u);
  EXPECT_EQ(h.platform->encoders[0]->fps, 30u);
  const auto platform_calls = h.platform->calls();
  EXPECT_NE(std::find(platform_calls.begin(), platform_calls.end(), "start_source window cursor=1"),
            platform_calls.end());
  // The overlay was closed before the 250 ms wait.
  EXPECT_FALSE(h.app->state.capture_busy.load());
  const auto sleeps = h.sleeper->requested();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 250ms), sleeps.end());
  EXPECT_EQ(running_id(), "");
}

TEST_F(Recording, PicksFollowTheWindowOrderAndSkipMinimizedWindows) {
  const std::pair<RecordPick, const char*> cases[] = {
      {RecordPick{RecordPick::WindowAt{15, 12}}, "Editor"},
      {RecordPick{RecordPick::WindowAt{39, 39}}, "Editor"},
      {RecordPick{RecordPick::WindowAt{40, 40}}, "Back"},
      {RecordPick{RecordPick::WindowAt{0, 0}}, "Back"},
  };
  for (const auto& [pick, title] : cases) {
    auto resolved = resolve_record_pick(*h.platform, pick);
    ASSERT_TRUE(resolved) << title;
    EXPECT_EQ(std::get<CaptureTarget::Window>(resolved->target.value).window.title, title);
  }
  for (const RecordPick& nowhere : {RecordPick{RecordPick::WindowAt{99, 60}}, RecordPick{RecordPick::WindowAt{-1, 5}}}) {
    auto resolved = resolve_record_pick(*h.platform, nowhere);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), "There is no window there to record.");
  }
}

TEST_F(Recording, RegionsMustLieOnOneScreen) {
  const struct {
    RecordPick::Region region;
    std::optional<uint64_t> monitor;
  } cases[] = {
      {{0, 0, 50, 80}, 0},          // exactly the left monitor
      {{1, 0, 50, 80}, std::nullopt},  // one pixel more to the right
      {{40, 10, 20, 20}, std::nullopt},  // across both
      {{60, 10, 10, 10}, 1},
      {{50, 0, 50, 80}, 1},
      {{-1, 0, 10, 10}, std::nullopt},
      {{2147483000, 0, 4294967295u, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_record_pick(*h.platform, RecordPick{c.region});
    if (!c.monitor) {
      ASSERT_FALSE(resolved) << c.region.x;
      EXPECT_EQ(resolved.error(), "A recording has to stay on one screen. Select a region on a single screen.");
      continue;
    }
    ASSERT_TRUE(resolved) << c.region.x;
    const auto& target = std::get<CaptureTarget::Region>(resolved->target.value);
    EXPECT_EQ(target.monitor, c.monitor);
    EXPECT_EQ(target.rect, (Rect{c.region.x, c.region.y, c.region.width, c.region.height}));
    EXPECT_EQ(std::get<RecordSource::Region>(resolved->source.value).monitor.index, *c.monitor);
  }
}

TEST_F(Recording, ScreenPicksTakeTheMonitorUnderThePoint) {
  auto resolved = resolve_record_pick(*h.platform, RecordPick{RecordPick::ScreenAt{70, 5}});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(std::get<CaptureTarget::Monitor>(resolved->target.value).monitor.name, "RIGHT");
  resolved = resolve_record_pick(*h.platform, RecordPick{RecordPick::ScreenAt{100, 5}});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "There is no screen under the pointer.");
}

TEST_F(Recording, AListingFailureIsReturnedWithItsOwnMessage) {
  h.platform->failures["windows"] = CliError("EnumWindows failed: access denied", 1);
  auto resolved = resolve_record_pick(*h.platform, RecordPick{RecordPick::WindowAt{1, 1}});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "EnumWindows failed: access denied");
}

TEST_F(Recording, AScreenPickUsesThePointerOfTheMomentAndNeedsNoFrame) {
  add_sources();
  h.shell.cursor = CursorPosition{70.5, 5};
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 1}, {"y", 1}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(h.wait_idle());
  ASSERT_EQ(h.platform->source_requests.size(), 1u);
  EXPECT_EQ(std::get<RecordSource::Monitor>(h.platform->source_requests[0].value).monitor.name, "RIGHT");
  EXPECT_EQ(h.shell.count("hide overlay"), 1u);
}

TEST_F(Recording, OtherWhatTextsPickAWindowAndNeedAFrame) {
  add_sources();
  // No frame held: nothing is recorded, the overlay is closed.
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 15}, {"y", 12}, {"what", "Screen"}}, "overlay").ok);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.platform->source_requests.empty());
  EXPECT_EQ(h.shell.count("hide overlay"), 1u);

  pick("overlay_record_point", {{"x", 15}, {"y", 12}, {"what", "Screen"}});
  ASSERT_TRUE(h.wait_idle());
  ASSERT_EQ(h.platform->source_requests.size(), 1u);
  EXPECT_EQ(std::get<RecordSource::Window>(h.platform->source_requests[0].value).window.title, "Editor");
}

TEST_F(Recording, ARegionPickIsMovedByTheFrameOrigin) {
  h.desktop->monitors.clear();
  h.desktop->add_monitor(-50, 0, 50, 80, 255, 0, 0);
  h.desktop->add_monitor(0, 0, 50, 80, 0, 0, 255);
  h.platform->monitor_list = {{0, "LEFT", -50, 0, 50, 80, false}, {1, "RIGHT", 0, 0, 50, 80, true}};
  add_sources();
  pick("overlay_record_region", {{"x", 59.5}, {"y", 5}, {"width", 20}, {"height", 10.5}});
  ASSERT_TRUE(h.wait_idle());
  ASSERT_EQ(h.platform->source_requests.size(), 1u);
  const auto& region = std::get<RecordSource::Region>(h.platform->source_requests[0].value);
  EXPECT_EQ(region.rect, (Rect{10, 5, 20, 11}));
  EXPECT_EQ(region.monitor.name, "RIGHT");
}

TEST_F(Recording, RegionPicksUnderTwoPixelsRecordNothingButCloseTheOverlay) {
  add_sources();
  for (const json& size : {json{{"width", 1.4}, {"height", 10}}, json{{"width", -3}, {"height", 10}},
                           json{{"width", 10}, {"height", 1.49}}}) {
    json args = size;
    args["x"] = 1;
    args["y"] = 1;
    pick("overlay_record_region", args);
    EXPECT_FALSE(h.app->state.capture_busy.load());
    EXPECT_FALSE(overlay_origin(*h.app));
  }
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.platform->source_requests.empty());

  pick("overlay_record_region", {{"x", 1}, {"y", 1}, {"width", 1.5}, {"height", 10}});
  ASSERT_TRUE(h.wait_idle());
  ASSERT_EQ(h.platform->source_requests.size(), 1u);
  EXPECT_EQ(std::get<RecordSource::Region>(h.platform->source_requests[0].value).rect, (Rect{1, 1, 2, 10}));
}

TEST_F(Recording, TheRecordOverlayTellsThePageItPicksARecording) {
  toggle_recording(h.app);
  ASSERT_TRUE(h.shell.wait_for_call("emit_to overlay vexlo://frame", 10s));
  EXPECT_EQ(h.shell.events("vexlo://frame").at(0).payload["record"], true);
  EXPECT_EQ(h.shell.invoke("frame_meta", {}, "overlay").value["record"], true);
  ASSERT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
  EXPECT_FALSE(h.app->state.capture_busy.load());
  // A screenshot afterwards is not in record mode.
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.shell.events("vexlo://frame").at(1).payload["record"], false);
}

// The record overlay has the first recording's one-time work (loading the
// video writer) done while the user picks, on a thread of its own that the
// pick does not wait for. A screenshot's overlay leaves it alone.
TEST_F(Recording, TheWriterIsWarmedUpWhileTheUserPicks) {
  auto warming = std::make_shared<Gate>();
  warming->close();
  h.on_warm_up = [warming] { warming->pass(); };
  const struct Opened {
    std::shared_ptr<Gate> gate;
    ~Opened() { gate->open(); }
  } opened_at_the_end{warming};
  add_sources();
  toggle_recording(h.app);
  ASSERT_TRUE(h.shell.wait_for_call("emit_to overlay vexlo://frame", 10s));
  ASSERT_TRUE(warming->wait_until_waiting(10s));
  EXPECT_EQ(h.platform->source_requests.size(), 0u);
  // Picked, and recorded to its end, while the warm-up is still at work.
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(test::wait_until([&] { return !lines_containing("saved recording ").empty(); }, 20s));
  EXPECT_EQ(h.warm_ups.load(), 0);
  warming->open();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.warm_ups.load(), 1);

  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.shell.wait_for_call("emit_to overlay vexlo://frame", 10s));
  ASSERT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.warm_ups.load(), 1);
}

// A recording never replaces a file nor shares one: a name that is there,
// or whose temporary twin another writer holds (the automation server's
// recording of the same second), is passed over for " (2)", " (3)"...
TEST_F(Recording, OutputNamesCountUpPastFilesAndNamesBeingWritten) {
  std::filesystem::create_directories(h.shots);
  std::ofstream(h.shots / "shot.mp4") << "first";
  auto held = claim_twin(h.shots / "shot (2).mp4");
  ASSERT_TRUE(held) << held.error().cause;

  add_sources(2);
  ASSERT_TRUE(start_recording(h.app, RecordPick{RecordPick::ScreenAt{1, 1}}));
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot (3).mp4"));
  std::ifstream first(h.shots / "shot.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "first");
  // The other writer's name is still its own.
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot (2).mp4"));
  EXPECT_TRUE(std::filesystem::exists(temp_path_for(h.shots / "shot (2).mp4")));

  // The next one counts on; the first gap is taken once its writer is done.
  (*held)->abandon();
  ASSERT_TRUE(start_recording(h.app, RecordPick{RecordPick::ScreenAt{1, 1}}));
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot (2).mp4"));
  EXPECT_EQ(lines_containing("saved recording").size(), 2u);
}

TEST(RecordingLines, SecondsWithOneDecimal) {
  const struct {
    uint64_t frames;
    const char* seconds;
  } cases[] = {{10, "0.3"}, {100, "3.3"}, {45, "1.5"}, {1, "0.0"}, {30, "1.0"}, {3000, "100.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(saved_recording_line("out.mp4", c.frames, static_cast<double>(c.frames) / 30),
              "saved recording out.mp4 (" + std::to_string(c.frames) + " frames, " + c.seconds + " s)");
  }
}

TEST_F(Recording, TheTrayShowsTheRecordingAndGoesBackAfterwards) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Shift+PrintScreen", "Vexlo \u2014 recording \u00b7 Ctrl+Shift+PrintScreen to stop"},
      {"", "Vexlo \u2014 recording \u00b7 stop it from this menu"},
      {"  ", "Vexlo \u2014 recording \u00b7    to stop"},
  };
  for (const auto& [hotkey, tooltip] : cases) {
    SCOPED_TRACE(hotkey);
    Config settings = h.test_settings();
    settings.hotkey_record = hotkey;
    h.use(settings);
    add_sources();
    Gate gate;
    gate.close();
    h.on_pace = [&](std::chrono::nanoseconds offset) {
      if (offset == kInterval) gate.pass();
      if (offset == kInterval * 4) toggle_recording(h.app);
    };
    ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
    ASSERT_TRUE(gate.wait_until_waiting(10s));
    EXPECT_EQ(h.shell.item_text("record"), "Stop recording");
    EXPECT_EQ(h.shell.tooltip(), tooltip);
    EXPECT_NE(running_id(), "");
    gate.open();
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.shell.item_text("record"), "Record\u2026");
    EXPECT_EQ(h.shell.tooltip(), "Vexlo \u2014 PrintScreen to capture");
    EXPECT_EQ(running_id(), "");
  }
}

TEST_F(Recording, TheTrayItemStopsTheRecordingAndScreenshotsStillWork) {
  add_sources();
  const std::string id = start_held_recording();
  ASSERT_NE(id, "");

  // A screenshot while recording is accepted.
  h.shell.click_menu("full");
  ASSERT_TRUE(h.shell.wait_for_call("emit_all vexlo://saved", 10s));
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot.png"));

  h.shell.click_menu("record");
  gate_.open();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_containing("stopping"), std::vector<std::string>{"INFO vexlo_lib stopping recording " + id});
  EXPECT_EQ(lines_containing("saved recording").size(), 1u);
  EXPECT_EQ(lines_containing("a capture is already in flight").size(), 0u);
}

TEST_F(Recording, ASecondPickWhileRecordingIsRefused) {
  add_sources(2);
  gate_.close();
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(gate_.wait_until_waiting(10s));
  const std::string first = running_id();

  const auto counter_before = recording_counter.load();
  auto refused = start_recording(h.app, RecordPick{RecordPick::ScreenAt{1, 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A recording is already running.");
  EXPECT_EQ(recording_counter.load(), counter_before + 1);  // its id is used up
  EXPECT_EQ(running_id(), first);
  EXPECT_EQ(h.shell.item_text("record"), "Stop recording");

  // Through the page, the refusal reaches the log and the pages.
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(h.shell.wait_for_call("emit_all vexlo://note", 10s));
  EXPECT_EQ(lines_containing("recording failed"),
            std::vector<std::string>{"ERROR vexlo_lib recording failed: A recording is already running."});
  EXPECT_EQ(h.shell.events("vexlo://note").at(0).payload, "Recording failed: A recording is already running.");
  gate_.open();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(running_id(), "");
}

TEST_F(Recording, AFailedRecordingIsReportedAndResetsTheTray) {
  h.platform->failures["start_source"] = CliError("no capture here", 1);
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_containing("recording failed"),
            std::vector<std::string>{"ERROR vexlo_lib recording failed: no capture here"});
  EXPECT_EQ(h.shell.events("vexlo://note").at(0).payload, "Recording failed: no capture here");
  EXPECT_EQ(h.shell.calls_starting("set_item_text"),
            (std::vector<std::string>{"set_item_text record Stop recording", "set_item_text record Record\u2026"}));
  EXPECT_EQ(h.shell.item_text("record"), "Record\u2026");
  EXPECT_EQ(h.shell.tooltip(), "Vexlo \u2014 PrintScreen to capture");
  EXPECT_EQ(running_id(), "");
  EXPECT_TRUE(h.shell.events("vexlo://saved").empty());
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.mp4"));
}

TEST_F(Recording, RefusalsBeforeTheSlotLeaveTheTrayAlone) {
  h.shell.cursor = CursorPosition{100, 0};
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 100}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_containing("recording failed"),
            std::vector<std::string>{"ERROR vexlo_lib recording failed: There is no screen under the pointer."});
  EXPECT_EQ(h.shell.count("set_item_text"), 0u);
  EXPECT_EQ(h.shell.count("set_tooltip"), 0u);
}

TEST_F(Recording, ASaveFolderThatCannotBeMadeIsReported) {
  std::ofstream(h.dir / "taken") << "a file";
  Config settings = h.test_settings();
  settings.save_dir = path_text(h.dir / "taken" / "videos");
  h.use(settings);
  auto refused = start_recording(h.app, RecordPick{RecordPick::ScreenAt{1, 1}});
  ASSERT_FALSE(refused);
  const std::string lead = "could not create " + path_text(h.dir / "taken" / "videos") + ": ";
  EXPECT_EQ(refused.error().rfind(lead, 0), 0u) << refused.error();
  EXPECT_GT(refused.error().size(), lead.size());
}

TEST_F(Recording, TheRecordShortcutWhileAnOverlayIsOpenIsIgnored) {
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  h.shell.clear_calls();
  h.shell.press("Ctrl+Shift+PrintScreen");
  h.shell.click_menu("record");
  EXPECT_EQ(lines_containing("record requested").size(), 2u);
  EXPECT_EQ(lines_containing("a capture is already in flight; ignoring").size(), 2u);
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{});
  EXPECT_EQ(h.shell.item_text("record"), "Record\u2026");
}

TEST_F(Recording, APickThatCannotFreezeTheDesktopIsReported) {
  h.desktop->list_failure = "display driver gone";
  toggle_recording(h.app);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_containing("picking"),
            std::vector<std::string>{"ERROR vexlo_lib could not start picking what to record: display driver gone"});
  EXPECT_EQ(h.shell.events("vexlo://note").at(0).payload, "Recording failed: display driver gone");
  EXPECT_FALSE(h.app->state.capture_busy.load());
}

TEST_F(Recording, AnotherProcessStopsItWithRecordStop) {
  add_sources();
  // Real pacing (no faster than the frame rate), no stop from the tray.
  h.on_pace = [](std::chrono::nanoseconds) { std::this_thread::sleep_for(10ms); };
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  std::string id;
  for (int i = 0; i < 1000 && id.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    if (!lines_containing(" started").empty()) id = running_id();
  }
  ASSERT_FALSE(id.empty());
  const test::ProcessResult stopped = test::run_process(test::cli_path(), {"record", "--stop", id});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  // The file was finished before the stopper was let go.
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot.mp4"));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_containing("saved recording").size(), 1u);
  EXPECT_EQ(running_id(), "");
  // Its events are gone with it.
  const test::ProcessResult again = test::run_process(test::cli_path(), {"record", "--stop", id});
  EXPECT_EQ(again.exit_code, 2);
}


// Quitting from the tray and the system's requests to end take one path: a
// running recording is stopped, its file finished and reported, and only
// then does the application ask to exit. `first`, when given, is the line
// that the request logs before the stop.
void quit_during_recording(Recording& t, test::AppHarness& h, Gate& gate, const std::function<void()>& quit,
                           const std::optional<std::string>& first) {
  t.add_sources();
  gate.close();
  h.on_pace = [&gate](std::chrono::nanoseconds offset) {
    if (offset >= kInterval) gate.pass();
  };
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(gate.wait_until_waiting(10s));
  const std::string id = t.running_id();
  EXPECT_FALSE(h.shell.is_ending());

  quit();
  // Ending, it takes no second start over while the file is finished.
  EXPECT_TRUE(h.shell.is_ending());
  // The recording is held after its first frame: nothing may exit yet.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h.shell.count("request_exit"), 0u);
  gate.open();
  ASSERT_TRUE(h.shell.wait_for_call("request_exit 0", 10s));
  ASSERT_TRUE(h.wait_idle());

  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot.mp4"));
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.mp4.vexlo-tmp"));
  // The file was announced before the exit was asked for.
  const auto calls = h.shell.calls();
  const auto saved = std::find_if(calls.begin(), calls.end(),
                                  [](const std::string& call) { return call.starts_with("emit_all vexlo://saved"); });
  const auto exit = std::find(calls.begin(), calls.end(), "request_exit 0");
  EXPECT_LT(saved, exit);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_exit 0"), 1);
  std::vector<std::string> wanted;
  if (first) wanted.push_back(*first);
  wanted.push_back("INFO vexlo_lib stopping recording " + id);
  std::vector<std::string> seen;
  for (const std::string& line : h.log_lines()) {
    if (line.find("stopping") != std::string::npos || line.find("quitting") != std::string::npos) seen.push_back(line);
  }
  EXPECT_EQ(seen, wanted);
  EXPECT_EQ(t.lines_containing("saved recording").size(), 1u);
  EXPECT_EQ(h.shell.item_text("record"), "Record\u2026");
}

TEST_F(Recording, QuittingFromTheTrayFinishesTheRecordingFirst) {
  quit_during_recording(*this, h, gate_, [this] { h.shell.click_menu("quit"); }, std::nullopt);
}

TEST_F(Recording, ASignalToEndFinishesTheRecordingFirst) {
  quit_during_recording(*this, h, gate_, [this] { h.shell.end_request("received SIGTERM"); },
                        "INFO vexlo_lib received SIGTERM; quitting");
}

TEST_F(Recording, QuittingWithoutARecordingExitsAtOnce) {
  EXPECT_FALSE(h.shell.is_ending());
  h.shell.end_request("received SIGHUP");
  EXPECT_EQ(h.shell.calls_starting("request_exit"), std::vector<std::string>{"request_exit 0"});
  EXPECT_TRUE(h.shell.is_ending());
  EXPECT_TRUE(h.logged("INFO vexlo_lib received SIGHUP; quitting"));
}

TEST_F(Recording, APickMadeBeforeQuittingRecordsNothing) {
  add_sources();
  h.sleeper->hold(kRecordingStartDelay);
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kRecordingStartDelay, 1, 10s));
  h.shell.click_menu("quit");
  EXPECT_EQ(h.shell.calls_starting("request_exit"), std::vector<std::string>{"request_exit 0"});
  h.sleeper->release(kRecordingStartDelay);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_TRUE(h.platform->source_requests.empty());
  EXPECT_TRUE(lines_containing("recording").empty());
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.mp4"));
}

// A recording that does not finish in time holds the end up no longer
// than the patience given, and says so.
TEST_F(Recording, TheEndWaitsForARecordingOnlySoLong) {
  add_sources();
  const std::string id = start_held_recording();
  ASSERT_NE(id, "");
  EXPECT_FALSE(finish_recordings_for_exit(*h.app, 100ms));
  EXPECT_EQ(lines_containing("did not finish"),
            std::vector<std::string>{"WARN vexlo_lib recording " + id +
                                     " did not finish its file within 0.1 s; ending without it"});
  gate_.open();
  EXPECT_TRUE(finish_recordings_for_exit(*h.app, 10s));
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot.mp4"));
  ASSERT_TRUE(h.wait_idle());
}

// The desktop going away finishes the recording with what it has before the
// shell ends the process; the shell no longer serves its main thread then.
TEST_F(Recording, LosingTheDesktopFinishesTheRecordingFirst) {
  add_sources();
  ASSERT_NE(start_held_recording(), "");
  std::atomic<bool> returned{false};
  std::thread lost([&] {
    h.shell.session_end("lost the connection to the X display; ending");
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  gate_.open();
  lost.join();
  // By the time the hook returns, the file is in place and reported.
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot.mp4"));
  EXPECT_EQ(lines_containing("saved recording").size(), 1u);
  EXPECT_TRUE(h.logged("WARN vexlo_lib lost the connection to the X display; ending"));
  EXPECT_EQ(h.shell.count("request_exit"), 0u);  // the shell ends the process itself
  ASSERT_TRUE(h.wait_idle());
}

// Asked as the session is about to end, the application names the
// recording it must still finish (the system shows it to the user while it
// waits), and nothing once the file is done.
TEST_F(Recording, TheEndOfTheSessionIsToldOfARecordingToFinish) {
  EXPECT_EQ(h.shell.work_to_finish(), std::nullopt);
  add_sources();
  ASSERT_NE(start_held_recording(), "");
  EXPECT_EQ(h.shell.work_to_finish(), std::optional<std::string>("Vexlo is finishing a recording"));
  gate_.open();
  EXPECT_TRUE(finish_recordings_for_exit(*h.app, 10s));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.shell.work_to_finish(), std::nullopt);
}

// The system hears why the session's end would wait as soon as a recording
// begins (Windows lists a program by its reason only when it was set
// before the end was asked for), and that nothing is left once it is done.
TEST_F(Recording, TheShellIsToldWhenARecordingBeginsAndWhenItIsDone) {
  add_sources();
  ASSERT_NE(start_held_recording(), "");
  EXPECT_EQ(h.shell.calls_starting("work_to_finish_changed"),
            std::vector<std::string>{"work_to_finish_changed Vexlo is finishing a recording"});
  toggle_recording(h.app);
  gate_.open();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_containing("saved recording").size(), 1u);
  EXPECT_EQ(h.shell.calls_starting("work_to_finish_changed"),
            (std::vector<std::string>{"work_to_finish_changed Vexlo is finishing a recording",
                                      "work_to_finish_changed none"}));
}

// What a killed recording left behind (its twin) does not stand in the way
// of the next recording: it records under the next name, as a shot would,
// and the leftover is not written through.
TEST_F(Recording, ATwinLeftByAKilledRecordingIsPassedOver) {
  std::filesystem::create_directories(h.shots);
  std::ofstream(h.shots / "shot.mp4.vexlo-tmp") << "half a file, no moov";
  add_sources();
  ASSERT_TRUE(h.shell.invoke("overlay_record_point", {{"x", 0}, {"y", 0}, {"what", "screen"}}, "overlay").ok);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(lines_containing("recording failed").size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot (2).mp4"));
  std::ifstream leftover(h.shots / "shot.mp4.vexlo-tmp");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(leftover), {}), "half a file, no moov");
}

}  // namespace
}  // namespace vexlo
