// The band-parallel PNG writer: row filters, their choice, the bands and
// the joined zlib stream, read back with libpng and zlib.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/x11/png_filter_x11.h"
#include "platform/x11/png_writer_x11.h"
#include "support/decode.h"
#include "support/noise.h"

namespace vexlo::x11 {
namespace {

using test::Noise;

// Like a screenshot on top (flat panels, a title bar, text-like strokes)
// and like a photograph below (smooth gradients with grain), with varied
// alpha on the right.
RgbaBitmap mixed_picture(uint32_t width, uint32_t height, uint32_t seed = 1) {
  // Multiplying with size_t first keeps width × height × 4 from wrapping in 32 bits on large
  // pictures.
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  Noise noise{seed};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &b.pixels[(size_t{y} * width + x) * 4];
      // With a height of 1, height / 2 is 0, so a one-row picture has only the photograph-like
      // half.
      if (y < height / 2) {
        // A title bar takes the first 8 rows of every 40: rows 0–7, 40–47 and so on.
        const bool bar = y % 40 < 8;
        // The ink pixels are sparse. They fall where a mix of x / 3 and y / 5 is a multiple of 11,
        // and only in rows whose y % 16 is 5 to 15. This gives strokes 3 pixels wide and 5 rows
        // tall, with gaps between lines.
        const bool ink = !bar && (x / 3 * 7 + y / 5 * 3) % 11 == 0 && y % 16 > 4;
        p[0] = bar ? 40 : ink ? 20 : 245;
        p[1] = bar ? 60 : ink ? 20 : 245;
        p[2] = bar ? 90 : ink ? 30 : 240;
      } else {
        // The cast wraps modulo 256, so each gradient repeats across the picture. The noise adds
        // grain that defeats exact repeats.
        p[0] = static_cast<uint8_t>(x * 3 + y + noise.next() % 9);
        p[1] = static_cast<uint8_t>(y * 2 + noise.next() % 7);
        p[2] = static_cast<uint8_t>((x + y) / 2 + noise.next() % 5);
      }
      // Alpha varies only right of three quarters of the width. For width 200, that means x from
      // 151 on; every other pixel stays opaque.
      p[3] = x > width * 3 / 4 ? static_cast<uint8_t>(255 - (x + y) % 13) : 255;
    }
  }
  return b;
}

// A failed write is counted as a test failure but does not abort. The empty vector lets the caller
// go on and fail its own checks.
std::vector<uint8_t> written(const RgbaBitmap& bitmap, PngCompression compression) {
  auto bytes = write_png(bitmap, compression);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().joined());
  return bytes.ok() ? std::move(bytes).value() : std::vector<uint8_t>{};
}

// PNG stores chunk lengths and header fields big-endian.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The file's chunks in order: type and data; each CRC checked.
std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks(const std::vector<uint8_t>& file) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  // The first 8 bytes are the PNG signature, which is not a chunk.
  size_t pos = 8;
  // Each chunk adds 12 bytes to its data: a 4-byte length, a 4-byte type and a 4-byte CRC.
  while (pos + 12 <= file.size()) {
    const uint32_t length = be32(&file[pos]);
    // A chunk whose length runs past the file stops the scan. The check after the loop then
    // reports the leftover bytes.
    if (pos + 12 + length > file.size()) break;
    // The CRC covers the type and the data, which is length + 4 bytes starting at the type. It
    // does not cover the length field.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[pos + 4], length + 4));
    EXPECT_EQ(crc, be32(&file[pos + 8 + length])) << "CRC of chunk at " << pos;
    out.emplace_back(std::string(file.begin() + pos + 4, file.begin() + pos + 8),
                     std::vector<uint8_t>(file.begin() + pos + 8, file.begin() + pos + 8 + length));
    pos += 12 + length;
  }
  // pos ends at the file's size only when the chunks tile the file exactly.
  EXPECT_EQ(pos, file.size()) << "bytes after the last chunk";
  return out;
}

// The IDAT chunks joined: the zlib stream.
std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> stream;
  for (const auto& [type, data] : chunks(file)) {
    if (type == "IDAT") stream.insert(stream.end(), data.begin(), data.end());
  }
  return stream;
}

// The stream inflated in one go; fails the test unless it ends exactly at
// its last byte with a matching Adler-32.
std::vector<uint8_t> inflated(const std::vector<uint8_t>& stream, size_t expected) {
  // One spare byte means a stream that holds more than expected yields a longer result. The
  // caller's size check then catches it.
  std::vector<uint8_t> out(expected + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH inflates the whole stream in one call. Z_STREAM_END comes back only when the end of
  // the stream was reached and its Adler-32 matched.
  const int status = inflate(&z, Z_FINISH);
  EXPECT_EQ(status, Z_STREAM_END) << (z.msg ? z.msg : "");
  // Input left over means data after the stream's end, such as an IDAT chunk too many.
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the zlib stream";
  // The buffer is trimmed to the bytes actually produced.
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// libpng's own encoder with its defaults: the size to stay under.
size_t libpng_default_size(const RgbaBitmap& bitmap) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.format = PNG_FORMAT_RGBA;
  // The macro gives an upper bound for the buffer. The write call then lowers size to the bytes it
  // used.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> out(size);
  // A row stride of 0 lets libpng take rows as packed, width × 4 bytes apart.
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), 0, nullptr));
  return size;
}

// The PNG specification's filter, one byte at a time.
uint8_t reference_filtered(PngFilter filter, const std::vector<uint8_t>& row, const std::vector<uint8_t>& above,
                           size_t i) {
  // a is the same channel one pixel left and c is the same channel one pixel above-left, 4 bytes
  // back. Both are zero for the first pixel, as the filters define.
  const int a = i >= 4 ? row[i - 4] : 0, b = above[i], c = i >= 4 ? above[i - 4] : 0;
  int predictor = 0;
  switch (filter) {
    case PngFilter::None: predictor = 0; break;
    case PngFilter::Sub: predictor = a; break;
    case PngFilter::Up: predictor = b; break;
    // The average rounds down: a = 3, b = 4 predicts 3.
    case PngFilter::Average: predictor = (a + b) / 2; break;
    case PngFilter::Paeth: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Ties go to a, then b, then c. For a = 10, b = 20, c = 15: p = 15, pa = 5, pb = 5, pc = 0,
      // so c is chosen.
      predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      break;
    }
  }
  // The difference is taken modulo 256, as the filtered bytes are.
  return static_cast<uint8_t>(row[i] - predictor);
}

TEST(PngFilter, EachFilterFollowsTheDefinition) {
  Noise noise{7};
  // Rows of 1 to 3 pixels have no left neighbour beyond a few bytes. This exercises the zero a and
  // c over most or all of the row.
  for (const size_t pixels : {1u, 2u, 3u, 1100u, 2048u}) {  // 2048 pixels: the chooser's slices meet
    std::vector<uint8_t> row(pixels * 4), above(pixels * 4);
    for (auto& v : row) v = noise.next();
    for (auto& v : above) v = noise.next();
    for (const PngFilter filter :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
      // The output is one byte longer than the row because the filter's type byte comes first.
      std::vector<uint8_t> out(row.size() + 1);
      filter_png_row(filter, row.data(), above.data(), row.size(), out.data());
      ASSERT_EQ(out[0], static_cast<uint8_t>(filter));
      for (size_t i = 0; i < row.size(); ++i) {
        ASSERT_EQ(out[i + 1], reference_filtered(filter, row, above, i))
            << "filter " << int(filter) << ", " << pixels << " pixels, byte " << i;
      }
    }
  }
}

TEST(PngFilter, ChoiceFollowsTheRowsContent) {
  const size_t width = 640;
  // The colour is 0xBBGGRR with red in the low byte; alpha is always 255.
  const auto row_of = [&](auto colour) {
    std::vector<uint8_t> row(width * 4);
    for (size_t x = 0; x < width; ++x) {
      const uint32_t c = colour(x);
      row[x * 4] = c & 0xff, row[x * 4 + 1] = (c >> 8) & 0xff, row[x * 4 + 2] = (c >> 16) & 0xff, row[x * 4 + 3] = 255;
    }
    return row;
  };
  Noise noise{3};
  const std::vector<uint8_t> flat = row_of([](size_t) { return 0xf0f0f0u; });
  const std::vector<uint8_t> text = row_of([](size_t x) { return x % 9 < 2 ? 0x202020u : 0xf0f0f0u; });
  // Grey noise: the three channels are equal, but each pixel differs randomly from its neighbours.
  const std::vector<uint8_t> grain = row_of([&](size_t) { return uint32_t{noise.next()} * 0x010101u; });
  // The ramp wraps every 256 pixels. Even at the wrap, 0 − 255 is 1 modulo 256, so each colour
  // byte is 1 more than the one to its left.
  const std::vector<uint8_t> ramp = row_of([](size_t x) { return static_cast<uint32_t>(x % 256) * 0x010101u; });
  std::vector<uint8_t> ramp_lighter = ramp;
  // Only the red byte rises by 1, so the differences to the plain ramp above are 1 in one byte of
  // every four.
  for (size_t i = 0; i < ramp_lighter.size(); i += 4) ramp_lighter[i] += 1;
  // A zero row above is what a picture's first row is filtered against.
  const std::vector<uint8_t> zeros(width * 4);
  // A smooth wallpaper: steps of colour every 8 pixels, the row above the
  // same but for one pixel in 32.
  const std::vector<uint8_t> steps = row_of([](size_t x) { return static_cast<uint32_t>(x / 8 * 3) * 0x010101u; });
  std::vector<uint8_t> steps_above = steps;
  // Every 32nd pixel of the row above gets a different green byte.
  for (size_t i = 0; i < steps_above.size(); i += 32 * 4) steps_above[i + 1] ^= 0x40;
  // Grain, the row above the same but for one pixel in 10.
  std::vector<uint8_t> grain_above = grain;
  // Every 10th pixel of the row above gets a different red byte.
  for (size_t i = 0; i < grain_above.size(); i += 10 * 4) grain_above[i] ^= 0x11;

  // The cases refer to the rows by reference; the local vectors outlive the loop below.
  const struct {
    const char* name;
    const std::vector<uint8_t>& row;
    const std::vector<uint8_t>& above;
    PngFilter want;
  } cases[] = {
      {"flat", flat, grain, PngFilter::None},
      {"text", text, flat, PngFilter::None},
      {"first row of text", text, zeros, PngFilter::None},
      {"grain repeated", grain, grain, PngFilter::Up},          // every difference to the row above is 0
      {"ramp", ramp, zeros, PngFilter::Sub},                    // every difference to the left is 1
      {"ramp under a ramp", ramp_lighter, ramp, PngFilter::Up}, // differences above: 1 in a quarter of the bytes
      {"wallpaper steps", steps, steps_above, PngFilter::Up},  // breaks above a quarter as often as to the left
      {"wallpaper steps under text", steps, text, PngFilter::None},
      {"grain mostly repeated", grain, grain_above, PngFilter::Up},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_png_filter(c.row.data(), c.above.data(), c.row.size()), c.want) << c.name;
  }
}

TEST(PngBands, CoverEveryRowOnce) {
  // A 1920-pixel row is 7681 filtered bytes, so 68 rows fit one band and 138 make two. 1080 rows
  // give 15 bands under a cap of 16 for 8 threads, or the cap of 4 or 2 for fewer threads. A
  // 100000-pixel row is over half a MiB alone, so the 16-row floor splits 40 rows in two. Fast
  // splits 1080 rows into 33 runs of 32, capped at 8, and 0 threads still gives one band.
  const struct {
    uint32_t width, height;
    unsigned threads;
    PngCompression compression;
    size_t bands;
  } cases[] = {
      // The default setting: half a MiB of rows (and 16 rows) at least, two
      // bands a thread at most.
      {1920, 1, 8, PngCompression::Default, 1},     {1920, 68, 8, PngCompression::Default, 1},
      {1920, 138, 8, PngCompression::Default, 2},   {1920, 1080, 8, PngCompression::Default, 15},
      {1920, 1080, 2, PngCompression::Default, 4},  {1920, 1080, 1, PngCompression::Default, 2},
      {7680, 2160, 8, PngCompression::Default, 16}, {100000, 40, 8, PngCompression::Default, 2},
      // The fast setting: 32 rows at least, one band a thread.
      {1920, 1080, 8, PngCompression::Fast, 8},     {1920, 100, 8, PngCompression::Fast, 3},
      {1920, 2160, 0, PngCompression::Fast, 1},
  };
  for (const auto& c : cases) {
    const auto starts = png_band_starts(c.width, c.height, c.threads, c.compression);
    ASSERT_EQ(starts.size(), c.bands) << c.width << "x" << c.height << ", " << c.threads << " threads";
    EXPECT_EQ(starts.front(), 0u);
    // Strictly rising starts, a first start of 0 and a last start below the height mean every band
    // is non-empty and every row lies in exactly one band.
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_GT(starts[i], starts[i - 1]);
    EXPECT_LT(starts.back(), c.height);
  }
}

TEST(PngWriter, KeepsEveryPixelAtAnySize) {
  const struct {
    uint32_t width, height;
  } sizes[] = {{1, 1}, {1, 200}, {200, 1}, {3, 5}, {31, 33}, {257, 301}, {1001, 700}};
  for (const auto& size : sizes) {
    const RgbaBitmap picture = mixed_picture(size.width, size.height);
    for (const PngCompression compression : {PngCompression::Fast, PngCompression::Default}) {
      const auto bytes = written(picture, compression);
      auto decoded = test::decode_image(bytes);
      ASSERT_TRUE(decoded.ok()) << size.width << "x" << size.height << ": " << decoded.error().joined();
      // The whole bitmap is compared, alpha included, so any lost or moved byte fails.
      EXPECT_TRUE(*decoded == picture) << size.width << "x" << size.height
                                       << (compression == PngCompression::Fast ? " fast" : " default");
    }
  }
}

TEST(PngWriter, BandsJoinIntoOneStream) {
  // Several bands on any machine of two or more processors; both halves of
  // the content, so that the default setting mixes filtered and unfiltered
  // rows.
  const RgbaBitmap picture = mixed_picture(700, 900, 11);
  // Each decoded line is one filter-type byte followed by 4 bytes per pixel.
  const size_t line = size_t{picture.width} * 4 + 1;
  for (const PngCompression compression : {PngCompression::Fast, PngCompression::Default}) {
    const auto bytes = written(picture, compression);
    const auto all = chunks(bytes);
    // The least a valid file holds is IHDR, one IDAT and IEND.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().first, "IHDR");
    EXPECT_EQ(all.back().first, "IEND");
    const std::vector<uint8_t>& header = all.front().second;
    // IHDR data is always 13 bytes; bytes 10 and 11 are compression and filter method and are not
    // checked here.
    ASSERT_EQ(header.size(), 13u);
    EXPECT_EQ(be32(&header[0]), picture.width);
    EXPECT_EQ(be32(&header[4]), picture.height);
    EXPECT_EQ(header[8], 8);  // bits per channel
    EXPECT_EQ(header[9], 6);  // RGBA
    EXPECT_EQ(header[12], 0); // not interlaced

    const auto stream = zlib_stream(bytes);
    ASSERT_GE(stream.size(), 2u);
    // zlib's level hint: fastest, or the default level.
    EXPECT_EQ(stream[0], 0x78);
    // The second zlib header byte carries the level bits plus a check that makes the two-byte
    // header a multiple of 31: 0x7801 = 31 × 991 and 0x789c = 31 × 996.
    EXPECT_EQ(stream[1], compression == PngCompression::Fast ? 0x01 : 0x9c);
    // Inflating to exactly line × height bytes shows the bands' separate deflate output joined
    // into one valid stream.
    const auto raw = inflated(stream, line * picture.height);
    ASSERT_EQ(raw.size(), line * picture.height);
    std::set<int> types;
    // The first byte of each line is that row's filter type.
    for (uint32_t row = 0; row < picture.height; ++row) types.insert(raw[row * line]);
    if (compression == PngCompression::Fast) {
      // The fast setting writes every row unfiltered.
      EXPECT_EQ(types, std::set<int>{0});
    } else {
      EXPECT_TRUE(types.count(0)) << "no unfiltered rows";
      EXPECT_GE(types.size(), 2u) << "one filter for every row";
    }
  }
}

// A desktop: a gradient wallpaper, windows with title bars and lines of
// glyph-like strokes; with `photo`, one window shows a photograph.
RgbaBitmap desktop_picture(uint32_t width, uint32_t height, bool photo) {
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  Noise noise{9};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &b.pixels[(size_t{y} * width + x) * 4];
      // The wallpaper gradient spans 20 to 80 in red, 60 to 140 in green and 120 to 220 in blue
      // across the screen.
      p[0] = static_cast<uint8_t>(20 + (x + y) * 60 / (width + height));
      p[1] = static_cast<uint8_t>(60 + y * 80 / height);
      p[2] = static_cast<uint8_t>(120 + x * 100 / width);
      p[3] = 255;
      // Windows tile the screen in 600 × 400 cells. A margin of 20 pixels at the sides and 15 at
      // the top and bottom leaves the wallpaper showing.
      const uint32_t cell_x = x % 600, cell_y = y % 400;
      if (cell_x < 20 || cell_x >= 580 || cell_y < 15 || cell_y >= 385) continue;
      // Rows 15 to 39 of a cell form the window's title bar.
      if (cell_y < 40) {
        p[0] = 45, p[1] = 48, p[2] = 55;
      } else if (photo && x >= 600 && x < 1200 && y < 400) {
        p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0) + noise.next() % 6);
        p[1] = static_cast<uint8_t>(90 + y / 5 + noise.next() % 4);
        p[2] = static_cast<uint8_t>(200 - x / 8 + noise.next() % 3);
      } else {
        p[0] = p[1] = p[2] = 250;
        // Text lines are 16 rows high and glyph cells 8 pixels wide, starting below the title bar.
        const uint32_t line_y = (cell_y - 40) % 16, column = (cell_x - 20) % 8;
        // Shifting right by 28 keeps four bits, so glyph ranges over 0 to 15.
        const uint32_t glyph = ((cell_x - 20) / 8 * 2654435761u + (cell_y - 40) / 16 * 40503u) >> 28;
        // Ink lies in rows 3 to 12 of a line and columns 0 to 5 of a cell. Glyphs 0 to 3 are left
        // blank, like spaces, and a bit of the glyph picks which rows are inked.
        if (line_y >= 3 && line_y < 13 && column < 6 && glyph > 3 && ((glyph >> (line_y % 4)) & 1)) {
          p[0] = p[1] = p[2] = static_cast<uint8_t>(30 + noise.next() % 40);  // anti-aliased ink
        }
      }
    }
  }
  return b;
}

TEST(PngWriter, DefaultSettingIsNoLargerThanLibpngsDefault) {
  // A 600 × 400 picture that is photograph alone, with no flat areas to help compression.
  RgbaBitmap photo{600, 400, std::vector<uint8_t>(600 * 400 * 4)};
  Noise noise{5};
  for (uint32_t y = 0; y < photo.height; ++y) {
    for (uint32_t x = 0; x < photo.width; ++x) {
      uint8_t* p = &photo.pixels[(size_t{y} * photo.width + x) * 4];
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0) + noise.next() % 6);
      p[1] = static_cast<uint8_t>(90 + y / 5 + noise.next() % 4);
      p[2] = static_cast<uint8_t>(200 - x / 4 + noise.next() % 3);
      p[3] = 255;
    }
  }
  const struct {
    const char* name;
    RgbaBitmap picture;
  } cases[] = {{"photograph", photo},
               {"desktop", desktop_picture(1800, 1200, false)},
               {"desktop with a photograph", desktop_picture(1800, 1200, true)}};
  for (const auto& c : cases) {
    // The default setting is compared with libpng's own writer on the same pixels, for each
    // picture.
    EXPECT_LE(written(c.picture, PngCompression::Default).size(), libpng_default_size(c.picture)) << c.name;
  }
}

TEST(PngWriter, RefusesPicturesWithoutPixels) {
  // An empty bitmap, a zero width and a zero height are each refused rather than written.
  EXPECT_FALSE(write_png(RgbaBitmap{}, PngCompression::Default).ok());
  EXPECT_FALSE(write_png(RgbaBitmap{0, 5, {}}, PngCompression::Fast).ok());
  EXPECT_FALSE(write_png(RgbaBitmap{5, 0, {}}, PngCompression::Default).ok());
}

}  // namespace
}  // namespace vexlo::x11
