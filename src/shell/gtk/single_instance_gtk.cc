// One tray application per session: GtkApplication's uniqueness on the
// D-Bus session bus under the application id. A second start finds the
// first, asks it to activate (which shows its settings window) and ends.
// Without a session bus GApplication runs as a non-unique application.
#include <gtk/gtk.h>

#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {

Result<bool> GtkShell::hand_over_to_first_instance() {
  application_ = gtk_application_new(app_.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* shell = static_cast<GtkShell*>(data);
                     if (shell->hooks().on_second_instance) shell->hooks().on_second_instance();
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    // Still start, only without the hand-over.
    return fail(Error("could not register the application on the session bus: " + text));
  }
  if (!g_application_get_is_remote(G_APPLICATION(application_))) return false;
  g_application_activate(G_APPLICATION(application_));
  // The activation is a message on the bus: make sure it has left.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return true;
}

void GtkShell::release_single_instance() {
  if (application_) g_object_unref(application_);
  application_ = nullptr;
}

}  // namespace vexlo::gtk
