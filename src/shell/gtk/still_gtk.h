// A still picture over part of the desktop: an override-redirect window of
// the picture's size whose background is the picture, so that the X server
// paints it the moment it maps, before GTK or a web view have drawn
// anything. Its requests go over a connection of its own, so that a
// capture thread can put it up without waiting for the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "image.h"
#include "result.h"

struct _XDisplay;  // Xlib's Display

namespace vexlo::gtk {

// The name of the still's window, for those who look at the desktop.
inline constexpr const char* kStillWindowName = "Vexlo frozen desktop";

class StillPicture {
 public:
  // Fails without MIT-SHM and input shapes, or when the screen's pixels are
  // not 32-bit TrueColor.
  static Result<std::unique_ptr<StillPicture>> open();
  ~StillPicture();
  StillPicture(const StillPicture&) = delete;
  StillPicture& operator=(const StillPicture&) = delete;

  // Puts `picture`, darkened as a black veil of opacity `dim` darkens it,
  // on top of the desktop with its top-left pixel at (x, y), taking the
  // pointer (nothing under it is clicked); returns once the server shows
  // it. Any thread.
  Result<void> show(const RgbaBitmap& picture, int32_t x, int32_t y, double dim);
  // From now on the pointer goes through it to the windows below. Any
  // thread.
  void pass_pointer();
  // Back on top of every other window. Any thread.
  void raise();
  // Takes it off the desktop. Any thread.
  void clear();

  // The value a channel takes under a black veil of opacity `dim`, as a
  // browser blends it with 8-bit alpha.
  static uint8_t darken(uint8_t channel, double dim);

 private:
  struct State;
  explicit StillPicture(std::unique_ptr<State> state);
  // Sends one request about the still's window, once there is one (the
  // display and the window as Xlib's Display* and Window).
  void on_window(void (*request)(_XDisplay*, unsigned long));

  std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace vexlo::gtk
