#include "shell/gtk/input_hold_gtk.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <utility>

#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/still_gtk.h"
#include "shell/gtk/window_gtk.h"

namespace vexlo::gtk {

int input_opcode(Display* display) {
  static const int opcode = [display] {
    int opcode = -1, event = 0, error = 0;
    return XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ? opcode : -1;
  }();
  return opcode;
}

namespace {

// Whether the X server still has the keyboard focus in `window`'s toplevel
// (GTK may give it to a child window of its own).
bool holds_x_focus(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const Window toplevel = GDK_WINDOW_XID(gdk_window);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  for (Window w = focus; w != 0 && w != PointerRoot;) {
    if (w == toplevel) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (w == root) return false;
    w = parent;
  }
  return false;
}

// Calls `then` on the hold every `ms` milliseconds while it is there and
// `then` answers true.
void every(unsigned ms, const std::shared_ptr<InputHold>& hold, bool (*then)(InputHold&)) {
  struct Call {
    std::weak_ptr<InputHold> hold;
    bool (*then)(InputHold&);
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        auto self = call->hold.lock();
        return self && call->then(*self) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Call{hold, then}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

}  // namespace

struct HeldKeys {
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data);
};

void InputHold::attach(GtkWidget* window, std::weak_ptr<WebWindow> owner) {
  window_ = window;
  owner_ = std::move(owner);
  // A keyboard grab (one of our own global shortcuts being pressed) takes
  // the keys for a moment and GTK reports it as the focus leaving, though
  // the focus stays: only a focus that went elsewhere reaches the page.
  // Should the focus move on while the keys are lent (a window manager's
  // switcher), the focus-out is passed on then.
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<InputHold*>(data);
                     if (self->passing_focus_out_ || !holds_x_focus(widget)) return FALSE;
                     self->watch_lent_focus();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<InputHold*>(data)->focus_lent_ = false;
                     return FALSE;
                   }),
                   this);
  // The keys the held keyboard brings the window, read as they come from
  // the server: GTK drops those it has queued when the window hides.
  gdk_window_add_filter(nullptr, HeldKeys::filter, this);
  // A key the page left unhandled comes back from the web view as the same
  // event, for the window's own bindings: on the overlay it goes back to
  // the web view alone, which waits for it (without it, the web view takes
  // the next key for this one and never gives it to the page), and no
  // further (Shift+Tab would move the focus out of the page, which the page
  // takes as the window losing it; Alt would look for a mnemonic).
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* self = static_cast<InputHold*>(data);
                     const bool again = event->time == self->last_key_time_ && event->hardware_keycode == self->last_keycode_;
                     self->last_key_time_ = event->time;
                     self->last_keycode_ = event->hardware_keycode;
                     if (!self->keyboard_held_ || !again) return FALSE;
                     gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
                     return TRUE;
                   }),
                   this);
}

void InputHold::detach() {
  if (window_) gdk_window_remove_filter(nullptr, HeldKeys::filter, this);
  let_go();
  window_ = nullptr;
}

// Each key is the overlay's until it comes up, and its repeats are no
// gesture; a shortcut pressed after the key that ends the overlay waits
// for the overlay to go.
GdkFilterReturn HeldKeys::filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* self = static_cast<InputHold*>(data);
  auto* event = static_cast<XEvent*>(native);
  GdkWindow* gdk_window = self->window_ ? gtk_widget_get_window(self->window_) : nullptr;
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return GDK_FILTER_CONTINUE;
  unsigned keycode = 0, state = 0;
  Window target = 0;
  bool pressed = false, repeat = false;
  if (event->type == KeyPress || event->type == KeyRelease) {
    target = event->xkey.window;
    keycode = event->xkey.keycode;
    state = event->xkey.state;
    pressed = event->type == KeyPress;
  } else if (event->type == GenericEvent && event->xcookie.extension == input_opcode(event->xcookie.display) &&
             (event->xcookie.evtype == XI_KeyPress || event->xcookie.evtype == XI_KeyRelease) && event->xcookie.data) {
    const auto* key = static_cast<const XIDeviceEvent*>(event->xcookie.data);
    target = key->event;
    keycode = static_cast<unsigned>(key->detail);
    state = static_cast<unsigned>(key->mods.effective);
    pressed = event->xcookie.evtype == XI_KeyPress;
    repeat = (key->flags & XIKeyRepeat) != 0;
  } else {
    return GDK_FILTER_CONTINUE;
  }
  // To the window or to one of GTK's windows inside it (the web view's,
  // once the focus is there).
  if (target != GDK_WINDOW_XID(gdk_window)) {
    GdkWindow* inner = gdk_x11_window_lookup_for_display(gdk_window_get_display(gdk_window), target);
    if (!inner || gdk_window_get_toplevel(inner) != gdk_window) return GDK_FILTER_CONTINUE;
  }
  // Pressed while the window was still up: the overlay may have gone since.
  if (pressed && !repeat && self->ending_) {
    if (auto shortcut = self->shell_.shortcut_of(keycode, state)) {
      if (self->keyboard_held_ && !self->draining_) {
        self->kept_ = std::move(shortcut);
      } else {
        self->take_later(*shortcut);
      }
      return GDK_FILTER_REMOVE;
    }
  }
  if (!self->keyboard_held_ || !self->on_window_ || self->draining_) return GDK_FILTER_CONTINUE;
  if (!pressed) {
    self->down_.erase(keycode);
    return GDK_FILTER_CONTINUE;
  }
  if (!self->down_.insert(keycode).second || repeat) return GDK_FILTER_REMOVE;
  const unsigned long keysym = XkbKeycodeToKeysym(event->xany.display, static_cast<KeyCode>(keycode), 0, 0);
  self->note_press(keysym);
  return GDK_FILTER_CONTINUE;
}

void InputHold::hold_from_shortcut(std::function<bool()> in_use) {
  // Keys still down from the last overlay stay this hold's.
  draining_ = false;
  on_window_ = false;
  ending_ = false;
  kept_.reset();
  keys_still_down();
  auto owner = owner_.lock();
  if (!owner || !shell_.hold_keyboard(shared_from_this(), 0)) return let_go();
  keyboard_held_ = true;
  struct Wait {
    std::weak_ptr<InputHold> hold;
    uint64_t holds;
    std::function<bool()> in_use;
  };
  // Given back with the pointer's hold when no still comes in time.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kLongestHold.count()),
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        auto self = wait->hold.lock();
        if (self && self->window_ && self->keyboard_holds_ == wait->holds && !wait->in_use()) self->release();
        return G_SOURCE_REMOVE;
      },
      new Wait{weak_from_this(), ++keyboard_holds_, std::move(in_use)},
      +[](gpointer data) { delete static_cast<Wait*>(data); });
}

// Held on the window for as long as it is up: the window manager's keys
// (Alt+Tab and the like) cannot take the focus from it, and a key pressed
// after the one that ends the overlay is still seen here. The window takes
// the focus itself, should the window manager have given it elsewhere
// before the overlay came.
void InputHold::to_window() {
  if (!keyboard_held_ || draining_ || !window_) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) ||
      !shell_.hold_keyboard(shared_from_this(), GDK_WINDOW_XID(gdk_window))) {
    release();
    return;
  }
  on_window_ = true;
  if (holds_x_focus(window_)) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void InputHold::take_root_key(unsigned keycode, unsigned long keysym, bool pressed) {
  if (!pressed) {
    down_.erase(keycode);
    if (draining_ && !keys_still_down()) let_go();
    return;
  }
  // A repeat, or a key after the overlay's end: taken from the window
  // underneath, and dropped.
  if (!down_.insert(keycode).second || draining_) return;
  note_press(keysym);
  auto owner = owner_.lock();
  if (!owner) return;
  switch (keysym) {
    case XK_Escape: owner->take_held_key(StillKey::Escape); break;
    case XK_space: owner->take_held_key(StillKey::Space); break;
    case XK_Return:
    case XK_KP_Enter: owner->take_held_key(StillKey::Enter); break;
    default: break;
  }
}

void InputHold::note_press(unsigned long keysym) {
  if (keysym == XK_Escape || keysym == XK_space) ending_ = true;
}

void InputHold::note_end() {
  if (keyboard_held_ && on_window_ && !draining_) ending_ = true;
}

bool InputHold::keeps_shortcut(const Accelerator& accelerator) {
  if (!keyboard_held_ || draining_ || !ending_) return false;
  kept_ = accelerator;
  return true;
}

void InputHold::on_x_focus_out() {
  if (!keyboard_held_ || !on_window_ || draining_ || !window_) return;
  // Looked at once the event's turn is over: the focus may have moved to a
  // window of our own.
  every(0, shared_from_this(), [](InputHold& self) {
    if (!self.keyboard_held_ || !self.on_window_ || self.draining_ || !self.window_ ||
        !gtk_widget_get_visible(self.window_) || holds_x_focus(self.window_)) {
      return false;
    }
    // Another window has the focus: the page hears it as a loss of focus,
    // and the keys typed from now on are that window's.
    self.release();
    self.pass_focus_out();
    return false;
  });
}

void InputHold::release() {
  if (!keyboard_held_) return;
  if (kept_) take_later(*std::exchange(kept_, std::nullopt));
  if (!keys_still_down()) return let_go();
  if (draining_) return;
  // The window goes, and its grab with it: the keys still down are held on
  // the root window, where no window sees them.
  if (on_window_ && !shell_.hold_keyboard(shared_from_this(), 0)) return let_go();
  on_window_ = false;
  draining_ = true;
  ++keyboard_holds_;
  every(100, shared_from_this(), [](InputHold& self) {
    if (!self.draining_) return false;
    if (self.keys_still_down()) return true;
    self.let_go();
    return false;
  });
}

// Once the overlay's end is through (the application frees the capture
// after the window has hidden).
void InputHold::take_later(const Accelerator& accelerator) {
  struct Kept {
    GtkShell* shell;
    Accelerator accelerator;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* kept = static_cast<Kept*>(data);
        kept->shell->take_shortcut(kept->accelerator);
        return G_SOURCE_REMOVE;
      },
      new Kept{&shell_, accelerator}, +[](gpointer data) { delete static_cast<Kept*>(data); });
}

void InputHold::let_go() {
  if (!keyboard_held_) return;
  keyboard_held_ = false;
  on_window_ = false;
  draining_ = false;
  shell_.release_keyboard(this);
}

bool InputHold::keys_still_down() {
  if (down_.empty()) return false;
  char keys[32] = {};
  XQueryKeymap(gdk_x11_get_default_xdisplay(), keys);
  std::erase_if(down_, [&](unsigned code) { return code >= 256 || !(keys[code / 8] & (1 << (code % 8))); });
  return !down_.empty();
}

void InputHold::pass_focus_out() {
  if (!window_ || !gtk_widget_get_window(window_)) return;
  GdkEvent* out = gdk_event_new(GDK_FOCUS_CHANGE);
  out->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
  out->focus_change.send_event = TRUE;
  out->focus_change.in = FALSE;
  passing_focus_out_ = true;
  gtk_widget_event(window_, out);
  passing_focus_out_ = false;
  gdk_event_free(out);
}

void InputHold::watch_lent_focus() {
  if (focus_lent_) return;
  focus_lent_ = true;
  every(100, shared_from_this(), [](InputHold& self) {
    if (!self.window_ || !self.focus_lent_) return false;
    if (!gtk_widget_get_visible(self.window_)) {
      self.focus_lent_ = false;
      return false;
    }
    if (holds_x_focus(self.window_)) return true;
    self.focus_lent_ = false;
    self.pass_focus_out();
    return false;
  });
}

}  // namespace vexlo::gtk
