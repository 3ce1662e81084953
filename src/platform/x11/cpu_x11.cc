#include "platform/cpu.h"

#include <sched.h>

#include <thread>

namespace vexlo {

unsigned usable_cpu_count() {
  // A process pinned to a few processors (taskset, a container's cpuset)
  // gains nothing from more threads than it may use.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace vexlo
