#include "shell/gtk/still_gtk.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parallel.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x_image_x11.h"

namespace vexlo::gtk {

struct StillPicture::State {
  explicit State(std::unique_ptr<x11::Connection> opened)
      : connection(std::move(opened)), memory(connection->display()) {}

  std::unique_ptr<x11::Connection> connection;
  Visual* visual = nullptr;
  int depth = 0;
  Window window = 0;  // made by the first show
  // Kept between pictures of one size: the server's first writes to a
  // fresh desktop-sized pixmap are mostly page faults.
  Pixmap pixmap = 0;
  // The same picture undimmed, for the inside of a selection drawn here.
  Pixmap bright = 0;
  uint32_t pixmap_width = 0, pixmap_height = 0;
  GC gc = nullptr;  // for the pixmap and the window alike
  SharedImageMemory memory;
  bool up = false;  // mapped by show, not cleared since
  // The buttons are held for the coming picture (hold), since then.
  bool held = false;
  std::chrono::steady_clock::time_point held_since;
  int32_t origin_x = 0, origin_y = 0;  // the picture's place on the desktop
  // In desktop pixels (the root window's), so that a gesture begun before
  // the picture was placed keeps its place.
  std::optional<StillGesture> gesture;
  // What is drawn on the window: the selection, and its size beside it.
  struct Drawing {
    XRectangle selection, readout;
  };
  std::optional<Drawing> drawn;
  cairo_surface_t* surface = nullptr;  // the window's, for the readout
  PangoLayout* layout = nullptr;       // the readout's text, in its font
  // The page has the pointer (follow_drags); a press of its first button
  // starts a drag drawn here.
  bool following = false;
  // A drag on the page drawn here (start_drag), until clear().
  bool drag = false;
  int xi_opcode = -1;  // XInput 2's, where the server has it
};

namespace {

// Whether the screen's pixels are 32-bit words 0x..RRGGBB, which is what
// the picture is written as.
bool usable_visual(const Visual* visual, int depth) {
  return (depth == 24 || depth == 32) && visual && visual->c_class == TrueColor && visual->red_mask == 0xff0000 &&
         visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

void write_darkened(const RgbaBitmap& picture, double dim, XImage& image) {
  std::array<uint8_t, 256> dark{};
  for (unsigned c = 0; c < 256; ++c) dark[c] = StillPicture::darken(static_cast<uint8_t>(c), dim);
  const uint32_t width = picture.width;
  in_row_bands(picture.height, width, [&](uint32_t first, uint32_t last) {
    for (uint32_t row = first; row < last; ++row) {
      const uint8_t* in = picture.pixels.data() + size_t{row} * width * 4;
      auto* out = reinterpret_cast<uint8_t*>(image.data) + size_t{row} * static_cast<size_t>(image.bytes_per_line);
      for (uint32_t col = 0; col < width; ++col) {
        const uint32_t word = uint32_t{dark[in[4 * col + 2]]} | uint32_t{dark[in[4 * col + 1]]} << 8 |
                              uint32_t{dark[in[4 * col]]} << 16 | 0xff000000u;
        std::memcpy(out + size_t{col} * 4, &word, 4);
      }
    }
  });
}

}  // namespace

uint8_t StillPicture::darken(uint8_t channel, double dim) {
  const double opacity = std::isnan(dim) ? 0.0 : std::clamp(dim, 0.0, 1.0);
  const unsigned alpha = static_cast<unsigned>(std::lround(opacity * 255));
  return static_cast<uint8_t>((channel * (255 - alpha) + 127) / 255);
}

StillPicture::StillPicture(std::unique_ptr<State> state) : state_(std::move(state)) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0) pump_ = std::thread([this] { pump(); });
}

StillPicture::~StillPicture() {
  stopping_.store(true);
  if (pump_.joinable()) {
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    pump_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  Display* display = state_->connection->display();
  x11::ErrorTrap trap(display);
  if (state_->layout) g_object_unref(state_->layout);
  if (state_->surface) cairo_surface_destroy(state_->surface);
  if (state_->window) XDestroyWindow(display, state_->window);
  if (state_->pixmap) XFreePixmap(display, state_->pixmap);
  if (state_->bright) XFreePixmap(display, state_->bright);
  if (state_->gc) XFreeGC(display, state_->gc);
}

Result<std::unique_ptr<StillPicture>> StillPicture::open() {
  auto connection = x11::Connection::open();
  if (!connection) return fail(std::move(connection).error());
  Display* display = (*connection)->display();
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) {
    return fail(Error("the X server does not share memory with this program"));
  }
  if (ImageByteOrder(display) != LSBFirst) return fail(Error("the X server keeps pixels in another byte order"));
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (!usable_visual(visual, depth)) return fail(Error("the screen's pixels are not 32-bit TrueColor"));
  auto state = std::make_unique<State>(std::move(*connection));
  state->visual = visual;
  state->depth = depth;
  // Raw pointer events reach every client that asks, whoever holds the
  // pointer (from version 2.1 on): how a drag on the page is followed here.
  int event = 0, error = 0, xi_major = 2, xi_minor = 2;
  if (XQueryExtension(display, "XInputExtension", &state->xi_opcode, &event, &error) &&
      XIQueryVersion(display, &xi_major, &xi_minor) != Success) {
    state->xi_opcode = -1;
  }
  return std::unique_ptr<StillPicture>(new StillPicture(std::move(state)));
}

namespace {

// An image of the given size over the still's shared memory, grown to fit
// it; none when the server would not share it.
XImage* shared_image(Display* display, Visual* visual, int depth, SharedImageMemory& memory, uint32_t width,
                     uint32_t height) {
  XImage* image =
      XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &memory.segment(), width, height);
  if (!image) return nullptr;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
  if (image->bits_per_pixel != 32 || !memory.ensure(bytes)) {
    XDestroyImage(image);
    return nullptr;
  }
  image->data = memory.data();
  return image;
}

void free_shared_image(XImage* image) {
  image->data = nullptr;  // the segment is ours, not the image's
  XDestroyImage(image);
}

}  // namespace

void StillPicture::stage(const XImage& image) {
  State& s = *state_;
  Display* display = s.connection->display();
  const Window root = s.connection->root();
  const auto width = static_cast<uint32_t>(image.width), height = static_cast<uint32_t>(image.height);
  if (s.pixmap && (s.pixmap_width != width || s.pixmap_height != height)) {
    XFreePixmap(display, s.pixmap);
    XFreePixmap(display, s.bright);
    s.pixmap = s.bright = 0;
  }
  if (!s.pixmap) {
    s.pixmap = XCreatePixmap(display, root, width, height, static_cast<unsigned>(s.depth));
    s.bright = XCreatePixmap(display, root, width, height, static_cast<unsigned>(s.depth));
    s.pixmap_width = width, s.pixmap_height = height;
  }
  if (!s.gc) s.gc = XCreateGC(display, s.pixmap, 0, nullptr);
  XShmPutImage(display, s.pixmap, s.gc, const_cast<XImage*>(&image), 0, 0, 0, 0, width, height, False);
  if (!s.window) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    // Clicks stop here: the desktop below (its window manager's root menu
    // included) gets none of them; the still reads them itself.
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
    attributes.do_not_propagate_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    s.window = XCreateWindow(display, root, 0, 0, width, height, 0, s.depth, InputOutput, s.visual,
                             CWOverrideRedirect | CWBackPixmap | CWEventMask | CWDontPropagate, &attributes);
    XStoreName(display, s.window, kStillWindowName);
  }
}

Result<void> StillPicture::prepare(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return fail(Error("the picture is empty"));
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (s.window && s.pixmap && s.pixmap_width == width && s.pixmap_height == height) return {};
  Display* display = s.connection->display();
  XImage* image = shared_image(display, s.visual, s.depth, s.memory, width, height);
  if (!image) return fail(Error("the X server would not share memory for the picture"));
  // Black, as a cleared still is; written now, so that the first picture
  // finds every page of the memory already in place on both sides.
  std::memset(image->data, 0, static_cast<size_t>(image->bytes_per_line) * height);
  x11::ErrorTrap trap(display);
  stage(*image);
  XShmPutImage(display, s.bright, s.gc, image, 0, 0, 0, 0, width, height, False);
  XSync(display, False);
  const bool failed = trap.failed();
  free_shared_image(image);
  if (failed) {
    return fail(Error("the X server refused to prepare the still picture (X error " +
                      std::to_string(trap.first_error()) + ")"));
  }
  return {};
}

Result<void> StillPicture::show(const RgbaBitmap& picture, int32_t x, int32_t y, double dim) {
  if (picture.width == 0 || picture.height == 0) return fail(Error("the picture is empty"));
  std::lock_guard lock(mutex_);
  State& s = *state_;
  Display* display = s.connection->display();
  const uint32_t width = picture.width, height = picture.height;
  XImage* image = shared_image(display, s.visual, s.depth, s.memory, width, height);
  if (!image) return fail(Error("the X server would not share memory for the picture"));
  write_darkened(picture, dim, *image);

  x11::ErrorTrap trap(display);
  stage(*image);
  // A gesture begins afresh: the pointer's events of the picture before
  // (a late release) are dropped; held, it began at the hold.
  if (s.held) {
    XSync(display, False);
  } else {
    XSync(display, True);
    s.gesture.reset();
  }
  s.drawn.reset();
  s.origin_x = x, s.origin_y = y;
  s.drag = false;
  // It takes the pointer again (a drag drawn here had made it let every
  // event through).
  XShapeCombineMask(display, s.window, ShapeInput, 0, 0, None, ShapeSet);
  XSetWindowBackgroundPixmap(display, s.window, s.pixmap);
  XMoveResizeWindow(display, s.window, x, y, width, height);
  XClearWindow(display, s.window);
  XMapRaised(display, s.window);
  // Waits for the server: the still is up when this returns.
  bool failed = trap.failed();
  if (!failed) {
    // Up: now the undimmed picture, for the selections drawn here.
    write_darkened(picture, 0.0, *image);
    XShmPutImage(display, s.bright, s.gc, image, 0, 0, 0, 0, width, height, False);
    XSync(display, False);  // done with the memory before it is written again
    failed = trap.failed();
  }
  s.up = !failed;
  free_shared_image(image);
  if (failed) {
    return fail(Error("the X server refused the still picture (X error " + std::to_string(trap.first_error()) + ")"));
  }
  // What was done before the picture came shows on it.
  draw_selection();
  // The pump waits for events now.
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  return {};
}

Result<void> StillPicture::hold() {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  Display* display = s.connection->display();
  x11::ErrorTrap trap(display);
  // Events of the root window come only from this grab: those of the
  // still's own window are reported to it as they are.
  XGrabButton(display, AnyButton, AnyModifier, s.connection->root(), True,
              ButtonPressMask | ButtonReleaseMask | Button1MotionMask, GrabModeAsync, GrabModeAsync, None, None);
  XSync(display, True);
  if (trap.failed()) {
    return fail(Error("the X server would not let the pointer be held (X error " + std::to_string(trap.first_error()) +
                      ")"));
  }
  s.held = true;
  s.held_since = std::chrono::steady_clock::now();
  s.gesture.reset();
  s.drawn.reset();
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  return {};
}

void StillPicture::let_go() {
  std::lock_guard lock(mutex_);
  if (!state_->up) release_hold();
}

void StillPicture::release_hold() {
  State& s = *state_;
  if (!s.held) return;
  s.held = false;
  Display* display = s.connection->display();
  x11::ErrorTrap trap(display);
  XUngrabButton(display, AnyButton, AnyModifier, s.connection->root());
  // A press the hold took goes on as an active grab until its release.
  XUngrabPointer(display, CurrentTime);
  XFlush(display);
}

void StillPicture::on_window(void (*request)(Display*, Window)) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (!s.window) return;
  x11::ErrorTrap trap(s.connection->display());
  request(s.connection->display(), s.window);
}

void StillPicture::raise() {
  on_window([](Display* display, Window window) { XRaiseWindow(display, window); });
}

void StillPicture::clear() {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  s.up = false;
  release_hold();
  follow(false);
  s.drag = false;
  if (!s.window) return;
  Display* display = s.connection->display();
  x11::ErrorTrap trap(display);
  XUnmapWindow(display, s.window);
  // Mapped again by anyone, the window shows black; the pixmaps are kept
  // for the next picture of this size, but blank.
  XSetWindowBackground(display, s.window, BlackPixel(display, DefaultScreen(display)));
  if (s.pixmap && s.gc) {
    XSetClipMask(display, s.gc, None);
    XSetForeground(display, s.gc, BlackPixel(display, DefaultScreen(display)));
    XSetLineAttributes(display, s.gc, 0, LineSolid, CapButt, JoinMiter);
    XFillRectangle(display, s.pixmap, s.gc, 0, 0, s.pixmap_width, s.pixmap_height);
    XFillRectangle(display, s.bright, s.gc, 0, 0, s.pixmap_width, s.pixmap_height);
  }
}

void StillPicture::step_aside() {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  s.up = false;
  release_hold();
  if (!s.window) return;
  x11::ErrorTrap trap(s.connection->display());
  XUnmapWindow(s.connection->display(), s.window);
  XFlush(s.connection->display());
}

void StillPicture::follow_drags(bool on) {
  std::lock_guard lock(mutex_);
  follow(on);
}

void StillPicture::follow(bool on) {
  State& s = *state_;
  if (s.xi_opcode < 0 || !s.pixmap || s.following == on) return;
  s.following = on;
  Display* display = s.connection->display();
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  x11::ErrorTrap trap(display);
  XISelectEvents(display, s.connection->root(), &mask, 1);
  XFlush(display);
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
}

void StillPicture::start_drag(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (!s.following || s.up || !s.window || (s.drag && s.gesture && !s.gesture->ended)) return;
  Display* display = s.connection->display();
  x11::ErrorTrap trap(display);
  // A drag after one that the page did not end starts afresh; the lines of
  // the one before go as the new one is drawn.
  const bool again = s.drag;
  s.drag = true;
  s.gesture = StillGesture{x, y, x, y};
  if (again) {
    draw_selection();
    return;
  }
  s.drawn.reset();
  // Over the page, showing what it shows, letting every event through to it.
  XShapeCombineRectangles(display, s.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XSetWindowBackgroundPixmap(display, s.window, s.pixmap);
  XMoveResizeWindow(display, s.window, s.origin_x, s.origin_y, s.pixmap_width, s.pixmap_height);
  XMapRaised(display, s.window);
  draw_selection();
}

void StillPicture::end_drag(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  x11::ErrorTrap trap(state_->connection->display());
  move_drag(x, y);
  if (state_->drag && state_->gesture) state_->gesture->ended = true;
}

void StillPicture::drag_to(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  x11::ErrorTrap trap(state_->connection->display());
  move_drag(x, y);
}

bool StillPicture::move_drag(int32_t x, int32_t y) {
  State& s = *state_;
  if (!s.drag || !s.gesture || s.gesture->ended || (x == s.gesture->to_x && y == s.gesture->to_y)) return false;
  s.gesture->to_x = x, s.gesture->to_y = y;
  draw_selection();
  return true;
}

void StillPicture::follow_pointer() {
  State& s = *state_;
  if (!s.drag) return;
  Window root = 0, child = 0;
  int x = 0, y = 0, window_x = 0, window_y = 0;
  unsigned buttons = 0;
  if (XQueryPointer(s.connection->display(), s.connection->root(), &root, &child, &x, &y, &window_x, &window_y,
                    &buttons)) {
    move_drag(x, y);
  }
}

bool StillPicture::press(StillKey key) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  // A drag on the page is the page's: so are its keys.
  if ((!s.up && !s.held) || s.drag) return false;
  std::optional<StillGesture>& gesture = s.gesture;
  if (gesture && gesture->ended) return false;
  Display* display = s.connection->display();
  x11::ErrorTrap trap(display);
  if (key == StillKey::Enter) {
    // Enter ends a drag, and does nothing without one.
    if (!gesture) return false;
    Window root = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned buttons = 0;
    if (XQueryPointer(display, s.connection->root(), &root, &child, &x, &y, &window_x, &window_y, &buttons)) {
      gesture->to_x = x, gesture->to_y = y;
      draw_selection();
    }
    gesture->ended = true;
    return true;
  }
  if (!gesture) gesture = StillGesture{};
  gesture->ended = true;
  gesture->cancelled = key == StillKey::Escape;
  gesture->all = key == StillKey::Space;
  return true;
}

std::optional<StillGesture> StillPicture::gesture() {
  std::lock_guard lock(mutex_);
  const State& s = *state_;
  std::optional<StillGesture> g = s.gesture;
  if (g) {
    g->from_x -= s.origin_x, g->to_x -= s.origin_x;
    g->from_y -= s.origin_y, g->to_y -= s.origin_y;
  }
  return g;
}

void StillPicture::on_gesture_end(std::function<void()> ended) {
  std::lock_guard lock(mutex_);
  ended_ = std::move(ended);
}

void StillPicture::pump() {
  Display* display = state_->connection->display();
  const int fd = ConnectionNumber(display);
  while (!stopping_.load()) {
    bool ended = false, up = false;
    {
      std::lock_guard lock(mutex_);
      if (XPending(display) > 0) {
        x11::ErrorTrap trap(display);  // the drawing's requests
        bool moved = false;
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          if (event.type == GenericEvent && event.xcookie.extension == state_->xi_opcode) {
            // Where the pointer is now is asked once for all that came.
            moved = true;
            continue;
          }
          ended = take_event(&event) || ended;
        }
        if (moved) follow_pointer();
      }
      State& s = *state_;
      if (s.held && !s.up && std::chrono::steady_clock::now() - s.held_since > kLongestHold) release_hold();
      up = s.up || s.held || s.following;
    }
    if (ended) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        call = ended_;
      }
      if (call) call();
    }
    // While the still is up, another thread's request may have read events
    // into Xlib's queue without waking the poll: look again soon.
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    (void)poll(waits, 2, up ? 15 : -1);
    if (waits[1].revents & POLLIN) {
      char drained[64];
      while (read(wake_[0], drained, sizeof drained) > 0) {
      }
    }
  }
}

bool StillPicture::take_event(const void* raw) {
  const XEvent& event = *static_cast<const XEvent*>(raw);
  State& s = *state_;
  if (!s.up && !s.held) return false;
  if (event.xany.window != s.window && event.xany.window != s.connection->root()) return false;
  std::optional<StillGesture>& gesture = s.gesture;
  if (gesture && gesture->ended) return false;
  switch (event.type) {
    case ButtonPress:
      if (event.xbutton.button == Button3) {
        if (!gesture) {
          gesture = StillGesture{event.xbutton.x_root, event.xbutton.y_root, event.xbutton.x_root, event.xbutton.y_root};
        }
        gesture->ended = gesture->cancelled = true;
        return true;
      }
      if (event.xbutton.button != Button1 || gesture) return false;
      gesture = StillGesture{event.xbutton.x_root, event.xbutton.y_root, event.xbutton.x_root, event.xbutton.y_root};
      draw_selection();
      return false;
    case MotionNotify:
      if (!gesture) return false;
      gesture->to_x = event.xmotion.x_root;
      gesture->to_y = event.xmotion.y_root;
      draw_selection();
      return false;
    case ButtonRelease:
      if (event.xbutton.button != Button1 || !gesture) return false;
      gesture->to_x = event.xbutton.x_root;
      gesture->to_y = event.xbutton.y_root;
      gesture->ended = true;
      draw_selection();
      return true;
    default:
      return false;
  }
}

namespace {

Region region_of(int x, int y, int width, int height) {
  Region region = XCreateRegion();
  if (width <= 0 || height <= 0) return region;
  XRectangle r{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(width),
               static_cast<unsigned short>(height)};
  XUnionRectWithRegion(&r, region, region);
  return region;
}

// Copies the part `area` of the pixmap to the same place on the window.
void copy_within(Display* display, Pixmap from, Window to, GC gc, Region area) {
  if (XEmptyRegion(area)) return;
  XRectangle box;
  XClipBox(area, &box);
  XSetRegion(display, gc, area);
  XCopyArea(display, from, to, gc, box.x, box.y, box.width, box.height, box.x, box.y);
  XSetClipMask(display, gc, None);
}

}  // namespace

// As the overlay page draws it: the picture undimmed inside the selection,
// a white line on its edge and a dashed dark one just outside it. Only what
// changed since the last drawing is drawn, all of it by the server.
void StillPicture::draw_selection() {
  State& s = *state_;
  if (!(s.up || s.drag) || !s.gesture || !s.gc) return;
  Display* display = s.connection->display();
  const StillGesture& g = *s.gesture;
  XRectangle r;
  r.x = static_cast<short>(std::min(g.from_x, g.to_x) - s.origin_x);
  r.y = static_cast<short>(std::min(g.from_y, g.to_y) - s.origin_y);
  r.width = static_cast<unsigned short>(std::abs(g.to_x - g.from_x));
  r.height = static_cast<unsigned short>(std::abs(g.to_y - g.from_y));
  // The ring lies 2 px out; 3 px take it whole.
  constexpr int kOut = 3;
  Region inside = region_of(r.x, r.y, r.width, r.height);
  Region undimmed = XCreateRegion(), dimmed = XCreateRegion();
  if (s.drawn) {
    // Where the readout was: the picture again, dimmed or not.
    const XRectangle& o = s.drawn->readout;
    Region box = region_of(o.x, o.y, o.width, o.height);
    XSubtractRegion(box, inside, dimmed);
    XIntersectRegion(box, inside, undimmed);
    XDestroyRegion(box);
  }
  if (s.drawn) {
    const XRectangle& o = s.drawn->selection;
    // Dimmed again: whatever was drawn before and lies outside now. The
    // picture undimmed: what is inside now and was not the clean inside of
    // the selection before (its lines, or outside it).
    Region before = region_of(o.x - kOut, o.y - kOut, o.width + 2 * kOut, o.height + 2 * kOut);
    Region clean = region_of(o.x + 1, o.y + 1, o.width - 2, o.height - 2);
    Region outside = XCreateRegion(), lines = XCreateRegion();
    XSubtractRegion(before, inside, outside);
    XSubtractRegion(inside, clean, lines);
    XUnionRegion(dimmed, outside, dimmed);
    XUnionRegion(undimmed, lines, undimmed);
    XDestroyRegion(outside);
    XDestroyRegion(lines);
    XDestroyRegion(before);
    XDestroyRegion(clean);
  } else {
    XUnionRegion(inside, undimmed, undimmed);
  }
  copy_within(display, s.pixmap, s.window, s.gc, dimmed);
  copy_within(display, s.bright, s.window, s.gc, undimmed);
  XDestroyRegion(inside);
  XDestroyRegion(undimmed);
  XDestroyRegion(dimmed);
  const int screen = DefaultScreen(display);
  XSetLineAttributes(display, s.gc, 0, LineSolid, CapButt, JoinMiter);
  XSetForeground(display, s.gc, WhitePixel(display, screen));
  XDrawRectangle(display, s.window, s.gc, r.x, r.y, std::max<unsigned>(r.width, 1) - 1, std::max<unsigned>(r.height, 1) - 1);
  XSetLineAttributes(display, s.gc, 0, LineOnOffDash, CapButt, JoinMiter);
  XSetForeground(display, s.gc, BlackPixel(display, screen));
  XDrawRectangle(display, s.window, s.gc, r.x - 2, r.y - 2, r.width + 3u, r.height + 3u);
  s.drawn = State::Drawing{r, {}};
  draw_readout();
  XFlush(display);
}

// As the page shows it: "W × H" on a dark rounded box above the selection,
// below it where there is no room above, inside it near its top where
// there is none below either, never past the picture's edges.
void StillPicture::draw_readout() {
  State& s = *state_;
  const XRectangle& r = s.drawn->selection;
  if (!s.surface) {
    s.surface = cairo_xlib_surface_create(s.connection->display(), s.window, s.visual,
                                          static_cast<int>(s.pixmap_width), static_cast<int>(s.pixmap_height));
  }
  cairo_xlib_surface_set_size(s.surface, static_cast<int>(s.pixmap_width), static_cast<int>(s.pixmap_height));
  cairo_t* cr = cairo_create(s.surface);
  // Made once: a move redraws the readout, and looking the font up each
  // time would cost more than the rest of the drawing.
  if (!s.layout) {
    s.layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Inter, Ubuntu, sans-serif Medium");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    pango_layout_set_font_description(s.layout, font);
    pango_font_description_free(font);
  }
  PangoLayout* layout = s.layout;
  pango_cairo_update_layout(cr, layout);
  const std::string text = std::to_string(r.width) + " \u00d7 " + std::to_string(r.height);
  pango_layout_set_text(layout, text.c_str(), -1);
  int text_width = 0, text_height = 0;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  constexpr int kMargin = 8, kPadX = 8, kPadY = 4, kRadius = 6;
  const int width = text_width + 2 * kPadX, height = text_height + 2 * kPadY;
  const int window_width = static_cast<int>(s.pixmap_width), window_height = static_cast<int>(s.pixmap_height);
  int left = r.x, top = r.y - height - kMargin;
  if (top < kMargin) top = r.y + r.height + kMargin;
  if (top + height > window_height - kMargin) top = std::max(kMargin, r.y + kMargin);
  if (left + width > window_width - kMargin) left = window_width - width - kMargin;
  left = std::max(kMargin, left);
  const double x0 = left, y0 = top, x1 = left + width, y1 = top + height;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - kRadius, y0 + kRadius, kRadius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - kRadius, y1 - kRadius, kRadius, 0, M_PI / 2);
  cairo_arc(cr, x0 + kRadius, y1 - kRadius, kRadius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + kRadius, y0 + kRadius, kRadius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 12 / 255.0, 14 / 255.0, 18 / 255.0, 0.9);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, left + kPadX, top + kPadY);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  cairo_surface_flush(s.surface);
  s.drawn->readout = XRectangle{static_cast<short>(left), static_cast<short>(top),
                                static_cast<unsigned short>(width), static_cast<unsigned short>(height)};
}

}  // namespace vexlo::gtk
