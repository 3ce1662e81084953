// The application's icon: the 32 x 32 picture that icons/make_icon.pl draws
// for every build, carried in the program as PNG bytes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

constexpr unsigned char kIconPng[] = {
#include "app_icon_png.inc"
};

}  // namespace

// Decodes the embedded PNG through a memory stream and returns nullopt if decoding fails.
std::optional<RgbaBitmap> app_icon() {
  GInputStream* stream = g_memory_input_stream_new_from_data(kIconPng, sizeof kIconPng, nullptr);
  GdkPixbuf* decoded = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!decoded) return std::nullopt;
  // The result has four bytes per pixel whether or not the PNG had alpha; FALSE keeps the colours
  // unchanged.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(decoded);
  if (!pixbuf) return std::nullopt;
  const uint32_t width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  const uint32_t height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  RgbaBitmap icon{width, height, {}};
  // For example, 32 x 32 pixels need 4096 bytes.
  icon.pixels.reserve(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // Copies only width * 4 bytes from each row, so the padding at the end of each rowstride is
    // dropped and the rows come out packed.
    icon.pixels.insert(icon.pixels.end(), rows + size_t(y) * stride, rows + size_t(y) * stride + size_t{width} * 4);
  }
  g_object_unref(pixbuf);
  return icon;
}

}  // namespace vexlo::gtk
