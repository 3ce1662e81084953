// The keyboard and the focus of one web window, as the overlay holds them
// beside its page. It owns:
// - the keyboard grab taken at a shortcut's press (on the root window, the
//   still answering Escape, Space and Enter), moved to the window once it is
//   mapped and given back once the window has the X focus, or at hide;
// - the focus hand-over: a focus-out that a keyboard grab reports while the
//   X focus stays here is held back from the page, and passed on should the
//   X focus leave while the keys are lent.
// The pointer's hold is the still's (still_gtk.h), which draws the drags it
// holds. Main thread only, unless said otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace vexlo::gtk {

class GtkShell;
class WebWindow;

class InputHold final : public std::enable_shared_from_this<InputHold> {
 public:
  explicit InputHold(GtkShell& shell) : shell_(shell) {}

  // Follows the focus of `window`, the toplevel of `owner`. Connected
  // before the web view is added: the page hears only what passes here.
  void attach(GtkWidget* window, std::weak_ptr<WebWindow> owner);
  // The window is going: nothing more is heard of it.
  void detach() { window_ = nullptr; }

  // From a shortcut's press on, every key is the owner's (on the root
  // window: none reaches the window that had the focus). Given back after
  // the still's longest hold when `in_use` says no still nor window came.
  void hold_from_shortcut(std::function<bool()> in_use);
  // The window is on screen: the held keys are its own from now on.
  void to_window();
  // The X server says a focus came to one of the window's X windows.
  void on_x_focus_in();
  void release();
  bool keyboard_held() const { return keyboard_held_; }

 private:
  // After a focus-out held back while the X focus stayed here: passes one
  // on should the X focus leave before GTK sees the focus come back.
  void watch_lent_focus();

  GtkShell& shell_;
  GtkWidget* window_ = nullptr;
  std::weak_ptr<WebWindow> owner_;
  bool keyboard_held_ = false;       // hold_from_shortcut took it
  uint64_t keyboard_holds_ = 0;      // one per hold_from_shortcut
  bool focus_lent_ = false;          // a focus-out held back
  bool passing_focus_out_ = false;
};

}  // namespace vexlo::gtk
