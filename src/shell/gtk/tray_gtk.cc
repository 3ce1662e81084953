// The tray icon. Where the session has a StatusNotifierWatcher, the icon is
// a StatusNotifierItem of our own on the session bus, its menu exported
// over com.canonical.dbusmenu (libdbusmenu-glib): the item answers the
// host's Activate (a left click) as well as showing the menu on a right
// click. Without a watcher (or without a session bus) it is an XEmbed
// system-tray icon (GtkStatusIcon), which gets the clicks from the X server
// itself; the same GtkMenu pops up on a right click there. The tooltip text
// is also the item's title.
// A watcher alone shows nothing: the item goes through it only while it has
// a host registered (a panel that draws items), and the XEmbed icon stands
// in the rest of the time, as the watcher's host signals tell.
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "application_id.h"
#include "image_encode.h"
#include "log.h"
#include "shell/gtk/shell_gtk.h"
#include "twin_claim.h"

namespace vexlo::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kLogTarget = "vexlo_lib::tray";

constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// A menu text: the label before a tab, the shortcut hint after it.
struct LabelParts {
  std::string label;
  std::string hint;  // empty when there is none
};

LabelParts split_label(const std::string& text) {
  const size_t tab = text.find('\t');
  if (tab == std::string::npos) return {text, {}};
  return {text.substr(0, tab), text.substr(tab + 1)};
}

// The GDK key of a hint, VoidSymbol when it names none.
guint hint_key(const std::string& hint) {
  return hint == "PrintScreen" ? GDK_KEY_Print : gdk_keyval_from_name(hint.c_str());
}

}  // namespace

class TrayGtk final : public TrayIcon {
 public:
  TrayGtk(GtkShell& shell, TraySpec spec) : shell_(shell), spec_(std::move(spec)) {}
  ~TrayGtk() override {
    auto released = shell_.run_on_main([this] { release(); });
    (void)released;  // after the loop's end the process is ending
  }

  Result<void> build();
  const std::string& id() const { return spec_.id; }

  Result<void> set_tooltip(std::string_view text) override {
    const std::string tooltip(text);
    return shell_.run_on_main([&] {
      spec_.tooltip = tooltip;
      emit_item_signal("NewTitle");
      emit_item_signal("NewToolTip");
      if (status_icon_) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(status_icon_, tooltip.c_str());
        gtk_status_icon_set_title(status_icon_, tooltip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    });
  }

  Result<void> set_item_text(std::string_view item_id, std::string_view text) override {
    const std::string id(item_id);
    const std::string label(text);
    bool found = false;
    auto handed = shell_.run_on_main([&] {
      auto it = items_.find(id);
      if (it == items_.end()) return;
      found = true;
      set_label(it->second, label);
    });
    if (!handed.ok()) return handed;
    if (!found) return fail(Error("the tray menu has no item " + id));
    return {};
  }

 private:
  // One menu item, in both menus: the exported one and the GtkMenu (each
  // kept alive by its menu).
  struct Item {
    TrayGtk* tray = nullptr;
    std::string id;
    DbusmenuMenuitem* exported = nullptr;
    GtkWidget* widget = nullptr;
  };

  static void set_label(Item& item, const std::string& text);
  void build_menus();
  Result<std::string> write_icon_file();
  void start_item();
  void watcher_appeared(const char* owner);
  void watcher_vanished();
  template <void (TrayGtk::*answered)(GVariant* answer, const GError* error)>
  void call_watcher(const char* name, const char* interface, const char* method, GVariant* args,
                    const GVariantType* reply);
  void register_with_watcher();
  void on_registration_answer(GVariant* answer, const GError* error);
  void read_host_registered();
  void on_host_answer(GVariant* answer, const GError* error);
  void show_where_seen();
  void show_status_icon(bool visible);
  void emit_item_signal(const char* name);
  void report_click(MouseButton button, ButtonState state, bool twice = false);
  void popup_menu();
  GVariant* item_property(const std::string& name);
  void release();

  GtkShell& shell_;
  TraySpec spec_;
  std::map<std::string, Item> items_;

  // The exported menu and the GtkMenu of the XEmbed icon (and of hosts
  // that ask the item to show its own menu).
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  GtkWidget* menu_ = nullptr;

  // The picture as a file for hosts that take an icon by name; empty when
  // it could not be written (hosts then have the picture itself).
  std::string icon_name_;
  std::string icon_folder_;

  GDBusConnection* bus_ = nullptr;
  guint item_registration_ = 0;
  guint watcher_watch_ = 0;
  GCancellable* cancellable_ = nullptr;

  // The watcher of the moment (its unique name), its host signals, and what
  // it said: the item goes through it only while both hold.
  std::string watcher_owner_;
  guint host_signals_ = 0;
  bool item_registered_ = false;
  bool host_registered_ = false;
  // Until the watcher has answered both, nothing changes on screen.
  bool registration_answered_ = false;
  bool host_answered_ = false;
  bool shown_by_host_ = false;

  GtkStatusIcon* status_icon_ = nullptr;
};

// The label goes to both menus; a hint after a tab is shown as the item's
// shortcut, the way menus show accelerators (it does not act as one).
void TrayGtk::set_label(Item& item, const std::string& text) {
  const LabelParts parts = split_label(text);
  dbusmenu_menuitem_property_set(item.exported, DBUSMENU_MENUITEM_PROP_LABEL, parts.label.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), parts.label.c_str());
  if (parts.hint.empty()) return;
  const guint key = hint_key(parts.hint);
  if (key == GDK_KEY_VoidSymbol) return;
  const char* key_name = gdk_keyval_name(key);
  if (key_name) {
    GVariantBuilder combos;
    g_variant_builder_init(&combos, G_VARIANT_TYPE("aas"));
    const char* combo[] = {key_name};
    g_variant_builder_add_value(&combos, g_variant_new_strv(combo, 1));
    dbusmenu_menuitem_property_set_variant(item.exported, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                           g_variant_builder_end(&combos));
  }
  GtkWidget* accel_label = gtk_bin_get_child(GTK_BIN(item.widget));
  if (GTK_IS_ACCEL_LABEL(accel_label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(accel_label), key, static_cast<GdkModifierType>(0));
  }
}

void TrayGtk::build_menus() {
  menu_root_ = dbusmenu_menuitem_new();
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const TrayMenuEntry& entry : spec_.menu) {
    DbusmenuMenuitem* exported = dbusmenu_menuitem_new();
    if (entry.is_separator()) {
      dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      dbusmenu_menuitem_child_append(menu_root_, exported);
      g_object_unref(exported);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
      continue;
    }
    Item& item = items_[entry.id];
    item.tray = this;
    item.id = entry.id;
    item.exported = exported;
    item.widget = gtk_menu_item_new_with_label("");
    set_label(item, entry.text);
    auto chosen = +[](Item* item) {
      if (item->tray->spec_.on_menu) item->tray->spec_.on_menu(item->id);
    };
    g_signal_connect_swapped(exported, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(chosen), &item);
    g_signal_connect_swapped(item.widget, "activate", G_CALLBACK(chosen), &item);
    dbusmenu_menuitem_child_append(menu_root_, exported);
    g_object_unref(exported);  // the root keeps it
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item.widget);
  }
  gtk_widget_show_all(menu_);
}

// Hosts that take an icon by name read it from a file: the picture is
// written once into the user's runtime folder, through its twin like every
// file the program writes, so that a link or pipe put at either name is
// replaced or refused, never written through.
Result<std::string> TrayGtk::write_icon_file() {
  const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / std::string(kApplicationId);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(Error("could not create " + folder.string() + ": " + ec.message()));
  auto png = encode_image(*spec_.icon, "png", 100);
  if (!png) return fail(std::move(png).error());
  const std::filesystem::path path = std::filesystem::absolute(folder / (spec_.id + ".png"), ec);
  if (ec) return fail(Error("could not write " + folder.string() + ": " + ec.message()));
  if (auto written = write_through_twin(path, *png); !written) return fail(Error(written.error().error.message));
  return folder.string();
}

GVariant* TrayGtk::item_property(const std::string& name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(spec_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(icon_name_.c_str());
  if (name == "IconThemePath") return g_variant_new_string(icon_folder_.c_str());
  if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "IconPixmap" || name == "ToolTip") {
    // ARGB32 in network byte order.
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (spec_.icon && spec_.icon->width > 0 && name == "IconPixmap") {
      const RgbaBitmap& icon = *spec_.icon;
      std::vector<uint8_t> argb(icon.pixels.size());
      for (size_t i = 0; i + 3 < icon.pixels.size(); i += 4) {
        argb[i] = icon.pixels[i + 3];
        argb[i + 1] = icon.pixels[i];
        argb[i + 2] = icon.pixels[i + 1];
        argb[i + 3] = icon.pixels[i + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<int>(icon.width), static_cast<int>(icon.height), bytes);
    }
    if (name == "IconPixmap") return g_variant_builder_end(&pixmaps);
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_builder_end(&pixmaps), spec_.tooltip.c_str(), "");
  }
  return nullptr;
}

void TrayGtk::emit_item_signal(const char* name) {
  if (!bus_ || !item_registration_) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
}

void TrayGtk::report_click(MouseButton button, ButtonState state, bool twice) {
  if (!spec_.on_icon) return;
  TrayIconEvent event;
  event.kind = twice ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
  event.button = button;
  event.state = state;
  spec_.on_icon(event);
}

void TrayGtk::popup_menu() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, 0, gtk_get_current_event_time());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayGtk::start_item() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    VEXLO_INFO(kLogTarget, std::string("no session bus (") + (error ? error->message : "unknown error") +
                               "): the tray icon goes to an XEmbed tray");
    g_clear_error(&error);
    show_status_icon(true);
    return;
  }
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      // Methods: a host's clicks.
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
          GDBusMethodInvocation* invocation, gpointer data) {
        auto* tray = static_cast<TrayGtk*>(data);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        const std::string name = method;
        if (name == "Activate") {
          tray->report_click(MouseButton::Left, ButtonState::Up);
        } else if (name == "SecondaryActivate") {
          tray->report_click(MouseButton::Middle, ButtonState::Up);
        } else if (name == "ContextMenu") {
          tray->popup_menu();
        }
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
          gpointer data) -> GVariant* {
        GVariant* value = static_cast<TrayGtk*>(data)->item_property(property);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return value;
      },
      nullptr,
      {}};
  item_registration_ =
      g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
  if (!item_registration_) {
    VEXLO_WARN(kLogTarget, std::string("could not put the tray icon on the session bus (") +
                               (error ? error->message : "unknown error") + "): it goes to an XEmbed tray");
    g_clear_error(&error);
    show_status_icon(true);
    return;
  }
  menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server_, menu_root_);

  // Without a watcher the icon waits in the XEmbed tray.
  watcher_watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        static_cast<TrayGtk*>(data)->watcher_appeared(owner);
      },
      +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayGtk*>(data)->watcher_vanished(); },
      this, nullptr);
}

// The item registers with the watcher at once, and the watcher's host
// signals are followed from before its host property is read, so that no
// change between the two is missed.
void TrayGtk::watcher_appeared(const char* owner) {
  if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  watcher_owner_ = owner;
  item_registered_ = false;
  host_registered_ = false;
  registration_answered_ = false;
  host_answered_ = false;
  host_signals_ = g_dbus_connection_signal_subscribe(
      bus_, owner, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer data) {
        const std::string name = signal;
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
          // Another host may remain when one goes: the watcher knows.
          static_cast<TrayGtk*>(data)->read_host_registered();
        }
      },
      this, nullptr);
  register_with_watcher();
  read_host_registered();
}

void TrayGtk::watcher_vanished() {
  if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  host_signals_ = 0;
  watcher_owner_.clear();
  item_registered_ = false;
  host_registered_ = false;
  show_where_seen();
}

// Calls the watcher at `name`; `answered` gets the answer or the error (each
// released after it returns) on the main thread, unless the tray is gone.
template <void (TrayGtk::*answered)(GVariant* answer, const GError* error)>
void TrayGtk::call_watcher(const char* name, const char* interface, const char* method, GVariant* args,
                           const GVariantType* reply) {
  g_dbus_connection_call(
      bus_, name, kWatcherPath, interface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          (static_cast<TrayGtk*>(data)->*answered)(answer, error);
        }
        if (answer) g_variant_unref(answer);
        g_clear_error(&error);
      },
      this);
}

void TrayGtk::read_host_registered() {
  if (watcher_owner_.empty()) return;
  call_watcher<&TrayGtk::on_host_answer>(watcher_owner_.c_str(), kPropertiesInterface, "Get",
                                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                         G_VARIANT_TYPE("(v)"));
}

void TrayGtk::on_host_answer(GVariant* answer, const GError* error) {
  if (!answer) {
    // A watcher that cannot say is taken at its word that it shows the
    // items it takes.
    VEXLO_INFO(kLogTarget, std::string("the tray does not say whether it has a host (") + error->message + ")");
    host_registered_ = true;
  } else {
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    host_registered_ = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
  }
  host_answered_ = true;
  show_where_seen();
}

void TrayGtk::register_with_watcher() {
  call_watcher<&TrayGtk::on_registration_answer>(kWatcherName, kWatcherName, "RegisterStatusNotifierItem",
                                                 g_variant_new("(s)", kItemPath), nullptr);
}

void TrayGtk::on_registration_answer(GVariant* answer, const GError* error) {
  if (!answer) {
    VEXLO_WARN(kLogTarget,
               std::string("the tray did not take the icon (") + error->message + "): it goes to an XEmbed tray");
  }
  item_registered_ = answer != nullptr;
  registration_answered_ = true;
  show_where_seen();
}

// The XEmbed icon unless a host shows the item.
void TrayGtk::show_where_seen() {
  if (!watcher_owner_.empty() && !(registration_answered_ && host_answered_)) return;
  const bool by_host = item_registered_ && host_registered_;
  if (by_host != shown_by_host_) {
    VEXLO_INFO(kLogTarget, by_host ? "the tray icon is shown by a StatusNotifier host"
                                   : "no StatusNotifier host shows the tray icon: it goes to an XEmbed tray");
  }
  shown_by_host_ = by_host;
  show_status_icon(!by_host);
}

// The XEmbed icon, made when first needed and hidden while a
// StatusNotifier host shows the item.
void TrayGtk::show_status_icon(bool visible) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!visible) {
    if (status_icon_) gtk_status_icon_set_visible(status_icon_, FALSE);
    return;
  }
  if (!status_icon_) {
    status_icon_ = gtk_status_icon_new();
    if (spec_.icon && spec_.icon->width > 0) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec_.icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(spec_.icon->width),
                                                   static_cast<int>(spec_.icon->height),
                                                   static_cast<int>(spec_.icon->width * 4), nullptr, nullptr);
      gtk_status_icon_set_from_pixbuf(status_icon_, pixbuf);
      g_object_unref(pixbuf);
    } else {
      gtk_status_icon_set_from_icon_name(status_icon_, "image-x-generic");
    }
    gtk_status_icon_set_name(status_icon_, spec_.id.c_str());
    gtk_status_icon_set_title(status_icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(status_icon_, spec_.tooltip.c_str());
    auto button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
      auto* tray = static_cast<TrayGtk*>(data);
      const MouseButton which = event->button == 1   ? MouseButton::Left
                                : event->button == 2 ? MouseButton::Middle
                                                     : MouseButton::Right;
      if (event->type == GDK_BUTTON_RELEASE) {
        tray->report_click(which, ButtonState::Up);
      } else if (event->type == GDK_2BUTTON_PRESS) {
        tray->report_click(which, ButtonState::Down, /*twice=*/true);
      } else if (event->type == GDK_BUTTON_PRESS) {
        tray->report_click(which, ButtonState::Down);
      }
      return FALSE;  // the icon's own handling (the menu on a right click) goes on
    };
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(button), this);
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(button), this);
    g_signal_connect_swapped(status_icon_, "popup-menu", G_CALLBACK(+[](TrayGtk* tray) { tray->popup_menu(); }),
                             this);
  }
  gtk_status_icon_set_visible(status_icon_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

Result<void> TrayGtk::build() {
  if (spec_.icon && spec_.icon->width > 0) {
    // Hosts that cannot read the file still get the picture itself.
    auto folder = write_icon_file();
    if (folder.ok()) {
      icon_folder_ = *folder;
      icon_name_ = spec_.id;
    } else {
      VEXLO_WARN(kLogTarget, "the tray icon's picture is not on disk (" + folder.error().joined() +
                                 "): tray hosts that read icons from files show none");
    }
  }
  build_menus();
  cancellable_ = g_cancellable_new();
  start_item();
  return {};
}

void TrayGtk::release() {
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_clear_object(&cancellable_);
  }
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  watcher_watch_ = 0;
  if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  host_signals_ = 0;
  if (item_registration_) g_dbus_connection_unregister_object(bus_, item_registration_);
  item_registration_ = 0;
  g_clear_object(&menu_server_);
  g_clear_object(&menu_root_);
  g_clear_object(&bus_);
  if (status_icon_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(status_icon_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_clear_object(&status_icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_clear_object(&menu_);
  }
}

Result<std::shared_ptr<TrayIcon>> GtkShell::create_tray(TraySpec spec) {
  std::lock_guard lock(tray_mutex_);
  if (tray_) return fail(Error("the tray icon exists already"));
  auto tray = std::make_shared<TrayGtk>(*this, std::move(spec));
  Result<void> built;
  auto handed = run_on_main([&] { built = tray->build(); });
  if (!handed.ok()) return fail(std::move(handed).error());
  if (!built.ok()) return fail(std::move(built).error());
  tray_ = tray;
  return std::shared_ptr<TrayIcon>(tray);
}

std::shared_ptr<TrayIcon> GtkShell::tray(std::string_view id) {
  std::lock_guard lock(tray_mutex_);
  if (tray_ && tray_->id() == id) return tray_;
  return nullptr;
}

std::optional<RgbaBitmap> GtkShell::default_window_icon() { return app_icon(); }

}  // namespace vexlo::gtk
