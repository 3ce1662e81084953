#include "platform/memory.h"

namespace vexlo {

// Large pages on Windows need a privilege that programs do not hold; the
// hint is dropped.
void advise_large_buffer(void*, size_t) {}

}  // namespace vexlo
