/*
 * Runs the application on GTK and X11: run opens the display, hands the launch to an already
 * running instance if there is one, builds the windows, then runs a GLib main loop until
 * request_exit quits it, and tears down in a fixed order. Other threads reach GTK only through
 * run_on_main, which queues a MainCall on the default main context and blocks until the main
 * thread ran it or finish_pending_calls gave it up. accepting_calls_, under calls_mutex_, limits
 * queuing to the loop's lifetime. Cursor queries and event emission to pages go through that path.
 */
#include "shell/gtk/shell_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "application_id.h"
#include "platform/x11/x11_connection.h"
#include "shell/gtk/window_gtk.h"

namespace vexlo {

std::unique_ptr<Shell> make_shell() { return std::make_unique<gtk::GtkShell>(); }

namespace gtk {

// Shared by the waiting thread and the main-thread callback: done wakes the waiter, and done
// without ran means the loop ended before the call could run.
struct GtkShell::MainCall {
  std::function<void()> call;
  bool done = false;  // guarded by calls_mutex_
  bool ran = false;   // guarded by calls_mutex_
  GtkShell* shell = nullptr;
};

GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  finish_pending_calls();
  if (loop_) g_main_loop_unref(loop_);
}

Result<int> GtkShell::run(const AppDefinition& app, ShellHooks hooks) {
  main_thread_ = std::this_thread::get_id();
  app_ = app;
  hooks_ = std::move(hooks);

  // gtk_init_check fails when no display can be opened; the message names DISPLAY only when it is
  // set and not empty.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = std::getenv("DISPLAY");
    return fail(Error(std::string("could not open the X display") + (name && *name ? " " + std::string(name) : "") +
                      " (this build runs on an X11 desktop)"));
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return fail(Error("this build runs on an X11 desktop only"));
  xdisplay_ = GDK_DISPLAY_XDISPLAY(display);
  // The desktop backend's X error handler stays in charge of its own
  // connections; errors on GTK's connection still reach GDK's handler.
  x11::forward_untrapped_x_errors(xdisplay_);
  // GDK's own handler ends the process at once, which would leave a
  // recording's file unfinished.
  x11::on_connection_lost(xdisplay_, [this] { end_after_display_lost(); });

  auto handed_over = hand_over_to_first_instance();
  // A true value means another instance took this launch, so this one ends with 0 before building
  // anything.
  if (!handed_over) return fail(std::move(handed_over).error());
  if (*handed_over) return 0;
  if (hooks_.on_first_instance) hooks_.on_first_instance();

  loop_ = g_main_loop_new(nullptr, FALSE);
  {
    std::lock_guard lock(calls_mutex_);
    // Opened before the windows and the setup hook, so calls queued from other threads during
    // setup wait and run once the loop starts.
    accepting_calls_ = true;
  }
  gtk_window_set_default_icon_list(nullptr);
  if (auto icon = default_window_icon()) {
    // The pixels are read as RGBA, 8 bits per channel, width*4 bytes per row; with no destroy
    // function the pixbuf uses icon's buffer in place.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                 static_cast<int>(icon->width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  watch_end_signals();
  Result<void> built = create_windows();
  if (built.ok()) {
    start_shortcut_filter();
    if (hooks_.setup) built = hooks_.setup();
  }
  // An exit asked before the loop runs must be checked here: g_main_loop_run starts the loop again
  // even after g_main_loop_quit.
  if (built.ok() && !exit_requested_) g_main_loop_run(loop_);

  // Pending calls fail first, so no thread stays blocked on a loop that will not run again.
  finish_pending_calls();
  stop_shortcut_filter();
  {
    std::lock_guard lock(tray_mutex_);
    tray_.reset();
  }
  destroy_windows();
  release_single_instance();
  // Last: what ran since the request to end ran within its deadline.
  stop_watching_end_signals();
  if (!built.ok()) return fail(std::move(built).error());
  return exit_code_.load();
}

void GtkShell::finish_pending_calls() {
  std::lock_guard lock(calls_mutex_);
  accepting_calls_ = false;
  // Each waiter wakes with ran still false and reports failure; a callback already scheduled sees
  // done and skips its call.
  for (auto& call : pending_calls_) call->done = true;
  pending_calls_.clear();
  calls_done_.notify_all();
}

Result<void> GtkShell::run_on_main(std::function<void()> call) {
  // On the main thread the call runs inline: queuing it would block the very loop that has to run
  // it.
  if (on_main_thread()) {
    call();
    return {};
  }
  auto pending = std::make_shared<MainCall>();
  pending->call = std::move(call);
  pending->shell = this;
  {
    std::lock_guard lock(calls_mutex_);
    // Checked under the lock finish_pending_calls takes, so a call is either in the list before it
    // is cleared or refused.
    if (!accepting_calls_) return fail(Error("the application's event loop is not running"));
    pending_calls_.push_back(pending);
  }
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& job = *static_cast<std::shared_ptr<MainCall>*>(data);
        GtkShell* shell = job->shell;
        {
          std::lock_guard lock(shell->calls_mutex_);
          if (job->done) return G_SOURCE_REMOVE;  // the loop ended first
        }
        job->call();
        std::lock_guard lock(shell->calls_mutex_);
        job->done = true;
        job->ran = true;
        std::erase(shell->pending_calls_, job);
        shell->calls_done_.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<MainCall>(pending), [](gpointer data) { delete static_cast<std::shared_ptr<MainCall>*>(data); });
  std::unique_lock lock(calls_mutex_);
  // done is set either by the callback above or by finish_pending_calls, whichever comes first.
  calls_done_.wait(lock, [&] { return pending->done; });
  if (!pending->ran) return fail(Error("the application's event loop ended before it could run the call"));
  return {};
}

void GtkShell::on_end_signal(const char* name) {
  if (hooks_.on_end_request) {
    hooks_.on_end_request(std::string("received ") + name);
  } else {
    request_exit(0);
  }
}

void GtkShell::end_after_display_lost() {
  // GTK cannot go on without its display. Calls handed to the main thread
  // fail from now on, so whatever the hook waits for is not held up by
  // this thread, which never returns to GTK.
  finish_pending_calls();
  if (hooks_.on_session_end) hooks_.on_session_end("lost the connection to the X display; ending");
  std::fflush(nullptr);
  _exit(1);
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  note_exit_asked();
  if (loop_) g_main_loop_quit(loop_);
}

std::optional<std::filesystem::path> GtkShell::log_folder() {
  const char* state = g_get_user_state_dir();
  // No folder when GLib gives no state directory; otherwise it is <state>/<application id>/logs.
  if (!state || !*state) return std::nullopt;
  return std::filesystem::path(state) / std::string(kApplicationId) / "logs";
}

Result<CursorPosition> GtkShell::cursor_position() {
  // Kept as the answer when the display, seat or pointer is missing.
  Result<CursorPosition> answer = fail(Error("no pointer on this display"));
  auto handed = run_on_main([&] {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // GDK reports logical pixels; the desktop's physical pixels are those
    // times the screen's scale.
    const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    answer = CursorPosition{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
  });
  if (!handed.ok()) return fail(std::move(handed).error());
  return answer;
}

uint32_t GtkShell::user_action_time(GtkWidget* window) {
  // The server answers through a property change, which GTK's toplevels
  // listen for (the root window does not: asking there would never end).
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  // A window not yet realized has no GdkWindow to receive the property change.
  if (!gdk_window) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(gdk_window);
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(Error("there is no window labelled " + std::string(label)));
  std::shared_ptr<WebWindow> target = it->second;
  const std::string script = WebWindow::event_script(event, payload);
  // Capturing by reference holds because run_on_main returns only after the call ran or was marked
  // done before it could run.
  return run_on_main([&] { target->run_script(script); });
}

Result<void> GtkShell::emit_all(std::string_view event, const nlohmann::json& payload) {
  const std::string script = WebWindow::event_script(event, payload);
  // The targets and the script are gathered on the calling thread; only run_script runs on the
  // main thread.
  std::vector<std::shared_ptr<WebWindow>> targets;
  for (auto& [label, window] : windows_) targets.push_back(window);
  return run_on_main([&] {
    for (auto& target : targets) target->run_script(script);
  });
}

}  // namespace gtk
}  // namespace vexlo
