/*
 * Counts the CPUs the process may run on.
 */
#include "platform/cpu.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace vexlo {

unsigned usable_cpu_count() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    // Each set bit of the affinity mask is one allowed CPU: 0b1011 gives 3.
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  const unsigned all = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0; the count is then 1.
  return all > 0 ? all : 1;
}

}  // namespace vexlo
