// PNG and JPEG encoding, read back with the build's own decoders.
#include "image_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "platform/image_codec.h"
#include "support/decode.h"

namespace vexlo {
namespace {

// Something like a screenshot: flat areas, a gradient, text-like strokes
// and varied alpha.
RgbaBitmap sample_picture(uint32_t width, uint32_t height) {
  // Pixels are RGBA, four bytes each, row after row with no padding; size_t{width} widens the
  // product before multiplying, so large sizes do not wrap in 32 bits.
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &b.pixels[(size_t{y} * width + x) * 4];
      // The top third is one flat colour, the middle third a horizontal red gradient whose green
      // follows the row, and the bottom third a dark-on-light stroke pattern.
      if (y < height / 3) {
        p[0] = 30, p[1] = 60, p[2] = 90;
      } else if (y < 2 * height / 3) {
        // std::max keeps the divisor at least 1, so a one-pixel-wide picture gives red 0 instead
        // of dividing by zero; at width 16, x = 15 gives 15 * 255 / 15 = 255.
        p[0] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1u));
        // Rows past 255 wrap, because the cast keeps only the low byte of y.
        p[1] = static_cast<uint8_t>(y);
        p[2] = 128;
      } else {
        // A pixel is ink when the mixed sum is divisible by 5: x = 0, y = 0 gives 0 (ink), while x
        // = 2, y = 0 gives 7 (not ink), so roughly one pixel in five is dark.
        const bool ink = ((x / 2) * 7 + (y / 3) * 13) % 5 == 0;
        p[0] = p[1] = p[2] = ink ? 20 : 240;
      }
      // Alpha steps from 255 down to 249 along diagonals, so PNG must keep a non-uniform alpha
      // exactly and JPEG has alpha to drop.
      p[3] = static_cast<uint8_t>(255 - (x + y) % 7);
    }
  }
  return b;
}

// Unwraps an encoding result, recording a failure with the joined error chain and returning no
// bytes, so the checks after it fail instead of reading an error as a value.
std::vector<uint8_t> encoded(Result<std::vector<uint8_t>> bytes) {
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().joined());
  return bytes.ok() ? std::move(bytes).value() : std::vector<uint8_t>{};
}

// Both checks look at the files' leading signature bytes; anything shorter than the bounds counts
// as neither format.
bool is_png(const std::vector<uint8_t>& bytes) { return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P'; }
bool is_jpeg(const std::vector<uint8_t>& bytes) { return bytes.size() > 2 && bytes[0] == 0xff && bytes[1] == 0xd8; }

// The JPEG's marker segments: marker byte and payload (after the length).
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> jpeg_segments(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
  // Walking starts just after the two start-of-image bytes; each segment is 0xFF, a marker byte,
  // then a big-endian length that counts itself but not the marker.
  size_t pos = 2;
  while (pos + 4 <= bytes.size() && bytes[pos] == 0xff) {
    const uint8_t marker = bytes[pos + 1];
    const size_t length = size_t{bytes[pos + 2]} << 8 | bytes[pos + 3];
    // A length below 2 or one running past the end stops the walk, so a truncated file yields only
    // the segments read before it.
    if (length < 2 || pos + 2 + length > bytes.size()) break;
    // The payload is the length minus its own two bytes: a length of 67 gives 65 payload bytes.
    out.emplace_back(marker, std::vector<uint8_t>(bytes.begin() + pos + 4, bytes.begin() + pos + 2 + length));
    if (marker == 0xda) break;  // entropy-coded data follows
    pos += 2 + length;
  }
  return out;
}

// Quantisation tables by id, in the file's (zig-zag) order.
std::map<int, std::vector<int>> quant_tables(const std::vector<uint8_t>& bytes) {
  std::map<int, std::vector<int>> tables;
  for (const auto& [marker, payload] : jpeg_segments(bytes)) {
    if (marker != 0xdb) continue;
    // One quantisation segment can carry several tables back to back; each starts with a byte
    // holding the precision in its high four bits and the id in its low four.
    for (size_t pos = 0; pos + 65 <= payload.size();) {
      const int precision = payload[pos] >> 4, id = payload[pos] & 15;
      const size_t entry = precision ? 2 : 1;
      std::vector<int> table;
      for (int i = 0; i < 64; ++i) {
        const size_t at = pos + 1 + i * entry;
        // Entries are one byte at 8-bit precision and two big-endian bytes otherwise.
        table.push_back(precision ? (payload[at] << 8 | payload[at + 1]) : payload[at]);
      }
      // A later table with the same id replaces the earlier one in the map.
      tables[id] = table;
      pos += 1 + 64 * entry;
    }
  }
  return tables;
}

// Only "jpg" and "jpeg" in any letter case select JPEG; every other name, including empty, padded,
// dotted or longer ones, still encodes, as PNG.
TEST(EncodeImage, FormatSelection) {
  const struct {
    const char* format;
    bool jpeg;
  } cases[] = {{"jpg", true},   {"JPG", true},   {"jpeg", true}, {"Jpeg", true},  {"JpEg", true},
               {"jPG", true},   {"jpe", false},  {".jpg", false}, {" jpg", false}, {"jpg ", false},
               {"png", false},  {"", false},     {"PNG", false}, {"jpegs", false}, {"gif", false}};
  const RgbaBitmap picture = sample_picture(16, 9);
  for (const auto& c : cases) {
    EXPECT_EQ(is_jpeg_format(c.format), c.jpeg) << '"' << c.format << '"';
    // The quality of 90 is the same for every format name, so only the name decides the output.
    const auto bytes = encoded(encode_image(picture, c.format, 90));
    EXPECT_EQ(is_jpeg(bytes), c.jpeg) << '"' << c.format << '"';
    EXPECT_EQ(is_png(bytes), !c.jpeg) << '"' << c.format << '"';
  }
}

// The quality given is clamped into 1..100 before use.
TEST(EncodeImage, QualityIsBroughtIntoRange) {
  const struct {
    uint8_t given, used;
  } cases[] = {{0, 1}, {1, 1}, {50, 50}, {92, 92}, {100, 100}, {101, 100}, {255, 100}};
  for (const auto& c : cases) EXPECT_EQ(jpeg_quality(c.given), c.used) << int{c.given};
  // The clamping itself is checked on jpeg_quality above; the byte comparisons below need an
  // encoder that acts on the quality.
  if (!test::jpeg_options_honoured()) GTEST_SKIP() << "this JPEG encoder (Wine's) ignores the quality";

  const RgbaBitmap picture = sample_picture(40, 30);
  // Byte-identical files for 0 and 1, and for 255 and 100, show the clamp applies before encoding;
  // 1 against 100 must differ, so the quality reaches the encoder at all.
  EXPECT_EQ(encoded(encode_image(picture, "jpg", 0)), encoded(encode_image(picture, "jpg", 1)));
  EXPECT_EQ(encoded(encode_image(picture, "jpg", 255)), encoded(encode_image(picture, "jpg", 100)));
  EXPECT_NE(encoded(encode_image(picture, "jpg", 1)), encoded(encode_image(picture, "jpg", 100)));
}

TEST(EncodeImage, JpegUsesTheStandardTablesScaledByQuality) {
  if (!test::jpeg_options_honoured()) GTEST_SKIP() << "this JPEG encoder (Wine's) ignores the quality";
  const RgbaBitmap picture = sample_picture(40, 30);
  // Annex K luminance and chrominance tables, zig-zag order, first entries.
  const std::vector<int> luminance_start = {16, 11, 12, 14, 12, 10, 16, 14};
  const std::vector<int> chrominance_start = {17, 18, 18, 24, 21, 24, 47, 26};
  auto at_50 = quant_tables(encoded(encode_image(picture, "jpeg", 50)));
  // Exactly two tables, ids 0 and 1, hold the luminance and chrominance values.
  ASSERT_EQ(at_50.size(), 2u);
  EXPECT_EQ(std::vector<int>(at_50[0].begin(), at_50[0].begin() + 8), luminance_start);
  EXPECT_EQ(std::vector<int>(at_50[1].begin(), at_50[1].begin() + 8), chrominance_start);
  // Quality 75: scale 50, (16 * 50 + 50) / 100 = 8, (11 * 50 + 50) / 100 = 6, ...
  auto at_75 = quant_tables(encoded(encode_image(picture, "jpeg", 75)));
  EXPECT_EQ(std::vector<int>(at_75[0].begin(), at_75[0].begin() + 8), (std::vector<int>{8, 6, 6, 7, 6, 5, 8, 7}));
  // Quality 100: every entry 1; quality 1: every entry 255 at most.
  auto at_100 = quant_tables(encoded(encode_image(picture, "jpeg", 100)));
  // Following the same scale as quality 75, quality 100 gives a scale of 0, so each (entry * 0 +
  // 50) / 100 is 0 and is raised to the least allowed value of 1.
  EXPECT_EQ(at_100[0], std::vector<int>(64, 1));
  EXPECT_EQ(at_100[1], std::vector<int>(64, 1));
  auto at_1 = quant_tables(encoded(encode_image(picture, "jpeg", 1)));
  EXPECT_EQ(at_1[0], std::vector<int>(64, 255));
  EXPECT_EQ(at_1[1], std::vector<int>(64, 255));
}

TEST(EncodeImage, JpegIsBaselineWithoutChromaSubsampling) {
  // 33 by 17 is not a multiple of 8 or 16 in either direction, so the frame must record the true
  // size rather than a padded one.
  const auto bytes = encoded(encode_image(sample_picture(33, 17), "JPG", 92));
  std::optional<std::vector<uint8_t>> frame;
  std::vector<std::vector<uint8_t>> huffman;
  for (const auto& [marker, payload] : jpeg_segments(bytes)) {
    EXPECT_NE(marker, 0xc2) << "progressive";
    // The baseline start-of-frame payload is kept; a progressive one fails the check above.
    if (marker == 0xc0) frame = payload;
    if (marker == 0xc4) huffman.push_back(payload);
  }
  ASSERT_TRUE(frame.has_value()) << "no baseline frame header";
  // Six header bytes plus three bytes for each of the three components make the 15 read below.
  ASSERT_GE(frame->size(), 15u);
  EXPECT_EQ((*frame)[0], 8);  // bits per sample
  // Height comes before width in the frame header, each as two big-endian bytes: 17 rows, then 33
  // columns.
  EXPECT_EQ(((*frame)[1] << 8) | (*frame)[2], 17);
  EXPECT_EQ(((*frame)[3] << 8) | (*frame)[4], 33);
  ASSERT_EQ((*frame)[5], 3);  // Y, Cb, Cr
  if (test::jpeg_options_honoured()) {  // Wine's encoder always subsamples
    // Each component's entry is id, sampling byte, table id; 0x11 in the sampling byte means
    // one-to-one horizontal and vertical sampling for all three components.
    for (int c = 0; c < 3; ++c) EXPECT_EQ((*frame)[6 + c * 3 + 1], 0x11) << "component " << c;
  }
  // The standard's luminance DC table: code counts 0 1 5 1 1 1 1 1 1 0...
  const std::vector<uint8_t> dc_luminance = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                             0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  bool found = false;
  for (const auto& payload : huffman) {
    // Every offset of every Huffman segment is tried, because one segment may hold several tables
    // and the wanted one need not come first.
    for (size_t pos = 0; pos + dc_luminance.size() <= payload.size(); ++pos) {
      found = found || std::equal(dc_luminance.begin(), dc_luminance.end(), payload.begin() + pos);
    }
  }
  EXPECT_TRUE(found) << "the standard DC luminance table is missing";
}

TEST(EncodeImage, JpegDropsAlphaWithoutBlending) {
  // The zero-filled vector leaves every alpha at 0, so the picture is fully transparent.
  RgbaBitmap clear{24, 16, std::vector<uint8_t>(24 * 16 * 4)};
  for (size_t i = 0; i < clear.pixels.size(); i += 4) clear.pixels[i] = 200, clear.pixels[i + 1] = 30, clear.pixels[i + 2] = 60;
  auto decoded = test::decode_image(encoded(encode_image(clear, "jpg", 95)));
  ASSERT_TRUE(decoded.ok()) << decoded.error().joined();
  ASSERT_EQ(decoded->width, 24u);
  ASSERT_EQ(decoded->height, 16u);
  for (size_t i = 0; i < decoded->pixels.size(); i += 4) {
    // Colours come back within 4 levels though alpha was 0; blending with or multiplying by that
    // alpha would have turned them black.
    ASSERT_NEAR(decoded->pixels[i], 200, 4);
    ASSERT_NEAR(decoded->pixels[i + 1], 30, 4);
    ASSERT_NEAR(decoded->pixels[i + 2], 60, 4);
    // The decoder reports every pixel opaque, as JPEG carries no alpha.
    ASSERT_EQ(decoded->pixels[i + 3], 255);
  }
}

TEST(EncodeImage, JpegKeepsThePicture) {
  const RgbaBitmap picture = sample_picture(120, 90);
  auto decoded = test::decode_image(encoded(encode_image(picture, "jpeg", 92)));
  ASSERT_TRUE(decoded.ok()) << decoded.error().joined();
  ASSERT_EQ(decoded->width, 120u);
  ASSERT_EQ(decoded->height, 90u);
  // Flat areas come back nearly exact; overall the error stays small.
  uint64_t total = 0;
  for (size_t i = 0; i < decoded->pixels.size(); i += 4) {
    // Only the colour channels count, since JPEG drops alpha; the equal sizes asserted above give
    // both buffers the same layout.
    for (int c = 0; c < 3; ++c) total += std::abs(decoded->pixels[i + c] - picture.pixels[i + c]);
  }
  // The sum is divided by 120 * 90 * 3 = 32400 samples, giving the mean absolute error per
  // channel.
  EXPECT_LT(static_cast<double>(total) / (120 * 90 * 3), 8.0);
  // Pixel (5, 5) lies in the flat top third, whose red is 30.
  EXPECT_NEAR(decoded->pixels[(5 * 120 + 5) * 4], 30, 2);
}

TEST(EncodePng, BothSettingsKeepEveryPixel) {
  const struct {
    uint32_t width, height;
  } sizes[] = {{1, 1}, {5, 3}, {31, 33}, {300, 257}, {1000, 700}};
  for (const auto& size : sizes) {
    const RgbaBitmap picture = sample_picture(size.width, size.height);
    for (const bool fast : {true, false}) {
      // encode_png is the fast setting; encode_image with "png" is the one these tests call
      // default, given quality 100 here and 0 below.
      const auto bytes = encoded(fast ? encode_png(picture) : encode_image(picture, "png", 100));
      ASSERT_TRUE(is_png(bytes));
      auto decoded = test::decode_image(bytes);
      ASSERT_TRUE(decoded.ok()) << size.width << "x" << size.height << ": " << decoded.error().joined();
      // Lossless means every byte matches, alpha included.
      EXPECT_TRUE(*decoded == picture) << size.width << "x" << size.height << (fast ? " fast" : " default");
    }
  }
}

TEST(EncodePng, DefaultSettingsCompressBetter) {
  const RgbaBitmap picture = sample_picture(400, 300);
  const auto fast = encoded(encode_png(picture));
  const auto small = encoded(encode_image(picture, "png", 0));
  // The default setting must be strictly smaller than the fast one on the same picture.
  EXPECT_LT(small.size(), fast.size());
}

TEST(EncodePng, AnEmptyPictureFails) {
  // A zero-sized bitmap is refused on the fast path and by both formats.
  EXPECT_FALSE(encode_png(RgbaBitmap{}).ok());
  EXPECT_FALSE(encode_image(RgbaBitmap{}, "png", 90).ok());
  EXPECT_FALSE(encode_image(RgbaBitmap{}, "jpg", 90).ok());
}

}  // namespace
}  // namespace vexlo
