/*
 * Encodes each full 3-byte group as four characters, one for each 6-bit slice of its 24 bits. One
 * or two leftover bytes become two or three characters, and the '=' already in the buffer remains
 * as padding.
 */
#include "base64.h"

namespace vexlo {

std::string base64_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written in place into text of its final length: pictures run to
  // megabytes.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, to += 4) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    to[0] = kAlphabet[(group >> 18) & 63];
    to[1] = kAlphabet[(group >> 12) & 63];
    to[2] = kAlphabet[(group >> 6) & 63];
    to[3] = kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // With one leftover byte 0x4D, the group is 0x4D0000. Its slices 19 and 16 give "TQ", and the
    // "==" stays.
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    to[0] = kAlphabet[(group >> 18) & 63];
    to[1] = kAlphabet[(group >> 12) & 63];
    if (rest == 2) to[2] = kAlphabet[(group >> 6) & 63];
  }
  return out;
}

}  // namespace vexlo
