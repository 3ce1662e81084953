#include "automation/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vexlo {
namespace {

TEST(CliLogger, WritesErrorAndWarnLinesOnly) {
  auto err = std::make_shared<StringWriter>();
  CliLogger logger(err);
  const struct {
    LogLevel level;
    bool enabled;
  } cases[] = {{LogLevel::Error, true},
               {LogLevel::Warn, true},
               {LogLevel::Info, false},
               {LogLevel::Debug, false},
               {LogLevel::Trace, false}};
  for (const auto& c : cases) EXPECT_EQ(logger.enabled(c.level, "vexlo_lib"), c.enabled);
  logger.log({LogLevel::Warn, "vexlo_lib::config", "settings unreadable"});
  logger.log({LogLevel::Info, "vexlo_lib", "not shown"});
  logger.log({LogLevel::Error, "vexlo_lib", "broken"});
  EXPECT_EQ(err->text(), "vexlo: WARN: settings unreadable\nvexlo: ERROR: broken\n");
}

TEST(Logging, MaxLevelDropsRecordsBeforeTheirMessageIsBuilt) {
  reset_logging_for_tests();
  auto err = std::make_shared<StringWriter>();
  ASSERT_TRUE(set_log_sink(std::make_shared<CliLogger>(err)));
  EXPECT_FALSE(set_log_sink(std::make_shared<CliLogger>(err)));  // only the first install counts
  set_max_log_level(LogLevel::Warn);
  int built = 0;
  const auto message = [&] {
    ++built;
    return std::string("costly");
  };
  VEXLO_INFO("vexlo_lib", message());
  EXPECT_EQ(built, 0);
  VEXLO_WARN("vexlo_lib", message());
  EXPECT_EQ(built, 1);
  EXPECT_EQ(err->text(), "vexlo: WARN: costly\n");
  reset_logging_for_tests();
}

// The two flags are process-wide and never cleared, so one test walks
// through their whole life.
TEST(ConsoleCtrlHandler, FlagsAndTheCloseWait) {
  ASSERT_FALSE(stop_requested_flag.load());
  // Log-off is taken, so that it does not end the process, but stops
  // nothing: it does not say whose session ends.
  EXPECT_TRUE(console_ctrl_handler(kCtrlLogoffEvent));
  EXPECT_FALSE(console_ctrl_handler(7));  // a kind it does not know goes to the next handler
  EXPECT_FALSE(stop_requested_flag.load());

  EXPECT_TRUE(console_ctrl_handler(kCtrlCEvent));
  EXPECT_TRUE(stop_requested_flag.load());
  EXPECT_TRUE(console_ctrl_handler(kCtrlBreakEvent));

  // Shutdown is not passed on (the next handler would end the process with
  // the file unfinished): it waits for the recording like a console close,
  // and gives up after the 45 looks when the recording does not finish.
  std::atomic<bool> shutdown_answered{false};
  std::thread shutdown([&] {
    EXPECT_TRUE(console_ctrl_handler(kCtrlShutdownEvent));
    shutdown_answered.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(shutdown_answered.load());  // still waiting for the file
  shutdown.join();
  EXPECT_FALSE(recording_finished_flag.load());

  // Console close waits for the recording; here it finishes after ~300 ms,
  // so the handler returns at the next 100 ms look, well before 4.5 s.
  std::thread finisher([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recording_finished_flag.store(true);
  });
  EXPECT_TRUE(console_ctrl_handler(kCtrlCloseEvent));
  EXPECT_TRUE(recording_finished_flag.load());
  finisher.join();
  EXPECT_TRUE(console_ctrl_handler(kCtrlCloseEvent));  // already finished: returns at once
}

}  // namespace
}  // namespace vexlo
