// A still picture over part of the desktop: an override-redirect window of
// the picture's size whose background is the picture, so that the X server
// paints it the moment it maps, before GTK or a web view have drawn
// anything. Its requests go over a connection of its own, so that a
// capture thread can put it up without waiting for the main thread. While
// up it takes the pointer: a drag made on it is drawn on it and kept for
// whoever takes over from it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "image.h"
#include "result.h"

struct _XDisplay;  // Xlib's Display
struct _XImage;    // Xlib's XImage

namespace vexlo::gtk {

// The name of the still's window, for those who look at the desktop.
inline constexpr const char* kStillWindowName = "Vexlo frozen desktop";
// A hold that no picture follows within this long lets go of the pointer.
inline constexpr std::chrono::milliseconds kLongestHold{5000};

// What the user did with the pointer on the still, in the picture's pixels.
struct StillGesture {
  int32_t from_x = 0, from_y = 0;  // where the left button went down
  int32_t to_x = 0, to_y = 0;      // where it is now, or was let go
  bool ended = false;              // let go, or cancelled
  bool cancelled = false;          // the right button, or Escape, was pressed
  bool all = false;                // Space was pressed: everything is taken
};

// The keys the still answers while it has the keyboard.
enum class StillKey { Escape, Space, Enter };

class StillPicture {
 public:
  // Fails without MIT-SHM, or when the screen's pixels are
  // not 32-bit TrueColor.
  static Result<std::unique_ptr<StillPicture>> open();
  ~StillPicture();
  StillPicture(const StillPicture&) = delete;
  StillPicture& operator=(const StillPicture&) = delete;

  // Puts `picture`, darkened as a black veil of opacity `dim` darkens it,
  // on top of the desktop with its top-left pixel at (x, y), taking the
  // pointer (nothing under it is clicked) and forgetting the gesture of the
  // picture before; returns once the server shows it. Any thread.
  Result<void> show(const RgbaBitmap& picture, int32_t x, int32_t y, double dim);
  // Readies, for a picture of this size, what show puts it up with (the
  // shared memory, the server's pixmap and the window, all written once),
  // showing nothing: a first show after this is as quick as a later one.
  // Any thread.
  Result<void> prepare(uint32_t width, uint32_t height);
  // Keeps, from now on, the pointer's presses, drags and releases
  // anywhere on the desktop (a passive grab of its buttons on the root
  // window), as the gesture of the picture the next show puts up; nothing
  // under the pointer gets them. Forgets the gesture before. Ends with
  // clear() or let_go(), and by itself when no picture comes within
  // kLongestHold. Any thread.
  Result<void> hold();
  // Ends a hold that no picture followed. Any thread.
  void let_go();
  // Back on top of every other window. Any thread.
  void raise();
  // Takes it off the desktop, and the picture off the server: neither its
  // window nor anything else of this connection keeps it. Any thread.
  void clear();
  // Takes it off the desktop for the page, which now shows the same
  // picture, keeping the picture for drags on the page. Any thread.
  void step_aside();
  // While on, a drag on the page that start_drag begins is followed here,
  // on the still's own thread, and drawn over the page as the page draws
  // it, only sooner: a web view shows a change a frame or two after it.
  // Off at clear(). Any thread.
  void follow_drags(bool on);
  // The page's first button went down at (x, y), desktop pixels: the still
  // comes back over the page, letting every event through to it, and draws
  // the selection as the pointer moves, until clear(). Any thread.
  void start_drag(int32_t x, int32_t y);
  // The pointer moved to (x, y) during the drag, as the page heard it (a
  // warp makes no raw event).
  void drag_to(int32_t x, int32_t y);
  // The button came up at (x, y): the selection drawn stays there.
  void end_drag(int32_t x, int32_t y);
  // A key pressed while the picture is held or up, as the page takes it:
  // Escape cancels, Space takes everything, Enter ends a drag under way
  // where the pointer is. True when that ended the gesture (`ended` is not
  // called for it). Any thread.
  bool press(StillKey key);
  // The gesture made on the picture shown last; none before a press.
  // Any thread.
  std::optional<StillGesture> gesture();
  // `ended` is called, on a thread of the still's own, each time a gesture
  // ends (a release, or a cancel). Set once, before the first show.
  void on_gesture_end(std::function<void()> ended);

  // The value a channel takes under a black veil of opacity `dim`, as a
  // browser blends it with 8-bit alpha.
  static uint8_t darken(uint8_t channel, double dim);

 private:
  struct State;
  explicit StillPicture(std::unique_ptr<State> state);
  // Sends one request about the still's window, once there is one (the
  // display and the window as Xlib's Display* and Window).
  void on_window(void (*request)(_XDisplay*, unsigned long));
  // The picture in `image` (the shared memory) into the server's pixmap,
  // and the window made, unmapped, where there is none yet. Under mutex_.
  void stage(const _XImage& image);
  // Raw pointer events from the server, on or off. Under mutex_.
  void follow(bool on);
  // The drag's corner where the pointer is now. Under mutex_.
  void follow_pointer();
  // The drag's corner to (x, y), drawn; false when there is no drag under
  // way or the corner is there already. Under mutex_.
  bool move_drag(int32_t x, int32_t y);
  // Ends the hold. Under mutex_.
  void release_hold();
  // The pointer's events, read as they come while the still is up.
  void pump();
  // One event; true when it ended the gesture. Under mutex_.
  bool take_event(const void* event);
  // The gesture's rectangle, drawn anew. Under mutex_.
  void draw_selection();
  // The drawn selection's size beside it, and the box it took noted.
  // Under mutex_.
  void draw_readout();

  std::mutex mutex_;
  std::unique_ptr<State> state_;
  std::function<void()> ended_;
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};  // a pipe that wakes the pump
  std::thread pump_;
};

}  // namespace vexlo::gtk
