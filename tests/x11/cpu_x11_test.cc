// The processor count follows the process's affinity, as under taskset.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/cpu.h"

namespace vexlo {
namespace {

TEST(UsableCpuCount, FollowsTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&all)));
  // A thread pinned to one of them counts one.
  unsigned pinned = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = usable_cpu_count();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace vexlo
