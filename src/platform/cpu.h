// Processor facts of the platform that the picture code can use.
#pragma once

namespace vexlo {

// How many processors this process may run on (its affinity, not the
// machine's total), at least 1. Defined by each backend.
unsigned usable_cpu_count();

}  // namespace vexlo
