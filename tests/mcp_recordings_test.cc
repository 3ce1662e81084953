// record_start, record_stop and the end of the server: the argument rules,
// the start wait, the registry and the recording threads, with scripted
// record steps.
#include "automation/mcp_recordings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "automation/mcp.h"
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"
#include "automation/record_command.h"
#include "json_text.h"
#include "line_input.h"
#include "log.h"
#include "paths.h"
#include "record/stop_events.h"
#include "support/fake_platform.h"
#include "writer.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// Parses text the test wrote. A parse failure fails the test but still returns an empty object, so
// the caller can go on.
Json parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : Json::object();
}

// A config source that differs from the defaults only in whether automation may capture whole
// monitors and regions.
ConfigSource settings_with(bool allow_desktop) {
  return [=] {
    Config config;
    config.automation_allow_desktop = allow_desktop;
    return config;
  };
}

// Expects a tool error and returns its first text item.
std::string message_of(const Json& result) {
  EXPECT_EQ(result["isError"], true) << compact_json(result);
  return result["content"][0]["text"].get<std::string>();
}

// Expects a successful tool result and parses its first text item as JSON. It returns null when
// that text does not parse.
Json text_of(const Json& result) {
  EXPECT_EQ(result["isError"], false) << compact_json(result);
  auto value = parse_json(result["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(value.ok());
  return value ? *value : Json();
}

// fps must be a whole JSON number from 1 to 60, and it defaults to 30. 30.0 and 3e1 are refused as
// numbers written as fractions, and a value past 64 bits is refused too. max_seconds takes any
// positive number and is absent by default. cursor and restore become true only for JSON true, so
// "yes" and 1 leave them off. When both fps and max_seconds are bad, the fps message wins.
TEST(ReadRecordArgs, FpsMaxSecondsAndFlags) {
  struct Case {
    std::string extra;  // members added to {"window":"W","out":"/v/r.mp4"
    std::string expected;  // "fps=.. max=.. cursor=.. restore=..", or the message
  };
  const std::string kFps = "fps is 1 to 60";
  const std::string kMax = "max_seconds is a positive number";
  const Case cases[] = {
      {"", "fps=30 max=none cursor=0 restore=0"},
      {R"(,"fps":60)", "fps=60 max=none cursor=0 restore=0"},
      {R"(,"fps":1)", "fps=1 max=none cursor=0 restore=0"},
      {R"(,"fps":30.0)", kFps},
      {R"(,"fps":0)", kFps},
      {R"(,"fps":61)", kFps},
      {R"(,"fps":-1)", kFps},
      {R"(,"fps":3e1)", kFps},
      {R"(,"fps":"30")", kFps},
      {R"(,"fps":null)", kFps},
      {R"(,"fps":18446744073709551617)", kFps},
      {R"(,"max_seconds":1.5)", "fps=30 max=1.5 cursor=0 restore=0"},
      {R"(,"max_seconds":2)", "fps=30 max=2 cursor=0 restore=0"},
      {R"(,"max_seconds":1e-3)", "fps=30 max=0.001 cursor=0 restore=0"},
      {R"(,"max_seconds":0)", kMax},
      {R"(,"max_seconds":-1.5)", kMax},
      {R"(,"max_seconds":"1")", kMax},
      {R"(,"max_seconds":null)", kMax},
      {R"(,"max_seconds":true)", kMax},
      {R"(,"fps":0,"max_seconds":0)", kFps},  // fps is checked first
      {R"(,"cursor":true,"restore":"yes")", "fps=30 max=none cursor=1 restore=0"},
      {R"(,"cursor":1,"restore":true)", "fps=30 max=none cursor=0 restore=1"},
  };
  for (const Case& c : cases) {
    // Each case names a window and an .mp4 output, so the target and output checks, which run
    // first, pass and the table reaches fps and max_seconds.
    const std::string arguments = R"({"window":"W","out":"/v/r.mp4")" + c.extra + "}";
    auto args = read_record_args(settings_with(false), parsed(arguments));
    std::string got;
    if (!args) {
      got = args.error();
    } else {
      std::ostringstream text;
      text << "fps=" << args->fps << " max=";
      if (args->max_seconds) text << *args->max_seconds; else text << "none";
      text << " cursor=" << args->cursor << " restore=" << args->restore;
      got = text.str();
      EXPECT_EQ(args->out, "/v/r.mp4");
      EXPECT_FALSE(args->json);
    }
    EXPECT_EQ(got, c.expected) << arguments;
  }
}

// Every case also carries fps 0, yet each message is about the target or the output. That shows
// those checks run first, in this order: no target, more than one target, monitor or region while
// desktop capture is off, a malformed region, and an output that is not .mp4.
TEST(ReadRecordArgs, TargetAndOutputComeFirst) {
  struct Case {
    bool allow;
    std::string arguments;
    std::string expected;
  };
  const Case cases[] = {
      {false, R"({"fps":0})", "Name a window by its exact title (list_windows shows them)."},
      {false, R"({"window":"W","monitor":0,"fps":0})", "Give one target: window, monitor or region."},
      {false, R"({"monitor":0,"fps":0})",
       "Capturing a whole monitor or a region is off in Vexlo's settings (Automation: \"Let automation capture "
       "the whole desktop\"). Name a window instead; list_windows shows them."},
      {true, R"({"region":{"x":0,"y":0,"width":0,"height":1},"fps":0})",
       "region is {x, y, width, height} with a positive width and height: width 0 is not a whole number from 1 to "
       "4294967295"},
      {false, R"({"window":"W","out":"/v/r.png","fps":0})", "the output file must end in .mp4: `/v/r.png`"},
  };
  for (const Case& c : cases) {
    auto args = read_record_args(settings_with(c.allow), parsed(c.arguments));
    ASSERT_FALSE(args.ok()) << c.arguments;
    EXPECT_EQ(args.error(), c.expected) << c.arguments;
  }
  // With desktop capture on, a monitor target is accepted. The .mp4 check ignores case, so ".MP4"
  // passes. The setting is copied into the arguments.
  auto allowed = read_record_args(settings_with(true), parsed(R"({"monitor":1,"out":"/v/m.MP4"})"));
  ASSERT_TRUE(allowed.ok());
  EXPECT_EQ(allowed->target, TargetSpec{TargetSpec::Monitor{1}});
  EXPECT_TRUE(allowed->allow_desktop);
}

// receive returns nullopt in two cases: the channel is closed because no sender is alive, or the
// wait runs out. Messages queue in send order, whichever copy of a sender sent them, and they are
// still delivered after the last sender is gone. A channel that never made a sender counts as
// closed.
TEST(StartChannel, DeliversInOrderAndClosesWithTheLastSender) {
  StartChannel channel;
  EXPECT_EQ(channel.receive(0ms), std::nullopt) << "no sender ever: closed";
  {
    StartChannel::Sender first = channel.sender();
    StartChannel::Sender second = first;
    EXPECT_EQ(channel.receive(1ms), std::nullopt) << "open, but nothing sent";
    second.send(RecordingStarted{});
    first.send(CliError("late", kExitFailed));
  }
  auto started = channel.receive(0ms);
  ASSERT_TRUE(started);
  EXPECT_TRUE(std::holds_alternative<RecordingStarted>(*started));
  auto failed = channel.receive(0ms);
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<CliError>(*failed), CliError("late", kExitFailed));

  // The receive may wait an hour. The other thread drops the only sender after 20 ms, and the
  // receive must wake then, or the test would hang.
  StartChannel waiting;
  std::optional<StartChannel::Sender> sender(waiting.sender());
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    sender.reset();
  });
  EXPECT_EQ(waiting.receive(std::chrono::hours(1)), std::nullopt) << "closing wakes the receiver";
  closer.join();
}

// A summary as a record step would return it. The path comes from args.out and the size is fixed
// at 640 by 480. Seconds are frames divided by fps, so 50 frames at 25 fps gives 2.
RecordSummary summary_for(const RecordArgs& args, const std::string& id, uint64_t frames) {
  RecordSummary summary;
  summary.report.path = path_from_utf8(args.out);
  summary.report.width = 640;
  summary.report.height = 480;
  summary.report.kind = "window";
  summary.id = id;
  summary.frames = frames;
  summary.seconds = static_cast<double>(frames) / args.fps;
  return summary;
}

// A record step that starts at once and records until told to stop.
CliResult<RecordSummary> until_stopped(Platform&, const RecordArgs& args, const std::string& id,
                                       const StopCheck& stop, const StartedNotifier& started, Pacer& pacer) {
  // Reports the start at once, before any frame, so record_start returns without waiting.
  started(id);
  uint64_t frames = 1;
  while (!stop()) pacer.sleep_until(std::chrono::milliseconds(frames++));
  // frames is one more than the number of loop passes, so a step told to stop at once reports 1
  // frame.
  return summary_for(args, id, frames);
}

// A server on a fake platform with desktop capture off. The arguments name the window "Rec", a
// relative output and 25 fps. The destructor stops anything a test left running, so no recording
// thread outlives the server.
struct RecordingsFixture : ::testing::Test {
  McpServer server{std::make_shared<test::FakePlatform>(), settings_with(false), {}};
  const Json args = parsed(R"({"window":"Rec","out":"clip.mp4","fps":25})");

  ~RecordingsFixture() override { stop_all_recordings(server); }
  // Runs record_start with the given step in place of the real recorder, waiting at most wait for
  // the step's start notice.
  Json start(RecordStep step, std::chrono::milliseconds wait = kRecordStartWait) {
    return record_start_with(server, args, std::move(step), wait);
  }
  Json stop(const std::string& id) { return tool_record_stop(server, Json{{"id", id}}); }
};

TEST_F(RecordingsFixture, StartRegistersAndStopCollectsTheSummary) {
  RecordArgs seen;
  std::optional<RecordSummary> returned;
  // The step keeps the arguments it was handed and the summary it returned, so the report
  // record_stop gives can be compared with that summary.
  const Json started = text_of(start([&](Platform& p, const RecordArgs& a, const std::string& id,
                                         const StopCheck& s, const StartedNotifier& n, Pacer& pacer) {
    seen = a;
    auto result = until_stopped(p, a, id, s, n, pacer);
    returned = *result;
    return result;
  }));
  const std::string id = started["id"].get<std::string>();
  // The id is the process id, a dash and recording_counter's value after the start, so the counter
  // holds the number of the latest id given out.
  EXPECT_EQ(id, std::to_string(current_process_id()) + "-" + std::to_string(recording_counter.load()));
  // The started result names the absolute form of the relative output, while the step itself was
  // handed "clip.mp4" as written.
  auto absolute = absolute_path_by_text(path_from_utf8("clip.mp4"));
  ASSERT_TRUE(absolute.ok());
  EXPECT_EQ(compact_json(started),
            compact_json(Json{{"event", "started"}, {"id", id}, {"path", path_text(*absolute)}}));
  EXPECT_EQ(server.recordings.count(id), 1u);
  EXPECT_EQ(seen.fps, 25u);
  EXPECT_EQ(seen.out, "clip.mp4");
  EXPECT_EQ(seen.target, (TargetSpec{TargetSpec::Window{"Rec", std::nullopt}}));

  const Json stopped = stop(id);
  EXPECT_EQ(stopped["isError"], false);
  const Json report = text_of(stopped);
  EXPECT_EQ(server.recordings.count(id), 0u);
  // Once record_stop has collected a recording, its id is unknown.
  EXPECT_EQ(message_of(stop(id)), "no recording " + id + " is running here");
  ASSERT_TRUE(returned);
  EXPECT_EQ(stopped["content"][0]["text"], compact_json(recording_report_json(*returned)));
  EXPECT_TRUE(report.is_object());
}

// What the recording warned of on its way to the first frame ends the
// start's result, as in a capture's: the client reads that, not the
// server's standard error. A warning after the start is not in it.
TEST_F(RecordingsFixture, WarningsBeforeTheFirstFrameEndTheStartsResult) {
  // Warnings logged before the step calls its notifier become extra text items after the started
  // object, each prefixed "Warning: ". The one logged after the notice is left out. until_stopped
  // gets a no-op notifier because the start was already reported.
  const Json result = start([](Platform& p, const RecordArgs& a, const std::string& id, const StopCheck& s,
                               const StartedNotifier& n, Pacer& pacer) {
    VEXLO_WARN("vexlo_lib::test", "the first");
    VEXLO_WARN("vexlo_lib::test", "the second");
    n(id);
    VEXLO_WARN("vexlo_lib::test", "after the start");
    return until_stopped(p, a, id, s, [](const std::string&) {}, pacer);
  });
  EXPECT_EQ(text_of(result)["event"], "started");
  ASSERT_EQ(result["content"].size(), 3u) << compact_json(result);
  EXPECT_EQ(compact_json(result["content"][1]), R"({"text":"Warning: the first","type":"text"})");
  EXPECT_EQ(compact_json(result["content"][2]), R"({"text":"Warning: the second","type":"text"})");

  // Without a warning, the started object alone.
  EXPECT_EQ(start(until_stopped)["content"].size(), 1u);
}

// A step that fails before its notice makes the start fail with the step's own message, and
// nothing is registered.
TEST_F(RecordingsFixture, AFailureBeforeTheFirstFrameRegistersNothing) {
  const Json result = start([](Platform&, const RecordArgs&, const std::string&, const StopCheck&,
                               const StartedNotifier&, Pacer&) -> CliResult<RecordSummary> {
    return cli_fail("no window is titled \"Rec\"; `vexlo windows` lists them", kExitRefused);
  });
  EXPECT_EQ(message_of(result), "no window is titled \"Rec\"; `vexlo windows` lists them");
  EXPECT_TRUE(server.recordings.empty());
}

// Bad arguments are refused before any step runs and before an id is taken: the counter is
// unchanged, so ids are drawn only for starts whose arguments pass.
TEST_F(RecordingsFixture, ArgumentFaultsStartNoThreadAndTakeNoId) {
  const uint64_t before = recording_counter.load();
  int steps = 0;
  const RecordStep counting = [&](Platform& p, const RecordArgs& a, const std::string& id, const StopCheck& s,
                                  const StartedNotifier& n, Pacer& pacer) {
    ++steps;
    return until_stopped(p, a, id, s, n, pacer);
  };
  EXPECT_EQ(message_of(record_start_with(server, parsed(R"({"window":"Rec","fps":30.0})"), counting, 1s)),
            "fps is 1 to 60");
  EXPECT_EQ(message_of(record_start_with(server, parsed(R"({"window":"Rec","out":"a.mp4","max_seconds":0})"),
                                         counting, 1s)),
            "max_seconds is a positive number");
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(recording_counter.load(), before);
  EXPECT_TRUE(server.recordings.empty());
}

// With a 10 ms wait, record_start gives up, sets the stop and then still waits for the step's
// outcome. saw_stop is already true when it returns, and a slow step that then fails is answered
// with its own message rather than the generic one. A notice that arrives after giving up
// registers nothing.
TEST_F(RecordingsFixture, TooSlowToStartIsStoppedAndKeptOutOfTheRegistry) {
  bool saw_stop = false;
  // Starts only once it has been told to stop: record_start has given up by then.
  const Json slow = start(
      [&](Platform&, const RecordArgs& a, const std::string& id, const StopCheck& s, const StartedNotifier& n,
          Pacer&) -> CliResult<RecordSummary> {
        while (!s()) std::this_thread::sleep_for(1ms);
        saw_stop = true;
        n(id);
        return summary_for(a, id, 1);
      },
      10ms);
  EXPECT_EQ(message_of(slow), "the recording did not start");
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(server.recordings.empty());

  // A slow one that then fails answers with its own failure.
  const Json failed = start(
      [](Platform&, const RecordArgs&, const std::string&, const StopCheck& s, const StartedNotifier&,
         Pacer&) -> CliResult<RecordSummary> {
        while (!s()) std::this_thread::sleep_for(1ms);
        return cli_fail("no frame arrived within 3 seconds; nothing was recorded", kExitFailed);
      },
      10ms);
  EXPECT_EQ(message_of(failed), "no frame arrived within 3 seconds; nothing was recorded");

  // A step that ends without a word closes the channel: no need to wait it out.
  const Json silent = start([](Platform&, const RecordArgs& a, const std::string& id, const StopCheck&,
                               const StartedNotifier&, Pacer&) -> CliResult<RecordSummary> {
    // The step returns a summary without any notice. That is still a failed start, and nothing is
    // registered.
    return summary_for(a, id, 3);
  });
  EXPECT_EQ(message_of(silent), "the recording did not start");
  EXPECT_TRUE(server.recordings.empty());
}

// Once a start has been reported, a later failure or exception is held until record_stop asks. A
// returned failure is told with the absolute output path in front of its message. An exception
// becomes "the recording thread crashed". Either is told once, and then the id is gone.
TEST_F(RecordingsFixture, FailuresAndCrashesAfterTheStartAreToldByRecordStop) {
  const std::string failing = text_of(start([](Platform&, const RecordArgs&, const std::string& id,
                                               const StopCheck& s, const StartedNotifier& n,
                                               Pacer&) -> CliResult<RecordSummary> {
    n(id);
    while (!s()) std::this_thread::sleep_for(1ms);
    return cli_fail("writing frame 3: disk full", kExitFailed);
  }))["id"].get<std::string>();
  const std::string crashing = text_of(start([](Platform&, const RecordArgs&, const std::string& id,
                                                const StopCheck& s, const StartedNotifier& n,
                                                Pacer&) -> CliResult<RecordSummary> {
    n(id);
    while (!s()) std::this_thread::sleep_for(1ms);
    throw std::runtime_error("boom");
  }))["id"].get<std::string>();
  EXPECT_NE(failing, crashing);
  // Both recordings stay registered side by side until they are stopped.
  EXPECT_EQ(server.recordings.size(), 2u);

  auto absolute = absolute_path_by_text(path_from_utf8("clip.mp4"));
  ASSERT_TRUE(absolute.ok());
  EXPECT_EQ(message_of(stop(failing)), "the recording to " + path_text(*absolute) + " failed: writing frame 3: disk full");
  EXPECT_EQ(message_of(stop(crashing)), "the recording thread crashed");
  EXPECT_EQ(message_of(stop(crashing)), "no recording " + crashing + " is running here");
  EXPECT_TRUE(server.recordings.empty());
}

// record_stop needs text under the exact key "id". A number, null, or the key in other case is
// refused with the same message. Extra members are ignored, and a well-formed but unknown id is
// reported as not running.
TEST_F(RecordingsFixture, RecordStopNeedsATextId) {
  for (const char* arguments : {R"({})", R"({"id":12})", R"({"id":null})", R"({"ID":"1-1"})"}) {
    EXPECT_EQ(message_of(tool_record_stop(server, parsed(arguments))), "record_stop needs the id record_start returned")
        << arguments;
  }
  EXPECT_EQ(message_of(tool_record_stop(server, parsed(R"({"id":"4242-9","extra":1})"))),
            "no recording 4242-9 is running here");
}

// Ids from successive starts differ only by a counter that rises by 1. Both steps run until
// stop_all_recordings, which returns only after both have finished.
TEST_F(RecordingsFixture, SideBySideAndAllStoppedAtTheEnd) {
  std::atomic<int> finished{0};
  const RecordStep step = [&](Platform& p, const RecordArgs& a, const std::string& id, const StopCheck& s,
                              const StartedNotifier& n, Pacer& pacer) {
    auto result = until_stopped(p, a, id, s, n, pacer);
    ++finished;
    return result;
  };
  const std::string first = text_of(start(step))["id"].get<std::string>();
  const std::string second = text_of(start(step))["id"].get<std::string>();
  const std::string prefix = std::to_string(current_process_id()) + "-";
  ASSERT_EQ(first.rfind(prefix, 0), 0u);
  ASSERT_EQ(second.rfind(prefix, 0), 0u);
  EXPECT_EQ(std::stoull(second.substr(prefix.size())), std::stoull(first.substr(prefix.size())) + 1);
  EXPECT_EQ(server.recordings.size(), 2u);
  EXPECT_EQ(finished.load(), 0) << "both still recording";
  stop_all_recordings(server);
  EXPECT_EQ(finished.load(), 2);
  EXPECT_TRUE(server.recordings.empty());
}

// The stop event ends the recording, but it stays registered until record_stop collects it.
// Collecting it removes its events, so a second request_stop is refused with kExitRefused.
TEST_F(RecordingsFixture, AnotherProcessStopsItThroughItsStopEvent) {
  const std::string id = text_of(start(until_stopped))["id"].get<std::string>();
  // What `record --stop` does: set the stop event and wait for done.
  auto stopped = request_stop(id, 30s);
  EXPECT_TRUE(stopped.ok()) << (stopped ? "" : stopped.error().message);
  EXPECT_EQ(server.recordings.count(id), 1u) << "still registered until collected";
  EXPECT_EQ(text_of(stop(id))["id"], id);
  // The events are gone with the recording.
  auto again = request_stop(id, 1s);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), CliError("no recording " + id + " is running", kExitRefused));
}

// The tools through the real record command and recorder, on a scripted
// desktop whose frame sources already hold a frame.
struct RecordToolsFixture : ::testing::Test {
  // A directory for each test, named after the process id and the test name, emptied before use.
  // Two windows of 65 by 49 on one monitor, and one frame source for each window, already holding
  // one solid frame.
  RecordToolsFixture() {
    dir = std::filesystem::temp_directory_path() /
          ("vexlo_mcp_record_" + std::to_string(current_process_id()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    desktop->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
    for (NativeWindow hwnd : {1, 2}) {
      WindowInfo window;
      window.title = hwnd == 1 ? "Rec" : "Other";
      window.process = "rec.exe";
      window.pid = 5;
      window.hwnd = hwnd;
      window.rect = Rect{0, 0, 65, 49};
      window.monitor = 0;
      desktop->window_list.push_back(window);
      auto source = std::make_shared<test::FakeFrameSource>();
      source->push(test::solid_frame(65, 49, 1, 2, 3));
      desktop->sources.push_back(source);
    }
  }
  // Recordings are stopped before their directory is removed. A failure to remove it is ignored.
  ~RecordToolsFixture() override {
    stop_all_recordings(server);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // The full path text of a file in this test's directory.
  std::string out(const std::string& name) const { return path_text(dir / name); }
  Json start(Json arguments) { return tool_record_start(server, arguments); }
  Json stop(const std::string& id) { return tool_record_stop(server, Json{{"id", id}}); }

  std::filesystem::path dir;
  std::shared_ptr<test::FakePlatform> desktop = std::make_shared<test::FakePlatform>();
  // Declared after desktop: members are built in declaration order, so the fake platform exists
  // before the server that shares it.
  McpServer server{desktop, settings_with(false), {}};
};

// The 65 by 49 window is recorded on a 64 by 48 canvas. The encoder gets the requested 60 fps.
// After the stop, the final file exists and the temporary file beside it does not.
TEST_F(RecordToolsFixture, StartThenStopGivesTheRecordingReport) {
  const Json started = text_of(start(Json{{"window", "Rec"}, {"out", out("r.mp4")}, {"fps", 60}}));
  const std::string id = started["id"].get<std::string>();
  EXPECT_EQ(started["path"], out("r.mp4"));
  const Json report = text_of(stop(id));
  EXPECT_EQ(report["id"], id);
  EXPECT_EQ(report["path"], out("r.mp4"));
  EXPECT_EQ(report["width"], 64) << "the canvas is even";
  EXPECT_EQ(report["height"], 48);
  EXPECT_EQ(report["target"]["title"], "Rec");
  EXPECT_GE(report["frames"].get<uint64_t>(), 1u);
  ASSERT_EQ(desktop->encoders.size(), 1u);
  EXPECT_EQ(desktop->encoders[0]->fps, 60u);
  EXPECT_TRUE(std::filesystem::exists(dir / "r.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir / "r.mp4.vexlo-tmp"));
}

// A covered window that never paints: the first frames may show other
// windows, and record_start's result says so after the started object.
TEST_F(RecordToolsFixture, ARecordingOfAWindowThatNeverPaintedSaysSoInItsStart) {
  // The fake's warning is keyed by window handle 1, "Rec", so only that window's start carries the
  // extra text item. The "Other" recording is left for the fixture's destructor to stop.
  desktop->window_warnings[1] = "window \"Rec\" did not repaint within 3 seconds";
  const Json warned = start(Json{{"window", "Rec"}, {"out", out("w.mp4")}});
  const std::string id = text_of(warned)["id"].get<std::string>();
  ASSERT_EQ(warned["content"].size(), 2u) << compact_json(warned);
  EXPECT_EQ(compact_json(warned["content"][1]),
            R"({"text":"Warning: window \"Rec\" did not repaint within 3 seconds","type":"text"})");

  const Json quiet = start(Json{{"window", "Other"}, {"out", out("q.mp4")}});
  EXPECT_EQ(quiet["content"].size(), 1u) << compact_json(quiet);
  EXPECT_EQ(text_of(stop(id))["id"], id);
}

// With max_seconds 1.5 at the default 30 fps, the recording ends by itself after 45 frames. The
// loop polls for the final file for up to 3000 times 10 ms.
TEST_F(RecordToolsFixture, ATimeLimitEndsItButRecordStopStillCollectsIt) {
  const std::string id =
      text_of(start(Json{{"window", "Rec"}, {"out", out("limited.mp4")}, {"max_seconds", 1.5}}))["id"].get<std::string>();
  // The file appears under its name only when the recording has finished.
  for (int i = 0; i < 3000 && !std::filesystem::exists(dir / "limited.mp4"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(dir / "limited.mp4"));
  // A recording that ended on its own stays registered until record_stop collects its report.
  EXPECT_EQ(server.recordings.count(id), 1u);
  const Json report = text_of(stop(id));
  EXPECT_EQ(report["frames"], 45) << "30 fps by default";
  EXPECT_EQ(compact_json(report["seconds"]), "1.5");
  EXPECT_EQ(desktop->encoders[0]->fps, 30u);
}

// Three refusals at start: an unknown window, fps written as a fraction, and an encoder the fake
// refuses to create. None of them registers anything or leaves a final or temporary file.
TEST_F(RecordToolsFixture, RefusalsLeaveNoEntry) {
  EXPECT_EQ(message_of(start(Json{{"window", "Gone"}, {"out", out("g.mp4")}})),
            "no window is titled \"Gone\"; `vexlo windows` lists them");
  EXPECT_EQ(message_of(start(Json{{"window", "Rec"}, {"out", out("g.mp4")}, {"fps", 30.0}})), "fps is 1 to 60");
  desktop->failures["create_encoder"] = CliError("the encoder refused", kExitFailed);
  EXPECT_EQ(message_of(start(Json{{"window", "Rec"}, {"out", out("g.mp4")}})), "the encoder refused");
  EXPECT_TRUE(server.recordings.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "g.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir / "g.mp4.vexlo-tmp"));
}

// Cut at the NUL, "out" would name the file rec: nothing is written there.
TEST_F(RecordToolsFixture, AnOutHoldingANulTouchesNothing) {
  // A file already named "rec" must keep its contents. The given output holds a NUL and then
  // ".mp4", and the explicit length of 5 keeps the NUL.
  std::ofstream(dir / "rec", std::ios::binary) << "another file";
  const std::string given = out("rec") + std::string("\0.mp4", 5);
  EXPECT_EQ(message_of(start(Json{{"window", "Rec"}, {"out", given}})),
            "could not write " + given + ": a file name cannot hold a NUL character");
  EXPECT_TRUE(server.recordings.empty());
  // The refusal comes before any encoder is made, and the directory still holds only the one file.
  EXPECT_TRUE(desktop->encoders.empty());
  std::ifstream rec(dir / "rec", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(rec), {}) == "another file") << "rec was replaced";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// Two recordings of one file: the second is refused at once, and the first
// keeps the file to itself.
TEST_F(RecordToolsFixture, ASecondRecordingOfTheSameFileIsRefused) {
  // While the first recording runs, a second start naming the same output is refused, and only one
  // encoder is ever made. The file that remains belongs to the first recording.
  const std::string id = text_of(start(Json{{"window", "Rec"}, {"out", out("same.mp4")}}))["id"].get<std::string>();
  EXPECT_EQ(message_of(start(Json{{"window", "Other"}, {"out", out("same.mp4")}})),
            "could not write " + out("same.mp4") + ": another recording or capture is already writing this file");
  EXPECT_EQ(server.recordings.size(), 1u);
  const Json report = text_of(stop(id));
  EXPECT_EQ(report["target"]["title"], "Rec");
  EXPECT_EQ(desktop->encoders.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "same.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir / "same.mp4.vexlo-tmp"));
}

TEST_F(RecordToolsFixture, AFailedRecordingIsToldOnceThenForgotten) {
  // The first write fails: after the started notice, before any stop check.
  desktop->encoder_script.fail_write_at = 0;
  const std::string id = text_of(start(Json{{"window", "Rec"}, {"out", out("f.mp4")}}))["id"].get<std::string>();
  const Json failed = stop(id);
  EXPECT_EQ(message_of(failed).rfind("the recording to " + out("f.mp4") + " failed: ", 0), 0u) << message_of(failed);
  EXPECT_NE(message_of(failed).find("writing frame 0"), std::string::npos);
  EXPECT_EQ(message_of(stop(id)), "no recording " + id + " is running here");
  EXPECT_FALSE(std::filesystem::exists(dir / "f.mp4"));
}

// When input ends, serve_mcp stops and finishes every running recording before it returns. Each
// encoder is finished exactly once, and both files exist.
TEST_F(RecordToolsFixture, TheEndOfInputFinishesEveryRecording) {
  const std::string input =
      compact_json(Json{{"id", 1}, {"method", "tools/call"},
                        {"params", {{"name", "record_start"}, {"arguments", {{"window", "Rec"}, {"out", out("a.mp4")}}}}}}) +
      "\n" +
      compact_json(Json{{"id", 2}, {"method", "tools/call"},
                        {"params", {{"name", "record_start"}, {"arguments", {{"window", "Other"}, {"out", out("b.mp4")}}}}}}) +
      "\n";
  StringLineInput lines(input);
  StringWriter output;
  EXPECT_EQ(serve_mcp(desktop, settings_with(false), lines, output), 0);
  // Two started answers and nothing more.
  EXPECT_EQ(std::count(output.text().begin(), output.text().end(), '\n'), 2);
  // The started object sits inside the text item as JSON text, so its quotes appear escaped.
  EXPECT_NE(output.text().find(R"(\"event\":\"started\")"), std::string::npos) << output.text();
  EXPECT_TRUE(std::filesystem::exists(dir / "a.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b.mp4"));
  ASSERT_EQ(desktop->encoders.size(), 2u);
  EXPECT_EQ(desktop->encoders[0]->finish_calls, 1);
  EXPECT_EQ(desktop->encoders[1]->finish_calls, 1);
}

}  // namespace
}  // namespace vexlo
