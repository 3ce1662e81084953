/*
 * Runs indexed tasks from a shared atomic counter: each thread, the caller included, claims the
 * next index until the counter passes the count. in_row_bands sizes its row bands from an
 * estimated cost and hands them to parallel_for.
 */
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpu.h"

namespace vexlo {

void parallel_for(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  const size_t threads = std::min<size_t>(count, usable_cpu_count());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(i);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the others share their tasks
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

void in_row_bands(uint32_t rows, size_t cost_per_row, const std::function<void(uint32_t, uint32_t)>& work) {
  // A band of at least a quarter million pixels pays for a thread.
  constexpr uint64_t kBandCost = 1u << 18;
  // With 1000 rows at cost 2000 each, the total 2,000,000 divided by 262,144 gives 7 bands; a cost
  // of 0 counts as 1.
  const uint64_t total = uint64_t{rows} * std::max<size_t>(cost_per_row, 1);
  const uint32_t bands = static_cast<uint32_t>(std::clamp<uint64_t>(total / kBandCost, 1, std::max(rows, 1u)));
  if (bands <= 1) {
    work(0, rows);
    return;
  }
  parallel_for(bands, [&](size_t band) {
    // The integer edges rows*band/bands cover [0, rows) with no gaps; 10 rows in 3 bands give 0-3,
    // 3-6 and 6-10.
    work(static_cast<uint32_t>(uint64_t{rows} * band / bands), static_cast<uint32_t>(uint64_t{rows} * (band + 1) / bands));
  });
}

}  // namespace vexlo
