/*
 * Builds the desktop listing as JSON, with windows and monitors taken from the Platform, and
 * renders that same JSON as text lines for the windows command. The text side reads members back
 * through field() and plain_text(), so a missing member is read as null instead of failing. The
 * text lists windows first and monitors after, whatever the object's key order.
 */
#include "automation/listing.h"

#include "json_text.h"
#include "monitors.h"

namespace vexlo {
namespace {

using nlohmann::json;

// An empty optional becomes JSON null.
json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

// A member, or null when the object lacks it.
json field(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

// A text value as plain text; anything else as JSON text.
std::string plain_text(const json& value, std::string_view when_not_text) {
  // Only a JSON string is returned as its text; null, a number or a missing member gives
  // `when_not_text`, so a null process prints as `?` and a null monitor name as nothing.
  return value.is_string() ? value.get<std::string>() : std::string(when_not_text);
}

std::string window_line(const json& window) {
  std::string line = compact_json(field(window, "title")) + "  [" + plain_text(field(window, "process"), "?") + " pid " +
                     compact_json(field(window, "pid")) + "]  ";
  // Compared with true, so only a boolean true counts; a missing or null member shows the geometry
  // instead.
  if (field(window, "minimized") == true) {
    line += "minimized";
  } else {
    // For a window without a rect, each of these members is null in the listing.
    line += compact_json(field(window, "width")) + "x" + compact_json(field(window, "height")) + " at " +
            compact_json(field(window, "x")) + "," + compact_json(field(window, "y")) + "  monitor " +
            compact_json(field(window, "monitor"));
  }
  return line + "\n";
}

std::string monitor_line(const json& monitor) {
  // ` (primary)` is added only when primary is exactly true.
  return "monitor " + compact_json(field(monitor, "index")) + ": " + compact_json(field(monitor, "width")) + "x" +
         compact_json(field(monitor, "height")) + " at " + compact_json(field(monitor, "x")) + "," +
         compact_json(field(monitor, "y")) + (field(monitor, "primary") == true ? " (primary)" : "") + "  " +
         plain_text(field(monitor, "name"), "") + "\n";
}

}  // namespace

CliResult<json> desktop_listing(Platform& platform) {
  // Monitors are read before windows, and the first failure ends the listing with nothing built.
  auto monitors = platform.monitors();
  if (!monitors) return fail(std::move(monitors).error());
  auto windows = platform.windows();
  if (!windows) return fail(std::move(windows).error());
  json listing = {{"monitors", json::array()}, {"windows", json::array()}};
  // Windows keep the order the platform returned them in.
  for (const WindowInfo& window : *windows) listing["windows"].push_back(window_json(window));
  for (const MonitorInfo& monitor : *monitors) listing["monitors"].push_back(monitor_json(monitor));
  return listing;
}

json window_json(const WindowInfo& window) {
  const auto& rect = window.rect;
  // The geometry members are present even without a rect, as null, so every window object has the
  // same keys.
  return json{{"title", window.title},
              {"process", optional_json(window.process)},
              {"pid", optional_json(window.pid)},
              {"x", rect ? json(rect->x) : json(nullptr)},
              {"y", rect ? json(rect->y) : json(nullptr)},
              {"width", rect ? json(rect->width) : json(nullptr)},
              {"height", rect ? json(rect->height) : json(nullptr)},
              {"minimized", window.minimized},
              {"monitor", optional_json(window.monitor)}};
}

std::string listing_text(const json& listing) {
  std::string text;
  // A missing or non-array section is skipped, not treated as an error.
  if (const auto windows = listing.find("windows"); windows != listing.end() && windows->is_array()) {
    for (const json& window : *windows) text += window_line(window);
  }
  if (const auto monitors = listing.find("monitors"); monitors != listing.end() && monitors->is_array()) {
    for (const json& monitor : *monitors) text += monitor_line(monitor);
  }
  return text;
}

}  // namespace vexlo
