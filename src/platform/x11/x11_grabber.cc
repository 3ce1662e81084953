// The screen grabber of the X11 desktop: RandR monitors of the root window,
// their pictures read from the root with MIT-SHM (XGetImage without it).
#include "platform/screen_grabber.h"

#include <algorithm>

#include "platform/x11/x_image_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vexlo {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A RandR monitor as it was when the list was taken.
class X11Monitor final : public GrabberMonitor {
 public:
  X11Monitor(Display* display, XImageReader* reader, std::string name, int32_t x, int32_t y, uint32_t width,
             uint32_t height, bool primary)
      : display_(display), reader_(reader), name_(std::move(name)), x_(x), y_(y), width_(width), height_(height),
        primary_(primary) {}
  Result<std::string> name() const override { return name_; }
  Result<int32_t> x() const override { return x_; }
  Result<int32_t> y() const override { return y_; }
  Result<uint32_t> width() const override { return width_; }
  Result<uint32_t> height() const override { return height_; }
  Result<bool> is_primary() const override { return primary_; }
  // The part of the monitor that lies on the root window (all of it, unless
  // the screen shrank since the list was taken).
  Result<RgbaBitmap> capture_image() const override {
    Window root = DefaultRootWindow(display_), parent;
    int root_x, root_y;
    unsigned int root_width, root_height, border, depth;
    if (!XGetGeometry(display_, root, &parent, &root_x, &root_y, &root_width, &root_height, &border, &depth)) {
      return fail(Error("could not read the size of the X screen"));
    }
    const int64_t left = std::max<int64_t>(x_, 0), top = std::max<int64_t>(y_, 0);
    const int64_t right = std::min<int64_t>(int64_t{x_} + width_, root_width);
    const int64_t bottom = std::min<int64_t>(int64_t{y_} + height_, root_height);
    if (right <= left || bottom <= top) return fail(Error("the monitor lies outside the X screen"));
    auto image = reader_->read(root, static_cast<int32_t>(left), static_cast<int32_t>(top),
                               static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top));
    if (!image) return fail(std::move(image).error().context("could not capture monitor " + name_));
    return image;
  }

 private:
  // Both owned by the grabber, which outlives its monitors' use.
  Display* display_;
  XImageReader* reader_;
  std::string name_;
  int32_t x_, y_;
  uint32_t width_, height_;
  bool primary_;
};

class X11Grabber final : public ScreenGrabber {
 public:
  X11Grabber() : display_(XOpenDisplay(nullptr)), reader_(display_.get()) {}

  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    if (!display_) return fail(no_display());
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display_.get(), DefaultRootWindow(display_.get()), True, &count);
    if (!infos && count != 0) return fail(Error("the X server did not list its monitors"));
    std::vector<std::unique_ptr<GrabberMonitor>> monitors;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = infos[i];
      std::string name;
      if (char* atom_name = m.name ? XGetAtomName(display_.get(), m.name) : nullptr) {
        name = atom_name;
        XFree(atom_name);
      }
      monitors.push_back(std::make_unique<X11Monitor>(display_.get(), &reader_, std::move(name), m.x, m.y,
                                                      static_cast<uint32_t>(m.width),
                                                      static_cast<uint32_t>(m.height), m.primary != 0));
    }
    if (infos) XRRFreeMonitors(infos);
    return monitors;
  }

  Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t x, int32_t y) override {
    auto all = all_monitors();
    if (!all) return fail(std::move(all).error());
    for (auto& monitor : *all) {
      const int64_t left = *monitor->x(), top = *monitor->y();
      if (x >= left && y >= top && x < left + int64_t{*monitor->width()} && y < top + int64_t{*monitor->height()}) {
        return std::move(monitor);
      }
    }
    return fail(Error("no monitor contains the point " + std::to_string(x) + "," + std::to_string(y)));
  }

 private:
  static Error no_display() { return Error("could not open the X display"); }
  DisplayPtr display_;
  XImageReader reader_;  // after display_: closed first
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<X11Grabber>(); }

}  // namespace vexlo
