#include "platform/memory.h"

namespace vexlo {

// Large pages on Windows need a privilege that programs do not hold; the
// hint is dropped.
void advise_large_buffer(void*, size_t) {}

}  // namespace vexlo

namespace vexlo {

// The Windows heap keeps freed blocks of this size for reuse on its own.
void keep_freed_memory_for_reuse() {}

}  // namespace vexlo
