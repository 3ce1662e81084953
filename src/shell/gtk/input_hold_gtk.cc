#include "shell/gtk/input_hold_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <utility>

#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/still_gtk.h"
#include "shell/gtk/window_gtk.h"

namespace vexlo::gtk {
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

}  // namespace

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
}

void InputHold::hold_from_shortcut(std::function<bool()> in_use) {
  release();
  auto owner = owner_.lock();
  if (!owner || !shell_.hold_keyboard(owner, 0)) return;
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

void InputHold::release() {
  if (!keyboard_held_) return;
  keyboard_held_ = false;
  shell_.release_keyboard(owner_.lock().get());
}

// Where the window has the X focus already, the keyboard is simply given
// back; else it is held for this window (GTK then hears the focus come
// here, as it does for any grab) until the window manager gives it the
// focus. A window manager that never does leaves the keys with the overlay
// until it hides.
void InputHold::to_window() {
  if (!keyboard_held_ || !window_) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  auto owner = owner_.lock();
  if (holds_x_focus(window_) || !owner || !gdk_window || !GDK_IS_X11_WINDOW(gdk_window) ||
      !shell_.hold_keyboard(owner, GDK_WINDOW_XID(gdk_window))) {
    release();
  }
}

void InputHold::on_x_focus_in() {
  if (keyboard_held_ && window_ && holds_x_focus(window_)) release();
}

void InputHold::watch_lent_focus() {
  if (focus_lent_) return;
  focus_lent_ = true;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      +[](gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<InputHold>*>(data)->lock();
        if (!self || !self->window_ || !self->focus_lent_) return G_SOURCE_REMOVE;
        if (!gtk_widget_get_visible(self->window_)) {
          self->focus_lent_ = false;
          return G_SOURCE_REMOVE;
        }
        if (holds_x_focus(self->window_)) return G_SOURCE_CONTINUE;
        self->focus_lent_ = false;
        GdkEvent* out = gdk_event_new(GDK_FOCUS_CHANGE);
        out->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(self->window_)));
        out->focus_change.send_event = TRUE;
        out->focus_change.in = FALSE;
        self->passing_focus_out_ = true;
        gtk_widget_event(self->window_, out);
        self->passing_focus_out_ = false;
        gdk_event_free(out);
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<InputHold>(weak_from_this()),
      +[](gpointer data) { delete static_cast<std::weak_ptr<InputHold>*>(data); });
}

}  // namespace vexlo::gtk
