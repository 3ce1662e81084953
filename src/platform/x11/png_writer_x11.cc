#include "platform/x11/png_writer_x11.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "parallel.h"
#include "platform/cpu.h"
#include "platform/x11/deflate_blocks_x11.h"
#include "platform/x11/png_filter_x11.h"

namespace vexlo::x11 {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t kMaxChunk = 0x7fffffffu;

struct Settings {
  int level;  // libdeflate's
  int photo_level;  // for bands of mostly photographic rows
  int hint;   // the zlib header's level field: 0 fastest .. 3 slowest
  bool adaptive;  // a filter chosen per row; else None everywhere
  uint32_t min_band_rows;
  size_t min_band_bytes;  // of raw rows
  unsigned bands_per_thread;
};

Settings settings_for(PngCompression compression) {
  if (compression == PngCompression::Fast) return {1, 1, 0, false, 32, 0, 1};
  // libdeflate's default level: about half zlib's time at its default
  // level, and with the row filters smaller files of desktops and monitors
  // than zlib made. Photographs (rows of small differences) lose more to
  // its shallower search: their bands get level 7, which searches as deep
  // as zlib's default level.
  // Each band after the first starts without history, which costs a few
  // hundred bytes: bands stay large (half a MiB of rows at least); two per
  // thread even out bands that take longer (photographs).
  return {6, 7, 2, true, 16, size_t{512} << 10, 2};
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

// The zlib header for deflate with a 32 KiB window and the setting's level
// hint; the check bits make it a multiple of 31.
void zlib_header(int hint, uint8_t out[2]) {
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
// byte boundary after an empty stored block or, for the last band, with
// the final block. Bands joined in order form one valid deflate stream.
struct Band {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool first = false;
  bool last = false;
  std::unique_ptr<uint8_t[]> deflated;  // not value-initialised: only what is written is touched
  size_t size = 0;
  uint32_t adler = 1;     // of the band's filtered rows
  uint32_t idat_crc = 0;  // of "IDAT" and the band's chunk data
  std::string error;      // empty on success
};

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

void deflate_band(const Rows& rows, const Settings& settings, Band& band) {
  const size_t line = rows.bytes() + 1;
  const size_t raw = size_t{band.rows} * line;
  std::vector<uint8_t> zeros(band.first_row == 0 && settings.adaptive ? rows.bytes() : 0);
  std::unique_ptr<uint8_t[]> filtered(new uint8_t[raw]);
  uint32_t photographic = 0;  // rows that the chooser gave a predicting filter
  for (uint32_t r = 0; r < band.rows; ++r) {
    const uint32_t row = band.first_row + r;
    const PngFilter filter = rows.filter_of(row, zeros.data());
    photographic += filter != PngFilter::None && filter != PngFilter::Up;
    rows.filtered(row, filter, zeros.data(), filtered.get() + r * line);
  }

  const int level = photographic * 2 > band.rows ? settings.photo_level : settings.level;
  Compressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!compressor) {
    band.error = "the compressor could not start";
    return;
  }
  // Room for the zlib header before and the continuation after.
  const size_t header = band.first ? 2 : 0;
  const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), raw);
  band.deflated.reset(new uint8_t[header + bound + 8]);
  uint8_t* stream = band.deflated.get() + header;
  size_t size = libdeflate_deflate_compress(compressor.get(), filtered.get(), raw, stream, bound);
  if (size == 0) {
    band.error = "the picture could not be compressed";
    return;
  }
  if (!band.last) {
    // The compressor always ends its data with a final block; the bands
    // after this one continue the stream.
    const std::optional<DeflateTail> tail = find_deflate_tail(stream, size);
    if (!tail) {
      band.error = "the compressor wrote an unreadable stream";
      return;
    }
    size = continue_deflate_stream(stream, *tail);
  }
  if (band.first) zlib_header(settings.hint, band.deflated.get());
  band.size = header + size;
  band.adler = libdeflate_adler32(1, filtered.get(), raw);
  band.idat_crc = libdeflate_crc32(libdeflate_crc32(0, "IDAT", 4), band.deflated.get(), band.size);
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
