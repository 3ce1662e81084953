// `vexlo-cli record --stop` against another process that holds a
// recording's events (the stop-event holder stands in for a recording, so
// this runs wherever named events work, Wine included).
#include <gtest/gtest.h>

#include <algorithm>

#include "record/stop_events.h"
#include "support/process.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// Waits until the holder's output (line ends without CR) ends in `tail`.
bool holder_says(test::Child& holder, const std::string& tail) {
  return holder.wait_for_out(
      [&](std::string out) {
        std::erase(out, '\r');
        return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
      },
      60s);
}

TEST(RecordStopProgram, StopsARecordingOfAnotherProcessOnceItsFileIsDone) {
  for (const bool json : {false, true}) {
    const std::string id = std::to_string(current_process_id()) + (json ? "-7771" : "-7772");
    auto holder = test::Child::start(test::tool_path("stop_events_holder"), {id});
    ASSERT_TRUE(holder_says(*holder, "ready\n")) << holder->err();

    std::vector<std::string> args{"record", "--stop", id};
    if (json) args.push_back("--json");
    auto stopper = test::Child::start(test::cli_path(), args);
    holder->write_stdin("wait-stop\n");
    ASSERT_TRUE(holder_says(*holder, "stop seen\n"));
    // It waits for the file: nothing is printed and it has not ended.
    EXPECT_FALSE(stopper->wait_for(200ms));
    EXPECT_EQ(stopper->out(), "");
    holder->write_stdin("done\n");
    ASSERT_TRUE(holder_says(*holder, "done set\n"));
    const auto code = stopper->wait_for(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << stopper->err();
    std::string out = stopper->out();
    std::erase(out, '\r');
    EXPECT_EQ(out, json ? "{\"id\":\"" + id + "\",\"stopped\":true}\n" : "");
    EXPECT_EQ(stopper->err(), "");
    holder->close_stdin();
    EXPECT_TRUE(holder->wait_for(60s));
  }
}

TEST(RecordStopProgram, NoSuchRecording) {
  const std::string id = std::to_string(current_process_id()) + "-9999";
  const auto result = test::run_process(test::cli_path(), {"record", "--stop", id});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  std::string err = result.err;
  std::erase(err, '\r');
  EXPECT_EQ(err, "vexlo: no recording " + id + " is running\n");
}

}  // namespace
}  // namespace vexlo
