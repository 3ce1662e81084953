// Image encoders of the Linux build: the band-parallel zlib PNG writer for
// both PNG settings, TurboJPEG for JPEG.
#include <turbojpeg.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/image_codec.h"
#include "platform/x11/png_writer_x11.h"

namespace vexlo {
namespace {

Error empty_picture_error() { return Error("cannot encode a picture without pixels"); }

}  // namespace

Result<std::vector<uint8_t>> png_file_bytes(const RgbaBitmap& bitmap, PngCompression compression) {
  if (bitmap.width == 0 || bitmap.height == 0) return fail(empty_picture_error());
  return x11::write_png(bitmap, compression);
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
