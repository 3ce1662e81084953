// One tray application per session: the first start owns the application
// id as a name on the D-Bus session bus. A later start asks the owner to
// take it over (the owner shows its settings window) and ends. An owner
// that is ending refuses: the start then waits for the name to come free
// and becomes the first instance, so that a start made while the running
// one quits is never lost to it. Without a session bus every start runs.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <thread>

#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

constexpr const char* kObjectPath = "/instance";
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string interface_name(const std::string& application_id) { return application_id + ".Instance"; }

std::string seconds_text(std::chrono::milliseconds span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(span).count());
  return text;
}

// What the bus answered a request for the name; 0 when it did not.
unsigned request_name(GDBusConnection* bus, const std::string& name, GError** error) {
  constexpr unsigned kDoNotQueue = 4;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  if (!reply) return 0;
  unsigned answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer;
}

}  // namespace

Result<bool> GtkShell::hand_over_to_first_instance() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // Still start, only without the hand-over.
    g_clear_error(&error);
    return false;
  }
  const std::string name = app_.application_id;
  const std::string interface = interface_name(name);
  // Answered on the main loop: whether this instance took the start over.
  const std::string xml = "<node><interface name='" + interface +
                          "'><method name='TakeOver'><arg type='b' direction='out'/></method></interface></node>";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
          GDBusMethodInvocation* invocation, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        const bool taken = shell->take_second_start();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", taken));
      },
      nullptr, nullptr, {}};
  // Before the name is asked for: a start that finds the name finds this too.
  instance_object_ = g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &vtable, this, nullptr,
                                                       nullptr);
  g_dbus_node_info_unref(node);
  bus_ = bus;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kHandOverPatience;
  const std::string within = " within " + seconds_text(kHandOverPatience);
  std::string cause = "it did not answer" + within;
  for (;;) {
    const unsigned answer = request_name(bus, name, &error);
    constexpr unsigned kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
      owns_name_ = true;
      return false;
    }
    if (answer != kExists) {
      // Still start, only without the hand-over.
      g_clear_error(&error);
      release_single_instance();
      return false;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), kObjectPath, interface.c_str(), "TakeOver", nullptr,
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  static_cast<int>(left.count()), nullptr, &error);
    if (reply) {
      gboolean taken = FALSE;
      g_variant_get(reply, "(b)", &taken);
      g_variant_unref(reply);
      if (taken) {
        release_single_instance();
        return true;
      }
      cause = "it is quitting and still held the name after " + seconds_text(kHandOverPatience);
    } else {
      // A holder that has just let the name go, or that is still starting.
      cause = std::string("it did not answer") + within + ": " + (error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  release_single_instance();
  return fail(Error(cause).context("another Vexlo holds the application's name on the session bus but did not take "
                                   "this start over"));
}

bool GtkShell::take_second_start() {
  // An instance that is ending leaves the start to become the first one.
  if (exit_requested_.load() || (hooks_.is_ending && hooks_.is_ending())) return false;
  if (hooks_.on_second_instance) hooks_.on_second_instance();
  return true;
}

void GtkShell::release_single_instance() {
  if (!bus_) return;
  if (instance_object_) g_dbus_connection_unregister_object(bus_, instance_object_);
  instance_object_ = 0;
  if (owns_name_) {
    // At once, not when the process ends: a start waiting for the name gets it.
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", app_.application_id.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    owns_name_ = false;
  }
  g_object_unref(bus_);
  bus_ = nullptr;
}

}  // namespace vexlo::gtk
