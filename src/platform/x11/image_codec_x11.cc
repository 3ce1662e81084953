// Image encoders of the Linux build: a parallel zlib PNG writer for the fast
// setting, libpng for the default one, TurboJPEG for JPEG.
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/image_codec.h"

namespace vexlo {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Rows below which splitting the picture does not pay for a thread.
constexpr uint32_t kMinRowsPerPart = 32;
constexpr unsigned kMaxParts = 8;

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

Error empty_picture_error() { return Error("cannot encode a picture without pixels"); }

// One horizontal band of the picture deflated on its own: raw deflate data
// that ends on a byte boundary (sync flush) or, for the last band, with the
// final block. Bands joined in order form one valid deflate stream, since
// none refers back into another.
struct Band {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool last = false;
  std::vector<uint8_t> deflated;
  uLong adler = 1;        // of the band's filtered rows
  uLong idat_crc = 0;     // of "IDAT" and the band's chunk data so far
  std::string error;      // empty on success
};

void deflate_band(const RgbaBitmap& bitmap, Band& band, bool with_header) {
  z_stream stream{};
  // Level 1 with the window and memory at their largest: the quickest
  // setting that still finds the long runs of screenshots.
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.error = "zlib could not start";
    return;
  }
  const size_t row_bytes = size_t{bitmap.width} * 4;
  const size_t raw = band.rows * (row_bytes + 1);
  band.deflated.resize(deflateBound(&stream, raw) + 16);
  size_t used = 0;
  if (with_header) {
    band.deflated[0] = 0x78;  // deflate, 32 KiB window
    band.deflated[1] = 0x01;  // fastest level; check bits make 0x7801 a multiple of 31
    used = 2;
  }
  static const uint8_t kFilterNone = 0;
  uLong adler = adler32(0, nullptr, 0);
  int status = Z_OK;
  for (uint32_t r = 0; r < band.rows && status == Z_OK; ++r) {
    const uint8_t* row = bitmap.pixels.data() + (band.first_row + r) * row_bytes;
    adler = adler32(adler, &kFilterNone, 1);
    adler = adler32(adler, row, static_cast<uInt>(row_bytes));
    const bool end_of_band = r + 1 == band.rows;
    const struct {
      const uint8_t* data;
      size_t size;
      int flush;
    } pieces[2] = {{&kFilterNone, 1, Z_NO_FLUSH},
                   {row, row_bytes, end_of_band ? (band.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH}};
    for (const auto& piece : pieces) {
      stream.next_in = const_cast<Bytef*>(piece.data);
      stream.avail_in = static_cast<uInt>(piece.size);
      stream.next_out = band.deflated.data() + used;
      stream.avail_out = static_cast<uInt>(band.deflated.size() - used);
      status = deflate(&stream, piece.flush);
      used = band.deflated.size() - stream.avail_out;
      if (status == Z_STREAM_END) status = Z_OK;
      if (status != Z_OK || stream.avail_in != 0) {
        band.error = "zlib failed to compress the picture";
        status = Z_STREAM_ERROR;
        break;
      }
    }
  }
  deflateEnd(&stream);
  if (!band.error.empty()) return;
  band.deflated.resize(used);
  band.adler = adler;
  band.idat_crc = crc32(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4), band.deflated.data(),
                        static_cast<uInt>(used));
}

// The fast PNG: rows unfiltered, deflated in bands on several threads, one
// IDAT chunk per band.
Result<std::vector<uint8_t>> fast_png(const RgbaBitmap& bitmap) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned parts = static_cast<unsigned>(
      std::clamp<uint32_t>(bitmap.height / kMinRowsPerPart, 1, std::min(cores, kMaxParts)));
  std::vector<Band> bands(parts);
  for (unsigned i = 0; i < parts; ++i) {
    bands[i].first_row = static_cast<uint32_t>(uint64_t{bitmap.height} * i / parts);
    bands[i].rows = static_cast<uint32_t>(uint64_t{bitmap.height} * (i + 1) / parts) - bands[i].first_row;
    bands[i].last = i + 1 == parts;
  }
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < parts; ++i) {
    try {
      workers.emplace_back(deflate_band, std::cref(bitmap), std::ref(bands[i]), false);
    } catch (const std::system_error&) {
      deflate_band(bitmap, bands[i], false);  // no thread to spare: do it here
    }
  }
  deflate_band(bitmap, bands[0], true);
  for (std::thread& worker : workers) worker.join();

  std::vector<uint8_t> out;
  out.reserve(size_t{bitmap.width} * bitmap.height);
  out.insert(out.end(), kPngSignature, kPngSignature + 8);
  std::vector<uint8_t> header;
  put_u32(header, bitmap.width);
  put_u32(header, bitmap.height);
  const uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, filter method 0, no interlace
  header.insert(header.end(), rest, rest + 5);
  put_chunk(out, "IHDR", header.data(), static_cast<uint32_t>(header.size()));

  uLong adler = adler32(0, nullptr, 0);
  for (const Band& band : bands) {
    if (!band.error.empty()) return fail(Error(band.error));
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rows) * (size_t{bitmap.width} * 4 + 1));
  }
  for (Band& band : bands) {
    uLong crc = band.idat_crc;
    if (band.last) {
      const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                  static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
      band.deflated.insert(band.deflated.end(), trailer, trailer + 4);
      crc = crc32(crc, trailer, 4);
    }
    if (band.deflated.size() > 0x7fffffffu) return fail(Error("the picture is too large for a PNG chunk"));
    put_u32(out, static_cast<uint32_t>(band.deflated.size()));
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    out.insert(out.end(), band.deflated.begin(), band.deflated.end());
    put_u32(out, static_cast<uint32_t>(crc));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

// libpng's defaults: zlib level 6 and a filter chosen per row.
Result<std::vector<uint8_t>> default_png(const RgbaBitmap& bitmap) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), 0, nullptr)) {
    Error error(std::string("libpng could not write the picture: ") + image.message);
    png_image_free(&image);
    return fail(std::move(error));
  }
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> png_file_bytes(const RgbaBitmap& bitmap, PngCompression compression) {
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > PNG_UINT_31_MAX || bitmap.height > PNG_UINT_31_MAX) {
    return fail(empty_picture_error());
  }
  return compression == PngCompression::Fast ? fast_png(bitmap) : default_png(bitmap);
}

Result<std::vector<uint8_t>> jpeg_file_bytes(const RgbaBitmap& bitmap, uint8_t quality) {
  if (bitmap.width == 0 || bitmap.height == 0) return fail(empty_picture_error());
  if (bitmap.width > INT_MAX / 4 || bitmap.height > INT_MAX) return fail(Error("the picture is too large for JPEG"));
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return fail(Error(std::string("TurboJPEG could not start: ") + tjGetErrorStr2(nullptr)));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // RGBX: the alpha byte is skipped, never blended. No flags: baseline with
  // the standard Huffman tables.
  if (tjCompress2(handle.get(), bitmap.pixels.data(), static_cast<int>(bitmap.width), 0,
                  static_cast<int>(bitmap.height), TJPF_RGBX, &buffer, &size, TJSAMP_444, quality, 0) != 0) {
    Error error(std::string("TurboJPEG could not encode the picture: ") + tjGetErrorStr2(handle.get()));
    tjFree(buffer);
    return fail(std::move(error));
  }
  std::vector<uint8_t> out(buffer, buffer + size);
  tjFree(buffer);
  return out;
}

}  // namespace vexlo
