// Pictures on the Windows clipboard: both formats read back with the same
// pixels, alpha included.
#include "shell/win/clipboard_win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "shell/win/main_window_win.h"
#include "support/decode.h"

namespace vexlo {
namespace {

// Every pixel different, with several alpha values.
RgbaBitmap test_picture(uint32_t width, uint32_t height) {
  // Pixels are row-major with 4 bytes each, in R, G, B, A order, so pixel (x, y) starts at byte (y
  // * width + x) * 4.
  RgbaBitmap picture{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.pixels.data() + (size_t{y} * width + x) * 4;
      // Example for x = 2, y = 1: red 79, green 70, blue 51, alpha 215. Row 0 is fully opaque, and
      // the widths used here keep 255 - x * 20 above zero.
      p[0] = static_cast<uint8_t>(x * 37 + 5);
      p[1] = static_cast<uint8_t>(y * 61 + 9);
      p[2] = static_cast<uint8_t>((x + y) * 17);
      p[3] = static_cast<uint8_t>(y == 0 ? 255 : 255 - x * 20);
    }
  }
  return picture;
}

class ClipboardReader {
 public:
  // The clipboard stays open for this reader's lifetime. The destructor closes it only if opening
  // succeeded, since a failed OpenClipboard leaves nothing to close.
  explicit ClipboardReader(HWND owner) { opened_ = OpenClipboard(owner) != FALSE; }
  ~ClipboardReader() {
    if (opened_) CloseClipboard();
  }
  bool opened() const { return opened_; }
  // Copies the whole global block for the format; the result is empty when that format is not on
  // the clipboard. GlobalSize can report more than the writer put in, so callers check lengths
  // themselves.
  std::vector<uint8_t> bytes(UINT format) const {
    HANDLE data = GetClipboardData(format);
    if (!data) return {};
    const void* locked = GlobalLock(data);
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(locked),
                              static_cast<const uint8_t*>(locked) + GlobalSize(data));
    GlobalUnlock(data);
    return copy;
  }

 private:
  bool opened_ = false;
};

// A CF_DIBV5 block (32-bit, bit fields) as RGBA, rows top-down.
std::optional<RgbaBitmap> from_dibv5(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < sizeof(BITMAPV5HEADER)) return std::nullopt;
  BITMAPV5HEADER header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // Only 32-bit pixels with explicit bit masks are accepted; any other layout gives nullopt.
  if (header.bV5BitCount != 32 || header.bV5Compression != BI_BITFIELDS) return std::nullopt;
  const uint32_t width = static_cast<uint32_t>(header.bV5Width);
  // A positive height means rows are stored bottom-up and a negative one means top-down; either
  // way, height is taken as the magnitude.
  const bool bottom_up = header.bV5Height > 0;
  const uint32_t height = static_cast<uint32_t>(bottom_up ? header.bV5Height : -header.bV5Height);
  const size_t stride = size_t{width} * 4;
  // Pixel data is read directly after bV5Size bytes of header, one 4-byte value per pixel, and
  // must fit entirely.
  if (bytes.size() < header.bV5Size + stride * height) return std::nullopt;
  // Shifts the masked bits down to the mask's lowest set bit. For example, mask 0x0000FF00 gives
  // shift 8, so value 0x12345678 yields 0x56. A zero mask yields 0.
  auto channel = [](uint32_t value, uint32_t mask) {
    if (!mask) return uint8_t{0};
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<uint8_t>((value & mask) >> shift);
  };
  RgbaBitmap picture{width, height, std::vector<uint8_t>(stride * height)};
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* in = bytes.data() + header.bV5Size + size_t{row} * stride;
    // Bottom-up data is flipped: with height 5, stored row 0 becomes picture row 4.
    const uint32_t y = bottom_up ? height - 1 - row : row;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t value;
      // memcpy reads the possibly unaligned 4 bytes as one little-endian value before the masks
      // are applied.
      std::memcpy(&value, in + x * 4, 4);
      uint8_t* out = picture.pixels.data() + (size_t{y} * width + x) * 4;
      out[0] = channel(value, header.bV5RedMask);
      out[1] = channel(value, header.bV5GreenMask);
      out[2] = channel(value, header.bV5BlueMask);
      out[3] = channel(value, header.bV5AlphaMask);
    }
  }
  return picture;
}

struct ClipboardFixture : ::testing::Test {
  void SetUp() override {
    // A real window is created so the writer and reader have an owner handle to open the clipboard
    // with.
    auto made = MainWindow::create(L"vexlo.test.clipboard");
    ASSERT_TRUE(made.ok());
    window = std::move(*made);
  }
  void TearDown() override {
    // The clipboard is emptied so the next test starts without this one's picture; this is skipped
    // if it cannot be opened.
    if (OpenClipboard(window->hwnd())) {
      EmptyClipboard();
      CloseClipboard();
    }
    window.reset();
  }
  std::unique_ptr<MainWindow> window;
};

TEST_F(ClipboardFixture, APictureIsReadBackWithTheSamePixelsInBothFormats) {
  WinClipboard clipboard(window->hwnd());
  const RgbaBitmap picture = test_picture(7, 5);
  auto written = clipboard.set_image(picture);
  ASSERT_TRUE(written.ok()) << written.error().joined();

  ClipboardReader reader(window->hwnd());
  ASSERT_TRUE(reader.opened());
  // The window handed to WinClipboard is the one recorded as owner.
  EXPECT_EQ(GetClipboardOwner(), window->hwnd());

  // The DIBV5 block must give back every pixel exactly, alpha included, after the row flip and
  // mask decoding above.
  auto dib = from_dibv5(reader.bytes(CF_DIBV5));
  ASSERT_TRUE(dib.has_value());
  EXPECT_EQ(*dib, picture);

  // Registering the format by its name returns the same id the writer got, so the PNG block can be
  // looked up.
  const UINT png_format = RegisterClipboardFormatW(L"PNG");
  const std::vector<uint8_t> png = reader.bytes(png_format);
  ASSERT_GE(png.size(), 8u);
  // The block must begin with the 8-byte PNG signature before it is decoded and compared.
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  auto decoded = test::decode_image(png);
  ASSERT_TRUE(decoded.ok()) << decoded.error().joined();
  EXPECT_EQ(*decoded, picture);
}

TEST_F(ClipboardFixture, TheWriterIsKeptAndWritesAgain) {
  WinClipboard clipboard(window->hwnd());
  // One WinClipboard object is used twice; the second picture must replace the first.
  ASSERT_TRUE(clipboard.set_image(test_picture(3, 3)).ok());
  const RgbaBitmap second = test_picture(2, 4);
  ASSERT_TRUE(clipboard.set_image(second).ok());
  ClipboardReader reader(window->hwnd());
  ASSERT_TRUE(reader.opened());
  EXPECT_EQ(from_dibv5(reader.bytes(CF_DIBV5)), second);
}

TEST_F(ClipboardFixture, AnEmptyPictureIsRefusedAndTheClipboardKept) {
  WinClipboard clipboard(window->hwnd());
  const RgbaBitmap kept = test_picture(2, 2);
  ASSERT_TRUE(clipboard.set_image(kept).ok());
  // A default RgbaBitmap has no pixels; the refusal must leave the earlier picture on the
  // clipboard.
  auto refused = clipboard.set_image(RgbaBitmap{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "an empty picture cannot be copied");
  ClipboardReader reader(window->hwnd());
  EXPECT_EQ(from_dibv5(reader.bytes(CF_DIBV5)), kept);
}

TEST_F(ClipboardFixture, AWriterMadeForTheMainWindowWorksFromAnotherThread) {
  // Deliveries run on capture threads; the owner window is the main thread's.
  WinClipboard clipboard(window->hwnd());
  const RgbaBitmap picture = test_picture(4, 3);
  bool written = false;
  // written is read only after join, so the main thread sees the capture thread's result without a
  // race.
  std::thread capture([&] { written = clipboard.set_image(picture).ok(); });
  capture.join();
  ASSERT_TRUE(written);
  ClipboardReader reader(window->hwnd());
  ASSERT_TRUE(reader.opened());
  EXPECT_EQ(from_dibv5(reader.bytes(CF_DIBV5)), picture);
}

}  // namespace
}  // namespace vexlo
