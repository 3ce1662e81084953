// Full Unicode lower-casing, for comparisons that ignore case.
#pragma once

#include <string>
#include <string_view>

namespace vexlo {

// The full lower-case mapping of every character (one may become several:
// U+0130 becomes "i" and U+0307), with the final-sigma rule: a capital
// sigma that ends a word (a cased letter before it and none after it,
// case-ignorable characters skipped both ways) becomes U+03C2, any other
// U+03C3. No language-specific rules. Bytes that are not valid UTF-8 become
// U+FFFD.
std::string unicode_lowercase(std::string_view text);

}  // namespace vexlo
