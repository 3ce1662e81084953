// The boundary where the system calls back into us: nothing thrown gets
// through, and the first failure is said once.
#include "callback_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support/log_capture.h"

namespace vexlo {
namespace {

TEST(RunGuarded, CatchesEverythingAndWarnsOnce) {
  auto sink = test::install_log_capture();
  std::atomic<bool> warned{false};
  int runs = 0;
  EXPECT_TRUE(run_guarded(warned, "vexlo_lib::platform::win::wgc", "a captured frame was dropped", [&] { ++runs; }));
  EXPECT_TRUE(sink->records().empty());

  // An allocation failure of a large frame, then other kinds of exception.
  EXPECT_FALSE(run_guarded(warned, "vexlo_lib::platform::win::wgc", "a captured frame was dropped",
                           [&] {
                             ++runs;
                             throw std::bad_alloc();
                           }));
  EXPECT_FALSE(run_guarded(warned, "vexlo_lib::platform::win::wgc", "a captured frame was dropped",
                           [] { throw std::runtime_error("second"); }));
  EXPECT_FALSE(run_guarded(warned, "vexlo_lib::platform::win::wgc", "a captured frame was dropped", [] { throw 7; }));
  EXPECT_EQ(runs, 2);
  const auto records = sink->records();
  ASSERT_EQ(records.size(), 1u) << "one warning, however often it fails";
  EXPECT_EQ(records[0].level, LogLevel::Warn);
  EXPECT_EQ(records[0].target, "vexlo_lib::platform::win::wgc");
  EXPECT_EQ(records[0].message, "a captured frame was dropped: std::bad_alloc");

  // Another boundary has its own flag; an exception of unknown type is named so.
  std::atomic<bool> other{false};
  EXPECT_FALSE(run_guarded(other, "vexlo_lib", "the end of the capture was not handled", [] { throw 7; }));
  ASSERT_EQ(sink->records().size(), 2u);
  EXPECT_EQ(sink->records()[1].message, "the end of the capture was not handled: an exception of unknown type");
  test::remove_log_capture();
}

}  // namespace
}  // namespace vexlo
