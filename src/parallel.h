// Splitting picture work over the processors the process may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexlo {

// Runs task(0) .. task(count - 1), each exactly once, on up to
// min(count, usable processors) threads (the calling thread is one of
// them), and returns when all have finished. Tasks are handed out in order
// as threads become free, so many small tasks balance uneven work. When no
// thread can be started the calling thread runs them all. Tasks must not
// throw.
void parallel_for(size_t count, const std::function<void(size_t)>& task);

// Runs work(first, last) over bands of the rows [0, rows), on several
// threads when the rows carry enough work (about `cost_per_row` each, in
// pixels or the like) to pay for them; otherwise once over all rows.
void in_row_bands(uint32_t rows, size_t cost_per_row, const std::function<void(uint32_t, uint32_t)>& work);

}  // namespace vexlo
