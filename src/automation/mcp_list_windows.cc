// The list_windows tool.
#include "automation/mcp_list_windows.h"

#include "automation/listing.h"
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"
#include "automation/resolve.h"
#include "unicode_case.h"

namespace vexlo {
namespace {

// A member's text, or none when it is missing or of another type (which
// switches its filter off rather than failing).
std::optional<std::string> text_member(const Json& object, const char* key) {
  // Returns none when the window value is not an object or the member is not text.
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// An empty title filter lets every window through. A window with no text title is read as "", so
// it fails any non-empty title filter. With a process filter set, a window whose process is null
// or not text never matches.
bool filter_windows_json(const WindowFilters& filters, const Json& window) {
  if (filters.title_lowercase && !filters.title_lowercase->empty()) {
    const std::string title = unicode_lowercase(text_member(window, "title").value_or(""));
    if (title.find(*filters.title_lowercase) == std::string::npos) return false;
  }
  if (!filters.process) return true;
  const std::optional<std::string> process = text_member(window, "process");
  if (!process) return false;
  return normalize_process_name(*process) == normalize_process_name(*filters.process);
}

// A listing failure becomes a failed tool result. Kept windows stay in the platform's order, and
// the monitors are left as they were.
Json tool_list_windows(Platform& platform, const Json& arguments) {
  auto listing = desktop_listing(platform);
  if (!listing) return tool_error_result(listing.error().message);

  WindowFilters filters;
  if (auto title = text_member(arguments, "title_contains")) filters.title_lowercase = unicode_lowercase(*title);
  filters.process = text_member(arguments, "process");

  Json& windows = (*listing)["windows"];
  Json kept = Json::array();
  // Each kept window is moved out, which leaves moved-from elements in the old array; the whole
  // array is then replaced.
  for (Json& window : windows) {
    if (filter_windows_json(filters, window)) kept.push_back(std::move(window));
  }
  windows = std::move(kept);
  return tool_text_result(compact_json(*listing));
}

}  // namespace vexlo
