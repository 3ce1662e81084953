// The screen grabber of the X11 desktop: RandR monitors of the root window,
// their pictures read from the root with MIT-SHM (XGetImage without it).
// Monitors stay usable after their grabber is gone; grabbers are cheap, as
// they all share one kept connection.
#include "platform/screen_grabber.h"

#include <algorithm>
#include <mutex>

#include "platform/x11/x11_connection.h"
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

// Every monitor list and picture of the process goes through one
// connection and one shared-memory segment, kept until the process ends: a
// fresh connection costs a handshake, a fresh segment a page fault per
// 4 KiB on both sides of the connection, which is many times the grab
// itself. Any thread may call; calls take turns.
class RootCapture {
 public:
  struct MonitorRecord {
    std::string name;
    int32_t x, y;
    uint32_t width, height;
    bool primary;
  };

  Result<std::vector<MonitorRecord>> monitors() {
    std::lock_guard lock(mutex_);
    if (auto opened = open(); !opened) return fail(std::move(opened).error());
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display_.get(), DefaultRootWindow(display_.get()), True, &count);
    if (!infos && count != 0) return fail(Error("the X server did not list its monitors"));
    std::vector<MonitorRecord> records;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = infos[i];
      std::string name;
      if (char* atom_name = m.name ? XGetAtomName(display_.get(), m.name) : nullptr) {
        name = atom_name;
        XFree(atom_name);
      }
      records.push_back({std::move(name), m.x, m.y, static_cast<uint32_t>(m.width), static_cast<uint32_t>(m.height),
                         m.primary != 0});
    }
    if (infos) XRRFreeMonitors(infos);
    return records;
  }

  // The part of the rectangle that lies on the root window (all of it,
  // unless the screen shrank since the monitors were listed).
  Result<RgbaBitmap> read(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    std::lock_guard lock(mutex_);
    auto area = on_screen(x, y, width, height);
    if (!area) return fail(std::move(area).error());
    return reader_->read(DefaultRootWindow(display_.get()), area->x, area->y, area->width, area->height);
  }

  // The rectangle written straight into the canvas at (to_x, to_y); fails
  // unless all of it lies on the root window.
  Result<void> read_into(const Rect& rect, RgbaBitmap& canvas, uint32_t to_x, uint32_t to_y) {
    std::lock_guard lock(mutex_);
    auto area = on_screen(rect.x, rect.y, rect.width, rect.height);
    if (!area) return fail(std::move(area).error());
    if (*area != rect) return fail(Error("the monitor reaches past the X screen"));
    const size_t stride = size_t{canvas.width} * 4;
    return reader_->read_into(DefaultRootWindow(display_.get()), rect.x, rect.y, rect.width, rect.height,
                              PixelTarget{canvas.pixels.data() + to_y * stride + size_t{to_x} * 4, stride,
                                          PixelOrder::Rgba});
  }

 private:
  Result<void> open() {
    if (display_) return {};
    x11::install_x_error_handler();
    display_.reset(XOpenDisplay(nullptr));
    if (!display_) return fail(x11::no_display_error());
    reader_ = std::make_unique<XImageReader>(display_.get());
    return {};
  }

  Result<Rect> on_screen(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    if (auto opened = open(); !opened) return fail(std::move(opened).error());
    Window root = DefaultRootWindow(display_.get()), parent;
    int root_x, root_y;
    unsigned int root_width, root_height, border, depth;
    if (!XGetGeometry(display_.get(), root, &parent, &root_x, &root_y, &root_width, &root_height, &border,
                      &depth)) {
      return fail(Error("could not read the size of the X screen"));
    }
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + width, root_width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, root_height);
    if (right <= left || bottom <= top) return fail(Error("the monitor lies outside the X screen"));
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                static_cast<uint32_t>(bottom - top)};
  }

  std::mutex mutex_;
  DisplayPtr display_;
  std::unique_ptr<XImageReader> reader_;  // uses display_
};

RootCapture& root_capture() {
  static RootCapture* capture = new RootCapture;  // never destroyed: grabs may run until exit
  return *capture;
}

// A RandR monitor as it was when the list was taken.
class X11Monitor final : public GrabberMonitor {
 public:
  X11Monitor(std::string name, int32_t x, int32_t y, uint32_t width, uint32_t height, bool primary)
      : name_(std::move(name)), x_(x), y_(y), width_(width), height_(height), primary_(primary) {}
  Result<std::string> name() const override { return name_; }
  Result<int32_t> x() const override { return x_; }
  Result<int32_t> y() const override { return y_; }
  Result<uint32_t> width() const override { return width_; }
  Result<uint32_t> height() const override { return height_; }
  Result<bool> is_primary() const override { return primary_; }
  Result<RgbaBitmap> capture_image() const override {
    auto image = root_capture().read(x_, y_, width_, height_);
    if (!image) return fail(std::move(image).error().context("could not capture monitor " + name_));
    return image;
  }
  Result<void> capture_into(const Rect& area, RgbaBitmap& canvas, uint32_t x, uint32_t y) const override {
    auto written = root_capture().read_into(area, canvas, x, y);
    if (!written) return fail(std::move(written).error().context("could not capture monitor " + name_));
    return written;
  }

 private:
  std::string name_;
  int32_t x_, y_;
  uint32_t width_, height_;
  bool primary_;
};

class X11Grabber final : public ScreenGrabber {
 public:
  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    auto records = root_capture().monitors();
    if (!records) return fail(std::move(records).error());
    std::vector<std::unique_ptr<GrabberMonitor>> monitors;
    for (auto& m : *records) {
      monitors.push_back(std::make_unique<X11Monitor>(std::move(m.name), m.x, m.y, m.width, m.height, m.primary));
    }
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
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<X11Grabber>(); }

}  // namespace vexlo
