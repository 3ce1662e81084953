#include "platform/x11/png_writer_x11.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "parallel.h"
#include "platform/cpu.h"
#include "platform/x11/png_filter_x11.h"

namespace vexlo::x11 {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t kMaxChunk = 0x7fffffffu;
constexpr size_t kWindow = 32768;  // deflate's reach back
// Rows handed to deflate at once: few calls, little memory.
constexpr size_t kChunkBytes = size_t{256} << 10;

struct Settings {
  int level;
  bool adaptive;  // a filter chosen per row; else None everywhere
  uint32_t min_band_rows;
  size_t min_band_bytes;  // of raw rows
  unsigned bands_per_thread;
};

Settings settings_for(PngCompression compression) {
  // Every band of the default setting ends its deflate block early and
  // starts from a dictionary, which costs a few hundred bytes: its bands
  // stay large (half a MiB of rows at least); two per thread even out
  // bands that take longer (photographs).
  if (compression == PngCompression::Fast) return {1, false, 32, 0, 1};
  return {Z_DEFAULT_COMPRESSION, true, 16, size_t{512} << 10, 2};
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

// A whole chunk: length, type, data and the CRC of type and data.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, uint32_t size) {
  put_u32(out, size);
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (size) crc = crc32(crc, data, size);
  put_u32(out, static_cast<uint32_t>(crc));
}

// The zlib header for deflate with a 32 KiB window; the level hint follows
// zlib's own (0 fastest .. 3 slowest), and the check bits make it a
// multiple of 31.
void zlib_header(int level, uint8_t out[2]) {
  const int hint = level == Z_DEFAULT_COMPRESSION ? 2 : level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;
  unsigned flg = static_cast<unsigned>(hint) << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  out[0] = static_cast<uint8_t>(cmf);
  out[1] = static_cast<uint8_t>(flg);
}

// The picture's rows as PNG wants them, filtered on demand.
class Rows {
 public:
  Rows(const RgbaBitmap& bitmap, bool adaptive)
      : bitmap_(bitmap), bytes_(size_t{bitmap.width} * 4), adaptive_(adaptive) {}
  size_t bytes() const { return bytes_; }  // one row's pixels, without the type byte
  const uint8_t* pixels(uint32_t row) const { return bitmap_.pixels.data() + row * bytes_; }

  PngFilter filter_of(uint32_t row, const uint8_t* zeros) const {
    if (!adaptive_) return PngFilter::None;
    return choose_png_filter(pixels(row), row == 0 ? zeros : pixels(row - 1), bytes_);
  }
  // Type byte and filtered row: bytes() + 1 bytes at out.
  void filtered(uint32_t row, PngFilter filter, const uint8_t* zeros, uint8_t* out) const {
    filter_png_row(filter, pixels(row), row == 0 ? zeros : pixels(row - 1), bytes_, out);
  }

 private:
  const RgbaBitmap& bitmap_;
  size_t bytes_;
  bool adaptive_;
};

// One horizontal band deflated on its own: raw deflate data that ends on a
// byte boundary (sync flush) or, for the last band, with the final block.
// Bands joined in order form one valid deflate stream: a band refers back
// only to rows before it, which the decoder has already produced.
struct Band {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool first = false;
  bool last = false;
  std::unique_ptr<uint8_t[]> deflated;  // not value-initialised: only what is written is touched
  size_t size = 0;
  uLong adler = 1;     // of the band's filtered rows
  uLong idat_crc = 0;  // of "IDAT" and the band's chunk data
  std::string error;   // empty on success
};

void deflate_band(const Rows& rows, const Settings& settings, Band& band) {
  const size_t line = rows.bytes() + 1;
  std::vector<uint8_t> zeros(band.first_row == 0 && settings.adaptive ? rows.bytes() : 0);

  std::vector<PngFilter> filters(band.rows);
  uint32_t filtered_rows = 0;
  for (uint32_t r = 0; r < band.rows; ++r) {
    filters[r] = rows.filter_of(band.first_row + r, zeros.data());
    filtered_rows += filters[r] != PngFilter::None;
  }
  // zlib's filtered-data strategy suits rows of small differences; runs and
  // repeats (screenshots) compress better with the default one.
  const int strategy = filtered_rows * 2 > band.rows ? Z_FILTERED : Z_DEFAULT_STRATEGY;

  z_stream stream{};
  if (deflateInit2(&stream, settings.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
    band.error = "zlib could not start";
    return;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> end_stream(&stream, deflateEnd);

  std::vector<uint8_t> chunk;
  if (!band.first) {
    // The filtered rows just before the band, as far back as deflate reaches.
    const uint32_t back = static_cast<uint32_t>(std::min<size_t>(band.first_row, (kWindow + line - 1) / line));
    std::vector<uint8_t> zero_row(back == band.first_row && settings.adaptive ? rows.bytes() : 0);
    chunk.resize(back * line);
    for (uint32_t r = 0; r < back; ++r) {
      const uint32_t row = band.first_row - back + r;
      rows.filtered(row, rows.filter_of(row, zero_row.data()), zero_row.data(), chunk.data() + r * line);
    }
    const size_t keep = std::min(chunk.size(), kWindow);
    if (deflateSetDictionary(&stream, chunk.data() + chunk.size() - keep, static_cast<uInt>(keep)) != Z_OK) {
      band.error = "zlib refused the dictionary";
      return;
    }
  }

  const size_t raw = size_t{band.rows} * line;
  const size_t capacity = deflateBound(&stream, raw) + 16;
  band.deflated.reset(new uint8_t[capacity]);
  size_t used = 0;
  if (band.first) {
    zlib_header(settings.level, band.deflated.get());
    used = 2;
  }
  const uint32_t rows_per_chunk = static_cast<uint32_t>(std::max<size_t>(1, kChunkBytes / line));
  chunk.resize(size_t{std::min(rows_per_chunk, band.rows)} * line);
  uLong adler = adler32(0, nullptr, 0);
  for (uint32_t r = 0; r < band.rows;) {
    const uint32_t count = std::min(rows_per_chunk, band.rows - r);
    for (uint32_t k = 0; k < count; ++k) {
      rows.filtered(band.first_row + r + k, filters[r + k], zeros.data(), chunk.data() + k * line);
    }
    const size_t bytes = count * line;
    adler = adler32_z(adler, chunk.data(), bytes);
    r += count;
    const int flush = r < band.rows ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
    stream.next_in = chunk.data();
    stream.avail_in = static_cast<uInt>(bytes);
    while (true) {
      stream.next_out = band.deflated.get() + used;
      stream.avail_out = static_cast<uInt>(std::min<size_t>(capacity - used, UINT32_MAX));
      const int status = deflate(&stream, flush);
      used = static_cast<size_t>(stream.next_out - band.deflated.get());
      if (flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
        break;
      }
      // More output to come needs room; anything else is a fault.
      if (status != Z_OK || used == capacity) {
        band.error = "zlib failed to compress the picture";
        return;
      }
    }
  }
  band.size = used;
  band.adler = adler;
  band.idat_crc = crc32_z(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4), band.deflated.get(), used);
}

}  // namespace

std::vector<uint32_t> png_band_starts(uint32_t width, uint32_t height, unsigned threads, PngCompression compression) {
  const Settings settings = settings_for(compression);
  const uint64_t wanted = uint64_t{std::max(threads, 1u)} * settings.bands_per_thread;
  const uint64_t line = uint64_t{width} * 4 + 1;
  const uint64_t min_rows = std::max<uint64_t>(settings.min_band_rows, (settings.min_band_bytes + line - 1) / line);
  const uint32_t count = static_cast<uint32_t>(std::clamp<uint64_t>(height / min_rows, 1, std::max<uint64_t>(wanted, 1)));
  std::vector<uint32_t> starts(count);
  for (uint32_t i = 0; i < count; ++i) starts[i] = static_cast<uint32_t>(uint64_t{height} * i / count);
  return starts;
}

Result<std::vector<uint8_t>> write_png(const RgbaBitmap& bitmap, PngCompression compression) {
  if (bitmap.width == 0 || bitmap.height == 0) return fail(Error("cannot encode a picture without pixels"));
  // A row with its type byte must fit deflate's 32-bit counts; PNG's own
  // limit on sides is 2^31 - 1.
  if (bitmap.width > (kMaxChunk - 1) / 4 || bitmap.height > kMaxChunk) {
    return fail(Error("the picture is too large for a PNG"));
  }
  const Settings settings = settings_for(compression);
  const Rows rows(bitmap, settings.adaptive);
  const std::vector<uint32_t> starts = png_band_starts(bitmap.width, bitmap.height, usable_cpu_count(), compression);
  std::vector<Band> bands(starts.size());
  for (size_t i = 0; i < bands.size(); ++i) {
    bands[i].first_row = starts[i];
    bands[i].rows = (i + 1 < starts.size() ? starts[i + 1] : bitmap.height) - starts[i];
    bands[i].first = i == 0;
    bands[i].last = i + 1 == bands.size();
  }
  parallel_for(bands.size(), [&](size_t i) { deflate_band(rows, settings, bands[i]); });

  size_t total = 8 + 25 + 12;
  uLong adler = adler32(0, nullptr, 0);
  for (const Band& band : bands) {
    if (!band.error.empty()) return fail(Error(band.error));
    if (band.size + 4 > kMaxChunk) return fail(Error("the picture is too large for a PNG chunk"));
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rows) * static_cast<z_off_t>(rows.bytes() + 1));
    total += band.size + 12 + (band.last ? 4 : 0);
  }

  std::vector<uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), kPngSignature, kPngSignature + 8);
  std::vector<uint8_t> header;
  put_u32(header, bitmap.width);
  put_u32(header, bitmap.height);
  const uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, filter method 0, no interlace
  header.insert(header.end(), rest, rest + 5);
  put_chunk(out, "IHDR", header.data(), static_cast<uint32_t>(header.size()));
  for (const Band& band : bands) {
    uLong crc = band.idat_crc;
    uint8_t trailer[4] = {};
    if (band.last) {
      // The zlib stream ends with the Adler-32 of all filtered rows.
      trailer[0] = static_cast<uint8_t>(adler >> 24), trailer[1] = static_cast<uint8_t>(adler >> 16);
      trailer[2] = static_cast<uint8_t>(adler >> 8), trailer[3] = static_cast<uint8_t>(adler);
      crc = crc32(crc, trailer, 4);
    }
    put_u32(out, static_cast<uint32_t>(band.size + (band.last ? 4 : 0)));
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    out.insert(out.end(), band.deflated.get(), band.deflated.get() + band.size);
    if (band.last) out.insert(out.end(), trailer, trailer + 4);
    put_u32(out, static_cast<uint32_t>(crc));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace vexlo::x11
