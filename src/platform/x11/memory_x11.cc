#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace vexlo {

void advise_large_buffer(void* data, size_t bytes) {
  // Transparent huge pages come in 2 MiB pieces; only whole aligned pieces
  // inside the buffer can be given them.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vexlo

namespace vexlo {

void keep_freed_memory_for_reuse() {
  // glibc gives allocations above its mmap threshold their own mapping,
  // returned to the system when freed: raise the threshold to its largest
  // (32 MiB) and keep the heap's free top up to 256 MiB.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace vexlo
