// The application's icon, drawn rather than shipped: the settings page's
// header mark (a dark rounded square holding a dashed accent frame and a
// half-opaque accent square) at 32 x 32.
#include <cairo.h>
#include <glib.h>

#include <algorithm>

#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

void rounded_square(cairo_t* cr, double x, double y, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + size - radius, y + radius, radius, -G_PI_2, 0);
  cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, G_PI_2);
  cairo_arc(cr, x + radius, y + size - radius, radius, G_PI_2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI_2);
  cairo_close_path(cr);
}

}  // namespace

RgbaBitmap draw_app_icon() {
  constexpr int kSize = 32;
  constexpr double kScale = kSize / 38.0;  // the mark is 38 px on the page
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);

  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 38, 38);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0x1d / 255.0, 0x2a / 255.0, 0x3a / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0x0c / 255.0, 0x11 / 255.0, 0x18 / 255.0);
  rounded_square(cr, 0, 0, 38, 9);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  const double accent[3] = {0x4e / 255.0, 0xa1 / 255.0, 1.0};
  const double dashes[] = {4, 3};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgb(cr, accent[0], accent[1], accent[2]);
  cairo_rectangle(cr, 9 + 1, 9 + 1, 38 - 18 - 2, 38 - 18 - 2);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, accent[0], accent[1], accent[2], 0.5);
  cairo_rectangle(cr, 15, 15, 38 - 30, 38 - 30);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  // Cairo keeps premultiplied native-endian ARGB; the icon is plain RGBA.
  RgbaBitmap icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const uint32_t argb = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      const uint8_t a = argb >> 24;
      uint8_t* out = &icon.pixels[(y * kSize + x) * 4];
      for (int channel = 0; channel < 3; ++channel) {
        const uint32_t value = (argb >> (16 - 8 * channel)) & 0xFF;
        out[channel] = a ? static_cast<uint8_t>(std::min<uint32_t>(255, (value * 255 + a / 2) / a)) : 0;
      }
      out[3] = a;
    }
  }
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace vexlo::gtk
