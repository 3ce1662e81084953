// Splitting picture work over the processors the process may use.
#pragma once

#include <cstddef>
#include <functional>

namespace vexlo {

// Runs task(0) .. task(count - 1), each exactly once, on up to
// min(count, usable processors) threads (the calling thread is one of
// them), and returns when all have finished. Tasks are handed out in order
// as threads become free, so many small tasks balance uneven work. When no
// thread can be started the calling thread runs them all. Tasks must not
// throw.
void parallel_for(size_t count, const std::function<void(size_t)>& task);

}  // namespace vexlo
