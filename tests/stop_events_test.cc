/*
 * Tests the named stop and done events through which one process asks a running recording to stop,
 * then waits until it has finished its file. A recording id joins the process number and a
 * counter. request_stop sets the stop event and waits for done; it fails with exit code 2 when no
 * recording holds the id and code 1 when done does not come in time. The cross-process cases drive
 * a helper process through stdin commands, and the helper answers with lines on its stdout.
 */
#include "record/stop_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "record/recorder.h"
#include "support/process.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// new_recording_id takes the next value of the shared counter; if the counter reads 5 beforehand,
// two calls give "<pid>-6" and "<pid>-7".
TEST(RecordingId, ProcessIdAndCounter) {
  EXPECT_EQ(make_recording_id(4242, 1), "4242-1");
  EXPECT_EQ(make_recording_id(4242, 2), "4242-2");
  const std::string prefix = std::to_string(current_process_id()) + "-";
  const uint64_t before = recording_counter.load();
  const std::string first = new_recording_id();
  const std::string second = new_recording_id();
  EXPECT_EQ(first, prefix + std::to_string(before + 1));
  EXPECT_EQ(second, prefix + std::to_string(before + 2));
}

// Eight threads take 100 ids each; after sorting, any duplicate would sit next to its twin, so
// finding no adjacent pair shows that all 800 differ.
TEST(RecordingId, DistinctAcrossThreads) {
  std::vector<std::string> ids(8 * 100);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&ids, t] {
      for (size_t i = 0; i < 100; ++i) ids[t * 100 + i] = new_recording_id();
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(StopEventName, NamesTheSessionTheProductAndTheId) {
  EXPECT_EQ(stop_event_name("1234-1", "stop"), "Local\\com.vexlo.screencap.record.1234-1.stop");
  EXPECT_EQ(stop_event_name("1234-1", "done"), "Local\\com.vexlo.screencap.record.1234-1.done");
}

TEST(RequestStop, NoSuchRecording) {
  // These ids are held by no process, including one whose process part is far beyond any real
  // process number; each fails with code 2, not the time-out code 1.
  for (const std::string id : {"4242-99999", "1-1", "123456789012345678901234567890-1"}) {
    auto result = request_stop(id, 1s);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), CliError("no recording " + id + " is running", 2));
  }
}

// In one process: the stop flag, the done event, and the names going away
// with close.
TEST(StopEvents, WithinOneProcess) {
  const std::string id = new_recording_id();
  auto events = create_stop_events(id);
  ASSERT_TRUE(events) << events.error().message;
  std::atomic<bool> flag{false};
  EXPECT_FALSE(stop_event_is_set(*events));
  // recording_should_stop is true when either the in-process flag or the stop event is set, and
  // here neither is.
  EXPECT_FALSE(recording_should_stop(flag, *events));
  flag = true;
  EXPECT_TRUE(recording_should_stop(flag, *events));
  flag = false;

  std::atomic<bool> returned{false};
  CliStatus requested;
  std::thread requester([&] {
    // request_stop sets the stop event, then blocks until the done event is set or 60 s pass.
    requested = request_stop(id, 60s);
    returned = true;
  });
  while (!stop_event_is_set(*events)) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(recording_should_stop(flag, *events));
  EXPECT_FALSE(returned.load());  // it waits for done
  // Setting done lets the blocked requester return with success.
  set_done_event(*events);
  requester.join();
  EXPECT_TRUE(requested.ok());

  // Closing removes the names, so a later request finds no recording and fails with code 2.
  close_stop_events(*events);
  close_stop_events(*events);  // a second close does nothing
  auto after = request_stop(id, 1s);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().exit_code, 2);
}

// Runs the stop_events_holder helper for one id and talks to it line by line; the constructor
// waits for its "ready" line before the test goes on.
struct Holder {
  std::unique_ptr<test::Child> child;
  std::string id;

  explicit Holder(std::string recording_id) : id(std::move(recording_id)) {
    child = test::Child::start(test::tool_path("stop_events_holder"), {id});
    EXPECT_TRUE(expect("ready\n")) << "out: " << child->out() << "\nerr: " << child->err();
  }
  // Sends a command and waits for the output to end with `answer`.
  bool command(const std::string& line, const std::string& answer) {
    child->write_stdin(line + "\n");
    return expect(answer + "\n");
  }
  bool expect(const std::string& tail) {
    return child->wait_for_out(
        [&](std::string out) {
          // The holder's output is text: line ends may be CR LF on Windows.
          std::erase(out, '\r');
          // Only the tail of all output so far is compared, so an answer counts once it is the
          // last thing printed.
          return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
        },
        60s);
  }
};

TEST(StopEventsAcrossProcesses, TwoRequestersBothSucceedOnceDone) {
  // Putting this process's number into the id keeps runs of the test that happen at the same time
  // from sharing event names.
  Holder holder("4242-" + std::to_string(current_process_id()));
  ASSERT_TRUE(holder.command("stop?", "stop=0"));

  std::atomic<int> returned{0};
  CliStatus results[2];
  std::thread requesters[2];
  for (int i = 0; i < 2; ++i) {
    requesters[i] = std::thread([&, i] {
      results[i] = request_stop(holder.id, 60s);
      ++returned;
    });
  }
  // The answer "stop seen" shows that the holder has seen the stop event set by the requests.
  ASSERT_TRUE(holder.command("wait-stop", "stop seen"));
  EXPECT_EQ(returned.load(), 0);  // neither returns before done
  ASSERT_TRUE(holder.command("done", "done set"));
  for (auto& requester : requesters) requester.join();
  for (const auto& result : results) EXPECT_TRUE(result.ok()) << result.error().message;

  // Done but not yet closed: a new request succeeds at once.
  auto late = request_stop(holder.id, 60s);
  EXPECT_TRUE(late.ok()) << late.error().message;

  ASSERT_TRUE(holder.command("close", "closed"));
  // After close the names are gone, and the request fails with code 2.
  auto gone = request_stop(holder.id, 1s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CliError("no recording " + holder.id + " is running", 2));
}

TEST(StopEventsAcrossProcesses, TimeOutLeavesTheStopSet) {
  Holder holder("4243-" + std::to_string(current_process_id()));
  // No "done" is ever sent, so the request times out after 1200 ms; the message reports 1 s and
  // the exit code is 1.
  auto result = request_stop(holder.id, 1200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CliError("recording " + holder.id + " was asked to stop but has not finished its file after 1 s", 1));
  // The stop event stays set after the requester has given up.
  EXPECT_TRUE(holder.command("stop?", "stop=1"));
  holder.child->close_stdin();
  // After stdin is closed the test expects the holder to exit with 0.
  EXPECT_EQ(holder.child->wait_for(60s), 0);
}

// A recording process killed outright cannot clean up (on Linux its socket
// file stays behind). Its id is no running recording, and a process that
// gets the same id later (its process number reused) records under it.
TEST(StopEventsAcrossProcesses, WhatAKilledProcessLeftDoesNotStandInTheWay) {
  Holder holder("4244-" + std::to_string(current_process_id()));
  holder.child->kill();
  holder.child->wait_for(60s);
#ifndef _WIN32
  const std::filesystem::path file =
      std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "com.vexlo.screencap" / ("record." + holder.id + ".stop");
  // On Linux the event lives as a socket file under XDG_RUNTIME_DIR, and the killed holder leaves
  // that file behind.
  EXPECT_TRUE(std::filesystem::is_socket(file));
#endif
  auto gone = request_stop(holder.id, 1s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CliError("no recording " + holder.id + " is running", 2));

  // Creating events under the same id succeeds despite the leftover file, and the full
  // stop-and-done exchange works afterwards.
  auto events = create_stop_events(holder.id);
  ASSERT_TRUE(events) << events.error().message;
  CliStatus requested;
  std::thread requester([&] { requested = request_stop(holder.id, 60s); });
  while (!stop_event_is_set(*events)) std::this_thread::sleep_for(1ms);
  set_done_event(*events);
  requester.join();
  EXPECT_TRUE(requested.ok()) << requested.error().message;
  close_stop_events(*events);
#ifndef _WIN32
  // close_stop_events removes the socket file again.
  EXPECT_FALSE(std::filesystem::exists(file));
#endif
}

TEST(StopEventsAcrossProcesses, NotFinishedMessageCountsWholeSeconds) {
  // The seconds are whole and rounded down, so 2999 ms gives 2 s.
  EXPECT_EQ(not_finished_error("7-1", 60s), CliError("recording 7-1 was asked to stop but has not finished its file after 60 s", 1));
  EXPECT_EQ(not_finished_error("7-1", 2999ms).message, "recording 7-1 was asked to stop but has not finished its file after 2 s");
}

}  // namespace
}  // namespace vexlo
