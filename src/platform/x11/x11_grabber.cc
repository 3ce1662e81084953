// The screen grabber of the X11 desktop: RandR monitors of the root window.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/screen_grabber.h"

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
  X11Monitor(Display* display, std::string name, int32_t x, int32_t y, uint32_t width, uint32_t height, bool primary)
      : display_(display), name_(std::move(name)), x_(x), y_(y), width_(width), height_(height), primary_(primary) {}
  Result<std::string> name() const override { return name_; }
  Result<int32_t> x() const override { return x_; }
  Result<int32_t> y() const override { return y_; }
  Result<uint32_t> width() const override { return width_; }
  Result<uint32_t> height() const override { return height_; }
  Result<bool> is_primary() const override { return primary_; }
  Result<RgbaBitmap> capture_image() const override {
    (void)display_;
    return fail(Error("capturing a monitor is not available in this build"));
  }

 private:
  Display* display_;  // owned by the grabber, which outlives its monitors' use
  std::string name_;
  int32_t x_, y_;
  uint32_t width_, height_;
  bool primary_;
};

class X11Grabber final : public ScreenGrabber {
 public:
  X11Grabber() : display_(XOpenDisplay(nullptr)) {}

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
      monitors.push_back(std::make_unique<X11Monitor>(display_.get(), std::move(name), m.x, m.y,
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
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<X11Grabber>(); }

}  // namespace vexlo
