#include "platform/x11/x11_connection.h"

#include <X11/Xatom.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace vexlo::x11 {
namespace {

// Displays of our connections that broke; requests on them may never return.
std::mutex lost_displays_mutex;
std::set<Display*>& lost_displays() {
  static auto* displays = new std::set<Display*>;
  return *displays;
}

thread_local ErrorTrap* active_trap = nullptr;

// The toolkit's display and handler (forward_untrapped_x_errors).
std::atomic<Display*> forwarded_display{nullptr};
std::atomic<XErrorHandler> forwarded_handler{nullptr};

}  // namespace

int record_x_error(Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = active_trap; trap; trap = trap->previous_) {
    // An error of a request sent before the trap began (by a toolkit that
    // handles its own errors later, say) is not the trap's.
    if (trap->display_ == display && event->serial >= trap->first_serial_) {
      if (trap->first_error_ == 0) trap->first_error_ = event->error_code;
      trap->errors_.emplace_back(event->serial, event->error_code);
      return 0;
    }
  }
  if (display == forwarded_display.load()) {
    if (XErrorHandler handler = forwarded_handler.load()) return handler(display, event);
  }
  return 0;
}

namespace {

// Xlib calls the process's I/O error handler and then the display's exit
// handler; a toolkit's handler ends the process itself, so ours leaves the
// decision to the exit handler.
int leave_io_error_to_exit_handler(Display*) { return 0; }

}  // namespace

void install_x_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(record_x_error);
    XSetIOErrorHandler(leave_io_error_to_exit_handler);
  });
}

void forward_untrapped_x_errors(Display* display) {
  install_x_error_handler();
  const XErrorHandler previous = XSetErrorHandler(record_x_error);
  if (previous != record_x_error) forwarded_handler = previous;
  forwarded_display = display;
  XSetIOErrorHandler(leave_io_error_to_exit_handler);
}

void on_connection_lost(Display* display, std::function<void()> lost) {
  // Kept for the life of the display, which the toolkit keeps until exit.
  auto* call = new std::function<void()>(std::move(lost));
  XSetIOErrorExitHandler(
      display, [](Display*, void* data) { (*static_cast<std::function<void()>*>(data))(); }, call);
}

ErrorTrap::ErrorTrap(Display* display)
    : display_(display), first_serial_(NextRequest(display)), previous_(active_trap) {
  active_trap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  active_trap = previous_;
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return first_error_ != 0;
}

int ErrorTrap::error_of(unsigned long serial) {
  XSync(display_, False);
  for (const auto& [failed_serial, code] : errors_) {
    if (failed_serial == serial) return code;
  }
  return 0;
}

Error no_display_error() {
  const char* name = std::getenv("DISPLAY");
  if (!name || name[0] == '\0') {
    return Error(
        "could not open the X display: DISPLAY is not set; give the program the desktop's display in its "
        "environment, such as DISPLAY=:0 (an MCP client's configuration takes it under \"env\")");
  }
  return Error("could not open the X display " + std::string(name));
}

Result<std::unique_ptr<Connection>> Connection::open() {
  install_x_error_handler();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail(no_display_error());
  return std::unique_ptr<Connection>(new Connection(display));
}

Result<SharedConnection> SharedConnection::acquire() {
  static std::mutex mutex;
  static std::unique_ptr<Connection>* kept = new std::unique_ptr<Connection>;  // never closed: used until exit
  std::unique_lock lock(mutex);
  if (!*kept) {
    auto opened = Connection::open();
    if (!opened) return fail(std::move(opened).error());
    *kept = std::move(*opened);
  }
  return SharedConnection(std::move(lock), kept->get());
}

Connection::Connection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
  XSetIOErrorExitHandler(
      display_,
      [](Display* display, void* data) {
        static_cast<Connection*>(data)->lost_.store(true);
        std::lock_guard lock(lost_displays_mutex);
        lost_displays().insert(display);
      },
      this);
}

// Xlib can leave a broken display locked: closing it would wait forever.
// The process is ending anyway; its socket goes with it.
Connection::~Connection() {
  if (lost_.load()) return;
  XCloseDisplay(display_);
}

bool display_lost(Display* display) {
  std::lock_guard lock(lost_displays_mutex);
  return lost_displays().count(display) != 0;
}

Atom Connection::atom(const char* name) const { return XInternAtom(display_, name, False); }

namespace {

// XGetWindowProperty's answer, freed on scope exit.
struct RawProperty {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned char* data = nullptr;
  ~RawProperty() {
    if (data) XFree(data);
  }
};

bool read_property(Display* display, Window window, Atom property, Atom type, RawProperty& out) {
  ErrorTrap trap(display);
  unsigned long bytes_after = 0;
  const int status = XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, type, &out.type, &out.format,
                                        &out.items, &bytes_after, &out.data);
  return status == Success && !trap.failed() && out.type == type && out.data;
}

}  // namespace

std::optional<std::vector<unsigned long>> Connection::longs(Window window, const char* property, Atom type) const {
  RawProperty raw;
  if (!read_property(display_, window, atom(property), type, raw) || raw.format != 32) return std::nullopt;
  // Xlib hands format-32 items over as longs, whatever the size of long.
  const auto* items = reinterpret_cast<const unsigned long*>(raw.data);
  return std::vector<unsigned long>(items, items + raw.items);
}

std::optional<unsigned long> Connection::cardinal(Window window, const char* property) const {
  const auto values = longs(window, property, XA_CARDINAL);
  if (!values || values->empty()) return std::nullopt;
  return values->front() & 0xFFFFFFFFul;
}

std::optional<std::string> Connection::bytes(Window window, const char* property, Atom type) const {
  RawProperty raw;
  if (!read_property(display_, window, atom(property), type, raw) || raw.format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw.data), raw.items);
}

}  // namespace vexlo::x11
