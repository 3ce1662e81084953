/*
 * Reads rectangles of X drawables into caller buffers of 4-byte opaque RGBA or BGRA pixels. read
 * allocates an RgbaBitmap and calls read_into. read_into first tries MIT-SHM through read_shared
 * and its reused SharedImageMemory segment, and uses XGetImage only once a segment has been
 * refused. Both paths fill in missing colour masks from the screen's visual, then call
 * convert_ximage. That takes a word-wise path, split over row bands, for native 32-bit BGRX, and
 * otherwise a per-pixel XGetPixel path that needs all three masks. read_into_frame lets the server
 * write into a pooled frame's segment and leaves conversion to the caller.
 */
#include "platform/x11/x_image_x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "image_ops.h"
#include "parallel.h"
#include "platform/x11/x11_connection.h"

namespace vexlo {
namespace {

// A channel of a TrueColor pixel scaled to 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no field to scale, so the channel reads as 0.
  if (mask == 0) return 0;
  // Shifts the field down and rescales it to 0..255 with rounding: for the mask 0xf800, shift is
  // 11, bits 5 and top 31, so a field of 31 gives (31*255+15)/31 = 255 and a field of 16 gives
  // 4095/31 = 132.
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long top = (1ul << bits) - 1;
  return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

// The image of a pixmap comes back without a visual, so without colour
// masks; the reader's drawables have the screen's depth, so the screen's
// visual tells the layout.
void give_screen_layout(Display* display, XImage& image) {
  // Masks the image already carries are kept; only an image with all three at zero takes the
  // screen's.
  if (image.red_mask || image.green_mask || image.blue_mask) return;
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  image.red_mask = visual->red_mask;
  image.green_mask = visual->green_mask;
  image.blue_mask = visual->blue_mask;
}

// Native 32-bit words 0x..RRGGBB: word operations only, which the
// compiler turns into vector code.
void convert_bgrx_rows(const XImage& image, uint32_t first, uint32_t rows, const PixelTarget& target) {
  const uint32_t width = static_cast<uint32_t>(image.width);
  for (uint32_t row = first; row < first + rows; ++row) {
    // Source rows are bytes_per_line apart, which may be more than width * 4; the target has its
    // own stride.
    const auto* in = reinterpret_cast<const uint8_t*>(image.data) + size_t{row} * image.bytes_per_line;
    uint8_t* to = target.pixels + size_t{row} * target.stride;
    if (target.order == PixelOrder::Bgra) {
      // In memory B, G, R, X already: only alpha changes.
      for (uint32_t col = 0; col < width; ++col) {
        uint32_t word;
        std::memcpy(&word, in + size_t{col} * 4, 4);
        // For a native load, the top byte is the padding byte X, so this sets alpha to 255 without
        // touching B, G and R.
        word |= 0xff000000u;
        std::memcpy(to + size_t{col} * 4, &word, 4);
      }
    } else {
      for (uint32_t col = 0; col < width; ++col) {
        uint32_t word;
        std::memcpy(&word, in + size_t{col} * 4, 4);
        // Swaps the red and blue bytes and sets alpha: the word 0xXX112233 (R 0x11, G 0x22, B
        // 0x33) becomes 0xff332211. On a little-endian machine that is stored as 11 22 33 ff, that
        // is R, G, B, A.
        word = ((word >> 16) & 0xffu) | (word & 0xff00u) | ((word & 0xffu) << 16) | 0xff000000u;
        std::memcpy(to + size_t{col} * 4, &word, 4);
      }
    }
  }
}

void convert_any_rows(XImage& image, const PixelTarget& target) {
  const bool bgra = target.order == PixelOrder::Bgra;
  for (int row = 0; row < image.height; ++row) {
    uint8_t* to = target.pixels + size_t(row) * target.stride;
    for (int col = 0; col < image.width; ++col) {
      // XGetPixel decodes the pixel whatever the image's bits per pixel and byte order.
      const unsigned long pixel = XGetPixel(&image, col, row);
      const uint8_t red = channel(pixel, image.red_mask), blue = channel(pixel, image.blue_mask);
      to[col * 4 + 0] = bgra ? blue : red;
      to[col * 4 + 1] = channel(pixel, image.green_mask);
      to[col * 4 + 2] = bgra ? red : blue;
      to[col * 4 + 3] = 255;
    }
  }
}

}  // namespace

namespace {

// Native 32-bit words 0x..RRGGBB.
bool is_bgrx(const XImage& image) {
  // The byte order must match the host's, so that a memcpy'd uint32_t has red in bits 16 to 23 as
  // the masks say.
  return image.bits_per_pixel == 32 && image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
         image.blue_mask == 0xff &&
         image.byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
}

}  // namespace

Result<void> convert_ximage(XImage& image, const PixelTarget& target) {
  const uint32_t width = static_cast<uint32_t>(image.width), height = static_cast<uint32_t>(image.height);
  if (is_bgrx(image)) {
    // A big picture is several times the caches: threads share the memory
    // traffic.
    in_row_bands(height, width, [&](uint32_t first, uint32_t last) {
      // The callback receives the half-open row range [first, last) and converts only those rows
      // of the target.
      convert_bgrx_rows(image, first, last - first, target);
    });
    return {};
  }
  // A zero mask means the pixel is not split into colour fields, and channel would give 0 for that
  // colour, so this fails instead.
  if (image.red_mask == 0 || image.green_mask == 0 || image.blue_mask == 0) {
    return fail(Error("the screen's pixel format is not true colour"));
  }
  convert_any_rows(image, target);
  return {};
}

Result<RgbaBitmap> rgba_from_ximage(XImage& image) {
  const uint32_t width = static_cast<uint32_t>(image.width), height = static_cast<uint32_t>(image.height);
  // The target is tightly packed: the stride is width * 4 bytes, RGBA order.
  RgbaBitmap out{width, height, allocate_pixels(size_t{width} * height * 4)};
  auto converted = convert_ximage(image, PixelTarget{out.pixels.data(), size_t{width} * 4, PixelOrder::Rgba});
  if (!converted) return fail(std::move(converted).error());
  return out;
}

bool attach_shared_segment(Display* display, size_t bytes, XShmSegmentInfo& segment) {
  XShmSegmentInfo info{};
  // IPC_PRIVATE makes a fresh segment on every call; mode 0600 limits access to this user.
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  // shmat reports failure as (void*)-1, not null. The id is removed here so the unattached segment
  // does not stay behind.
  if (info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    return false;
  }
  info.readOnly = False;
  bool attached;
  {
    x11::ErrorTrap trap(display);
    // trap.failed() is what tells whether the server accepted the attach request.
    attached = XShmAttach(display, &info) && !trap.failed();
  }
  // The segment goes away by itself once both sides have detached.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(info.shmaddr);
    return false;
  }
  // The caller's segment is written only on success and keeps its old value on failure.
  segment = info;
  return true;
}

void detach_shared_segment(Display* display, XShmSegmentInfo& segment) {
  // A server that went away has let go of the segment already.
  if (!x11::display_lost(display)) {
    XShmDetach(display, &segment);
    // XSync makes the server finish the detach before shmdt below unmaps this side.
    XSync(display, False);
  }
  shmdt(segment.shmaddr);
  // Zeroing leaves shmaddr null, so data() on a released segment gives null.
  segment = {};
}

void SharedImageMemory::release() {
  // bytes_ == 0 means nothing is attached, so a second release does nothing.
  if (bytes_ == 0) return;
  detach_shared_segment(display_, segment_);
  bytes_ = 0;
}

bool SharedImageMemory::ensure(size_t bytes) {
  // The segment never shrinks: asking for 8 MB while 32 MB is held keeps the 32 MB. To grow, the
  // old segment is dropped first, so a failed attach leaves nothing held and bytes_ at 0.
  if (bytes_ >= bytes) return true;
  release();
  if (!attach_shared_segment(display_, bytes, segment_)) return false;
  bytes_ = bytes;
  return true;
}

XImageReader::XImageReader(Display* display) : display_(display), memory_(display) {
  x11::install_x_error_handler();
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // Shared reads are never tried without a display or without the MIT-SHM extension.
  try_shared_ = display_ && XShmQueryVersion(display_, &major, &minor, &pixmaps);
}

XImageReader::~XImageReader() = default;

Result<void> XImageReader::read_shared(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                       const PixelTarget& target) {
  const int screen = DefaultScreen(display_);
  // The image keeps a pointer to memory_'s segment info. When ensure below replaces the segment in
  // place, the image therefore sees the new one.
  XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                  ZPixmap, nullptr, &memory_.segment(), width, height);
  if (!image) return fail(Error("XShmCreateImage failed"));
  // The size follows the row length the image layout chose: 1920 pixels at 32 bits per pixel give
  // 7680 bytes per line, and times 1080 rows that is 8,294,400 bytes.
  const size_t bytes = size_t{static_cast<uint32_t>(image->bytes_per_line)} * height;
  if (!memory_.ensure(bytes)) {
    XDestroyImage(image);
    // Turning this off makes read_into use XGetImage for this read and for every later one.
    try_shared_ = false;
    return fail(Error("the X server would not share memory"));
  }
  image->data = memory_.data();
  bool got;
  {
    // XShmGetImage waits for its reply, so an error has arrived by then.
    x11::ErrorTrap trap(display_);
    got = XShmGetImage(display_, drawable, image, x, y, AllPlanes) && trap.first_error() == 0;
  }
  if (got) give_screen_layout(display_, *image);
  Result<void> result = got ? convert_ximage(*image, target) : fail(Error("XShmGetImage failed"));
  image->data = nullptr;  // the segment is ours, not the image's
  XDestroyImage(image);
  return result;
}

Result<bool> XImageReader::read_into_frame(Drawable drawable, int32_t x, int32_t y, x11::ShmFrame& frame) {
  if (!display_) return fail(x11::no_display_error());
  const int screen = DefaultScreen(display_);
  XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                  ZPixmap, nullptr, &frame.segment, frame.width, frame.height);
  if (!image) return fail(Error("XShmCreateImage failed"));
  // The frame is used only if the image is packed 32-bit rows of exactly width * 4 bytes that fit
  // its capacity: 1920x1080 needs 8,294,400 bytes.
  const bool fits = image->bits_per_pixel == 32 && size_t(image->bytes_per_line) == size_t{frame.width} * 4 &&
                    size_t{frame.width} * frame.height * 4 <= frame.capacity;
  bool got = false;
  if (fits) {
    image->data = frame.segment.shmaddr;
    // XShmGetImage waits for its reply, so an error has arrived by then.
    x11::ErrorTrap trap(display_);
    got = XShmGetImage(display_, drawable, image, x, y, AllPlanes) && trap.first_error() == 0;
  }
  if (got) give_screen_layout(display_, *image);
  const bool bgrx = got && is_bgrx(*image);
  image->data = nullptr;  // the segment is the frame's, not the image's
  XDestroyImage(image);
  // A frame that does not fit is not an error: nothing was read, and false sends the caller to
  // read_into.
  if (!fits) return false;
  if (!got) return fail(Error("XShmGetImage failed"));
  return bgrx;
}

Result<void> XImageReader::read_into(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                     const PixelTarget& target) {
  if (!display_) return fail(x11::no_display_error());
  if (width == 0 || height == 0) return {};
  if (try_shared_) {
    auto shared = read_shared(drawable, x, y, width, height, target);
    // read_shared turns try_shared_ off only when the segment is refused. Any other result is
    // returned as it is, while a refusal falls through to XGetImage below.
    if (shared || try_shared_) return shared;  // only a refused segment falls back
  }
  // The trap stays alive across XGetImage so that its error code can go into the failure message.
  x11::ErrorTrap trap(display_);
  XImage* image = XGetImage(display_, drawable, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) {
    return fail(Error("XGetImage failed (X error " + std::to_string(trap.first_error()) + ")"));
  }
  give_screen_layout(display_, *image);
  auto result = convert_ximage(*image, target);
  XDestroyImage(image);
  return result;
}

Result<RgbaBitmap> XImageReader::read(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  if (!display_) return fail(x11::no_display_error());
  // A zero side gives an empty bitmap without any request to the server.
  if (width == 0 || height == 0) return RgbaBitmap{width, height, {}};
  RgbaBitmap out{width, height, allocate_pixels(size_t{width} * height * 4)};
  auto read = read_into(drawable, x, y, width, height, PixelTarget{out.pixels.data(), size_t{width} * 4, PixelOrder::Rgba});
  if (!read) return fail(std::move(read).error());
  return out;
}

}  // namespace vexlo
