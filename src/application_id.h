// The product's reverse-domain identifier, the same in both programs: it
// names the settings folder, the log folder and the recordings' stop events.
#pragma once

#include <string_view>

namespace vexlo {

inline constexpr std::string_view kApplicationId = "com.vexlo.screencap";

}  // namespace vexlo
