/*
 * Decodes an image in memory to RGBA with libpng or TurboJPEG, chosen by the first bytes: the
 * 8-byte PNG signature or the JPEG start marker FF D8. Both paths return width*height*4 bytes with
 * rows packed without padding, and report a failure with the library's own message.
 * jpeg_options_honoured is true here.
 */
#include <png.h>
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "support/decode.h"

namespace vexlo::test {
namespace {

Result<RgbaBitmap> decode_png(std::span<const uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This call reads only the header. Setting the format to RGBA afterwards makes libpng convert
  // palette or grey images on the finish call, and PNG_IMAGE_SIZE uses that format.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail(Error(std::string("libpng: ") + image.message));
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaBitmap out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  // Row stride 0 means packed rows. A failed finish needs png_image_free, while a successful one
  // releases libpng's state itself.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    Error error(std::string("libpng: ") + image.message);
    png_image_free(&image);
    return fail(std::move(error));
  }
  return out;
}

Result<RgbaBitmap> decode_jpeg(std::span<const uint8_t> bytes) {
  // tjDestroy runs on the handle when the function returns, on every path.
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (!handle || tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                                     &colourspace) != 0) {
    // When tjInitDecompress fails the handle is null, and tjGetErrorStr2(null) gives the global
    // error message.
    return fail(Error(std::string("TurboJPEG: ") + tjGetErrorStr2(handle.get())));
  }
  RgbaBitmap out{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                 std::vector<uint8_t>(size_t(width) * height * 4)};
  // Pitch 0 means width*4 for TJPF_RGBA. TJFLAG_ACCURATEDCT chooses the exact inverse DCT over the
  // fast one.
  if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), out.pixels.data(), width, 0, height, TJPF_RGBA,
                    TJFLAG_ACCURATEDCT) != 0) {
    return fail(Error(std::string("TurboJPEG: ") + tjGetErrorStr2(handle.get())));
  }
  return out;
}

}  // namespace

Result<RgbaBitmap> decode_image(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) return decode_png(bytes);
  if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8) return decode_jpeg(bytes);
  return fail(Error("neither PNG nor JPEG"));
}

bool jpeg_options_honoured() { return true; }

}  // namespace vexlo::test
