// Memory facts of the platform that the picture code can use.
#pragma once

#include <cstddef>

namespace vexlo {

// Hints that a freshly reserved, not yet touched buffer of many MiB is
// about to be written whole (a picture), so the system may back it with
// large pages: far fewer page faults than 4 KiB pages. Only a hint; the
// contents are not affected. Defined by each backend.
void advise_large_buffer(void* data, size_t bytes);

}  // namespace vexlo

namespace vexlo {

// For processes that take many pictures (the automation server, the tray
// application): freed picture buffers stay with the process for the next
// picture instead of going back to the system, so that later pictures of
// up to tens of MiB cost no fresh page faults. Defined by each backend.
void keep_freed_memory_for_reuse();

}  // namespace vexlo
