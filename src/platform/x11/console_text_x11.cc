// A terminal on Linux takes UTF-8 bytes like any other stream.
#include "platform/console_text.h"

namespace vexlo {

std::optional<bool> write_console_text(std::FILE*, std::string_view) { return std::nullopt; }

}  // namespace vexlo
