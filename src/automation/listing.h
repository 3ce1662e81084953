// The desktop listing: monitors and windows as JSON objects, and the text
// form of the `windows` command.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "automation/cli_error.h"
#include "desktop.h"
#include "platform/platform.h"

namespace vexlo {

// {"monitors": [monitor_json...], "windows": [window_json...]}, each list
// in the platform's order; a failure of either list is returned unchanged.
CliResult<nlohmann::json> desktop_listing(Platform& platform);

// {"height","minimized","monitor","pid","process","title","width","x","y"};
// absent values are null.
nlohmann::json window_json(const WindowInfo& window);

// One line per window, then one line per monitor, each ending in a line
// feed; made from the listing's JSON values.
std::string listing_text(const nlohmann::json& listing);

}  // namespace vexlo
