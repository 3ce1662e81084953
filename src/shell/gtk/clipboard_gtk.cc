// The image clipboard: GTK's CLIPBOARD selection holding a pixbuf, which
// GTK offers as image/png and the other picture types its pixbuf savers
// write. The selection is served from the main loop for as long as this
// program owns it.
#include <gtk/gtk.h>

#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

class ClipboardGtk final : public ClipboardWriter {
 public:
  explicit ClipboardGtk(GtkShell& shell) : shell_(shell) {}

  Result<void> set_image(const RgbaBitmap& image) override {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4) {
      return fail(Error("the picture is empty"));
    }
    // The pixbuf gets its own copy: the caller's picture is only lent.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                       static_cast<int>(image.height));
    if (!pixbuf) return fail(Error("not enough memory for the clipboard picture"));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
    for (uint32_t y = 0; y < image.height; ++y) {
      std::copy_n(image.pixels.data() + size_t{y} * image.width * 4, size_t{image.width} * 4, rows + size_t(y) * stride);
    }
    bool owned = false;
    auto handed = shell_.run_on_main([&] {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_image(clipboard, pixbuf);
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      owned = true;
    });
    g_object_unref(pixbuf);
    if (!handed.ok()) return handed;
    if (!owned) return fail(Error("the clipboard could not be taken"));
    return {};
  }

 private:
  GtkShell& shell_;
};

}  // namespace

Result<std::unique_ptr<ClipboardWriter>> GtkShell::make_clipboard() {
  return std::unique_ptr<ClipboardWriter>(std::make_unique<ClipboardGtk>(*this));
}

}  // namespace vexlo::gtk
