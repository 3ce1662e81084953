// One connection to the X server for one desktop operation, with the
// property reads that the window list needs. X errors never end the
// process: they are recorded by an ErrorTrap on the thread that caused
// them.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace vexlo::x11 {

// Why XOpenDisplay gave nothing, as the user reads it: "could not open the
// X display" and the display's name, or, when DISPLAY is not set at all (an
// MCP client starts its servers with a reduced environment), how to give it.
Error no_display_error();

// Owns its display. Used by one thread at a time; each Platform operation
// opens its own, so no connection is shared between threads.
class Connection {
 public:
  // Fails with no_display_error().
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return root_; }
  // Whether the connection broke (the X server went away). From then on
  // every request on it fails at once instead of ending the process, so a
  // recording finishes its file with the frames it has.
  bool lost() const { return lost_.load(); }
  Atom atom(const char* name) const;

  // A property's items of format 32 (CARDINAL, WINDOW, ATOM...), widened;
  // none when the window lacks it, it has another type or format, or the
  // window is gone.
  std::optional<std::vector<unsigned long>> longs(Window window, const char* property, Atom type) const;
  std::optional<unsigned long> cardinal(Window window, const char* property) const;
  // A property of format 8 of the given type, as raw bytes.
  std::optional<std::string> bytes(Window window, const char* property, Atom type) const;

 private:
  explicit Connection(Display* display);
  Display* display_;
  Window root_;
  std::atomic<bool> lost_{false};
};

// The process's kept connection for short requests (the window list, whether
// a window exists), opened on first use and used by one caller at a time:
// a connection per request would cost a handshake each time. The lock is
// held while the handle lives, so keep it only for the request.
class SharedConnection {
 public:
  // Fails as Connection::open does (and again on the next call).
  static Result<SharedConnection> acquire();
  const Connection& operator*() const { return *connection_; }
  const Connection* operator->() const { return connection_; }

 private:
  SharedConnection(std::unique_lock<std::mutex> lock, const Connection* connection)
      : lock_(std::move(lock)), connection_(connection) {}
  std::unique_lock<std::mutex> lock_;
  const Connection* connection_;
};

// Records the X errors that one thread's requests on `display` cause while
// it lives, instead of the default handler's exit: errors of requests sent
// from its construction on. Errors arrive late, so one of an earlier
// request (another trap's, or the toolkit's) may come in meanwhile; it goes
// where it would have gone without this trap. Traps nest: the innermost one
// for the display records.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to answer every request sent so far, then tells
  // whether any of them failed.
  bool failed();
  // The error code of the first failure (BadWindow...), 0 when none.
  int first_error() const { return first_error_; }
  // Waits as failed() does, then gives the error code of the one request
  // with that serial (NextRequest before it was sent), 0 when it succeeded.
  int error_of(unsigned long serial);

 private:
  friend int record_x_error(Display*, XErrorEvent*);
  Display* display_;
  unsigned long first_serial_;  // of the first request the trap covers
  int first_error_ = 0;
  std::vector<std::pair<unsigned long, int>> errors_;  // serial, error code
  ErrorTrap* previous_;
};

// Sets the process's X error handler to one that records errors in the
// thread's active ErrorTrap and otherwise ignores them, and its I/O error
// handler to one that leaves the outcome to each connection's own exit
// handler (Xlib's default one ends the process; a Connection's marks it
// lost). Idempotent.
void install_x_error_handler();

// What happens when the connection `display` breaks: `lost` runs once, on
// the thread whose request found out, in place of ending the process; when
// it returns, every later request on the display fails at once. For a
// display opened elsewhere (the toolkit's); call after
// forward_untrapped_x_errors, which puts the process's handlers back.
void on_connection_lost(Display* display, std::function<void()> lost);

// Whether `display`, a Connection's, broke: nothing more may be asked of it
// (Xlib may hold it locked for good). Any thread.
bool display_lost(Display* display);

// Makes the handler above the process's again (a toolkit that opened its
// own display has put its handler in place) and sends the errors on
// `display` that no ErrorTrap records to the handler it replaced: the
// toolkit's own traps keep working on the toolkit's display.
void forward_untrapped_x_errors(Display* display);

}  // namespace vexlo::x11
