// The keyboard and the focus of one web window, as the overlay holds them
// beside its page. It owns:
// - the keyboard grab taken at a shortcut's press (on the root window, the
//   still answering Escape, Space and Enter), moved to the window once it is
//   mapped (which then takes the X focus, should it be elsewhere), and
//   given back at hide: while the overlay is up, no key of the window
//   manager's (Alt+Tab) moves the focus from it;
// - the keys that went down under that grab: each is the overlay's until it
//   comes up. Still down when the overlay hides, they keep the keyboard (on
//   the root window, where nothing sees them) until they are let go, so no
//   repeat and no release of theirs reaches the window underneath; their
//   repeats are never a gesture of the overlay's;
// - a shortcut pressed after the key or the button that ends the overlay
//   (Escape, Space, a drag let go, the right button) but before the
//   overlay has gone: it is taken once the overlay has gone,
//   as the user meant it (the page ends the overlay a moment after its key);
// - the focus hand-over: a focus-out that a keyboard grab reports while the
//   X focus stays here is held back from the page, and passed on should the
//   X focus leave while the keys are lent; a focus that leaves for another
//   window while the overlay holds the keyboard reaches the page too.
// The pointer's hold is the still's (still_gtk.h), which draws the drags it
// holds. Main thread only, unless said otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _XDisplay Display;

namespace vexlo::gtk {

class GtkShell;
class WebWindow;

// The XInput 2 opcode of GDK's display; -1 without the extension.
int input_opcode(Display* display);

class InputHold final : public std::enable_shared_from_this<InputHold> {
 public:
  explicit InputHold(GtkShell& shell) : shell_(shell) {}

  // Follows the focus and the keys of `window`, the toplevel of `owner`.
  // Connected before the web view is added: the page hears only what
  // passes here.
  void attach(GtkWidget* window, std::weak_ptr<WebWindow> owner);
  // The window is going: nothing more is heard of it.
  void detach();

  // From a shortcut's press on, every key is the owner's (on the root
  // window: none reaches the window that had the focus). Given back after
  // the still's longest hold when `in_use` says no still nor window came.
  void hold_from_shortcut(std::function<bool()> in_use);
  // The window is on screen: the held keys are its own from now on.
  void to_window();
  // A key event the held keyboard reported on the root window (`keysym`
  // as the key's first level).
  void take_root_key(unsigned keycode, unsigned long keysym, bool pressed);
  // The pointer made the gesture that ends the overlay: a shortcut pressed
  // from now on is kept for when it has gone.
  void note_end();
  // Whether the overlay keeps a shortcut pressed now for when it has gone
  // (the key that ends it came first).
  bool keeps_shortcut(const Accelerator& accelerator);
  // The X server says a focus left one of the window's X windows.
  void on_x_focus_out();
  // The overlay hides: the keyboard goes back, once every key that went
  // down under the hold has come up.
  void release();
  bool keyboard_held() const { return keyboard_held_; }

 private:
  // Reads the held keys as the server sends them to the window.
  friend struct HeldKeys;
  // Hands the application a shortcut once the main loop is idle.
  void take_later(const Accelerator& accelerator);
  // Gives the keyboard back now.
  void let_go();
  // The first press of a key under the hold: Escape and Space end the
  // overlay.
  void note_press(unsigned long keysym);
  // Forgets the keys the server no longer has down (a release that went
  // elsewhere); true while one is still down.
  bool keys_still_down();
  // Lets go once the last key held over the overlay's end is up.
  void watch_keys_down();
  // The page hears the window lose the focus.
  void pass_focus_out();
  // After a focus-out held back while the X focus stayed here: passes one
  // on should the X focus leave before GTK sees the focus come back.
  void watch_lent_focus();

  GtkShell& shell_;
  GtkWidget* window_ = nullptr;
  std::weak_ptr<WebWindow> owner_;
  bool keyboard_held_ = false;       // the grab is ours
  bool on_window_ = false;           // held on the window (not the root)
  bool draining_ = false;            // only for keys down over the overlay's end
  uint64_t keyboard_holds_ = 0;      // one per hold_from_shortcut
  std::set<unsigned> down_;          // keycodes gone down under the hold
  bool ending_ = false;              // a key that ends the overlay was pressed
  std::optional<Accelerator> kept_;  // a shortcut for when the overlay has gone
  uint32_t last_key_time_ = 0;       // the last key press GTK gave the window
  unsigned last_keycode_ = 0;
  bool focus_lent_ = false;          // a focus-out held back
  bool passing_focus_out_ = false;
};

}  // namespace vexlo::gtk
