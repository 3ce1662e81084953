// Text for a terminal. A Windows console shows the bytes it is given in its
// own code page, which is not UTF-8, so text meant for a console window goes
// through the console's UTF-16 interface instead; files and pipes get the
// UTF-8 bytes unchanged. Elsewhere every stream takes the bytes.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace vexlo {

// When `stream` is a console that takes text rather than bytes, writes the
// UTF-8 `text` to it as text (invalid bytes become U+FFFD) and answers
// whether that worked; what the C stream had buffered goes out first.
// Otherwise nothing is written and the answer is empty: the caller writes
// the bytes. The caller serialises writes to the stream.
std::optional<bool> write_console_text(std::FILE* stream, std::string_view text);

}  // namespace vexlo
