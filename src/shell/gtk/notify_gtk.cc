// Desktop notifications: org.freedesktop.Notifications on the session bus,
// the service every Linux desktop (and its notification daemon) answers.
#include <gio/gio.h>

#include <string>

#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

// Long enough for a daemon started on demand by the bus; a notification
// never waits longer than that on a desktop without one.
constexpr gint kNotifyTimeoutMs = 5000;

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<void> GtkShell::notify(std::string_view title, std::string_view body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(Error("no session bus: " + take_error(error)));
  // The body may hold markup for some daemons: plain text is escaped.
  gchar* escaped = g_markup_escape_text(std::string(body).c_str(), -1);
  const std::string summary(title);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));  // critical: stays until seen
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("vexlo"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Vexlo", 0u, "dialog-error", summary.c_str(), escaped, &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  g_free(escaped);
  g_object_unref(bus);
  if (!reply) return fail(Error("the desktop's notification service did not answer: " + take_error(error)));
  g_variant_unref(reply);
  return {};
}

}  // namespace vexlo::gtk
