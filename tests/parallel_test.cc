// Work split over the usable processors.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/cpu.h"

namespace vexlo {
namespace {

// Counts include zero, one, and far more tasks than processors. A task run twice or never leaves
// its counter at something other than 1.
TEST(ParallelFor, RunsEveryTaskExactlyOnce) {
  for (const size_t count : {0u, 1u, 2u, 7u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    parallel_for(count, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i << " of " << count;
  }
}

TEST(ParallelFor, ReturnsOnlyWhenEveryTaskHasFinished) {
  std::atomic<int> finished{0};
  // Tasks spin for 0 to 300000 iterations depending on i % 4, so they finish unevenly. volatile
  // keeps the loop from being dropped, and an early return would leave finished below 64.
  parallel_for(64, [&](size_t i) {
    volatile uint64_t spin = 0;
    for (size_t k = 0; k < (i % 4) * 100000; ++k) spin = spin + k;
    finished.fetch_add(1);
  });
  EXPECT_EQ(finished.load(), 64);
}

TEST(UsableCpuCount, IsAtLeastOne) { EXPECT_GE(usable_cpu_count(), 1u); }

}  // namespace
}  // namespace vexlo
