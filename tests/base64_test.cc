/*
 * Checks base64_encode on short inputs that cover every padding length, on bytes that produce the
 * last two alphabet characters, and on a 3000-byte buffer whose output must be exactly 4000
 * alphabet characters with no line breaks.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo {
namespace {

// Copies the characters of text into a byte vector so string literals can be encoded.
std::string encode(std::string_view text) {
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  return base64_encode(bytes);
}

TEST(Base64, Rfc4648Vectors) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in;
}

TEST(Base64, EveryByteValueAndNoLineBreaks) {
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{0x00, 0x00}), "AAA=");
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const std::string text = base64_encode(bytes);
  // 3000 bytes make 1000 groups of three, each encoded as four characters, so the output is 4000
  // with no padding; a line break would add to this length.
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
}

}  // namespace
}  // namespace vexlo
