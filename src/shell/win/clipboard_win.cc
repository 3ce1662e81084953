#include "shell/win/clipboard_win.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/image_codec.h"
#include "platform/win/win_error.h"

namespace vexlo {
namespace {

// Another program may hold the clipboard for a moment (clipboard managers
// read every change); a few short tries get past that.
constexpr int kOpenTries = 10;
constexpr auto kOpenPause = std::chrono::milliseconds(25);

struct GlobalMemory {
  HGLOBAL handle = nullptr;
  ~GlobalMemory() {
    if (handle) GlobalFree(handle);
  }
  HGLOBAL release() { return std::exchange(handle, nullptr); }
};

Result<HGLOBAL> global_copy(const void* bytes, size_t size) {
  GlobalMemory memory;
  memory.handle = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory.handle) return fail(last_error("GlobalAlloc"));
  void* target = GlobalLock(memory.handle);
  if (!target) return fail(last_error("GlobalLock"));
  std::memcpy(target, bytes, size);
  GlobalUnlock(memory.handle);
  return memory.release();
}

// A bottom-up 32-bit DIB with a V5 header: the layout every reader of
// CF_DIBV5 understands (top-down ones are read upside down by some).
std::vector<uint8_t> dibv5_bytes(const RgbaBitmap& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5SizeImage = image.width * image.height * 4;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  header.bV5CSType = 0x73524742;  // LCS_sRGB ('sRGB')
  header.bV5Intent = LCS_GM_IMAGES;
  std::vector<uint8_t> bytes(sizeof header + header.bV5SizeImage);
  std::memcpy(bytes.data(), &header, sizeof header);
  uint8_t* pixels = bytes.data() + sizeof header;
  const size_t stride = size_t{image.width} * 4;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = image.pixels.data() + size_t{y} * stride;
    uint8_t* out = pixels + size_t{image.height - 1 - y} * stride;
    for (uint32_t x = 0; x < image.width; ++x) {
      out[4 * x + 0] = in[4 * x + 2];
      out[4 * x + 1] = in[4 * x + 1];
      out[4 * x + 2] = in[4 * x + 0];
      out[4 * x + 3] = in[4 * x + 3];
    }
  }
  return bytes;
}

}  // namespace

Result<void> WinClipboard::set_image(const RgbaBitmap& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4) {
    return fail(Error("an empty picture cannot be copied"));
  }
  const UINT png_format = RegisterClipboardFormatW(kPngClipboardFormat);
  if (!png_format)
    return fail(Error("could not register the PNG clipboard format: " + system_error_text(GetLastError())));
  auto png = png_file_bytes(image, PngCompression::Fast);
  if (!png) return fail(Error("could not encode the picture as PNG: " + png.error().joined()));
  const std::vector<uint8_t> dib = dibv5_bytes(image);
  auto dib_memory = global_copy(dib.data(), dib.size());
  if (!dib_memory) return fail(Error("could not copy the picture: " + dib_memory.error().joined()));
  GlobalMemory dib_owned{*dib_memory};
  auto png_memory = global_copy(png->data(), png->size());
  if (!png_memory) return fail(Error("could not copy the picture: " + png_memory.error().joined()));
  GlobalMemory png_owned{*png_memory};

  bool opened = false;
  DWORD open_error = 0;
  for (int attempt = 0; attempt < kOpenTries && !opened; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kOpenPause);
    opened = OpenClipboard(owner_) != FALSE;
    if (!opened) open_error = GetLastError();
  }
  if (!opened) return fail(Error("could not open the clipboard: " + system_error_text(open_error)));
  Result<void> outcome;
  if (!EmptyClipboard()) {
    outcome = fail(Error("could not empty the clipboard: " + system_error_text(GetLastError())));
  } else if (!SetClipboardData(CF_DIBV5, dib_owned.handle)) {
    outcome = fail(Error("could not put the picture on the clipboard: " + system_error_text(GetLastError())));
  } else {
    dib_owned.release();  // the system owns it now
    // The picture is on the clipboard already; the PNG form is an extra for
    // the programs that prefer it, so its refusal is not a failed copy.
    if (SetClipboardData(png_format, png_owned.handle)) png_owned.release();
  }
  CloseClipboard();
  return outcome;
}

}  // namespace vexlo
