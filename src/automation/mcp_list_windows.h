// The list_windows tool's filters, apart so that they can be tested on
// window objects alone.
#pragma once

#include <optional>
#include <string>

#include "json_text.h"

namespace vexlo {

// What list_windows narrows the listing by; none means no such filter.
struct WindowFilters {
  std::optional<std::string> title_lowercase;  // title_contains, already unicode_lowercase'd
  std::optional<std::string> process;          // as given; normalised when compared
};

// Whether one window object of the listing (window_json form) stays: its
// lower-cased "title" (text, else empty) holds the title filter when that is
// not empty, and its "process" (text; null never matches) names the same
// executable as the process filter after normalize_process_name.
bool filter_windows_json(const WindowFilters& filters, const Json& window);

}  // namespace vexlo
