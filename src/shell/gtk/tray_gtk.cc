// The tray icon: a StatusNotifierItem through libayatana-appindicator, its
// menu exported over com.canonical.dbusmenu. The tooltip text is the item's
// title (the one text the indicator carries). Tray hosts send a left click
// as Activate, which the indicator library does not pass on: there the
// menu's own items serve.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "application_id.h"
#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {

class TrayGtk final : public TrayIcon {
 public:
  TrayGtk(GtkShell& shell, TraySpec spec) : shell_(shell), spec_(std::move(spec)) {}
  ~TrayGtk() override {
    auto released = shell_.run_on_main([this] {
      if (indicator_) g_object_unref(indicator_);
      indicator_ = nullptr;
    });
    (void)released;  // after the loop's end the process is ending
  }

  Result<void> build();
  const std::string& id() const { return spec_.id; }

  Result<void> set_tooltip(std::string_view text) override {
    const std::string title(text);
    return shell_.run_on_main([&] { app_indicator_set_title(indicator_, title.c_str()); });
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
  // Text before a tab is the label; text after it is the shortcut hint,
  // shown the way menus show accelerators.
  static void set_label(GtkWidget* item, const std::string& text) {
    const size_t tab = text.find('\t');
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.substr(0, tab).c_str());
    if (tab == std::string::npos) return;
    const std::string hint = text.substr(tab + 1);
    guint key = hint == "PrintScreen" ? GDK_KEY_Print : gdk_keyval_from_name(hint.c_str());
    if (key == GDK_KEY_VoidSymbol) return;
    // The menu exporter reads hints from the item's accelerators; the
    // group is never attached to a window, so the key itself does nothing.
    static GtkAccelGroup* hints = gtk_accel_group_new();
    gtk_widget_add_accelerator(item, "activate", hints, key, static_cast<GdkModifierType>(0), GTK_ACCEL_VISIBLE);
  }

  struct ItemContext {
    TrayGtk* tray;
    std::string id;
  };

  Result<std::string> write_icon_file();

  GtkShell& shell_;
  TraySpec spec_;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  std::vector<std::unique_ptr<ItemContext>> contexts_;
};

// The indicator names its icon by file: the picture is written once into
// the user's runtime folder.
Result<std::string> TrayGtk::write_icon_file() {
  const RgbaBitmap& icon = *spec_.icon;
  const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / std::string(kApplicationId);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(Error("could not create " + folder.string() + ": " + ec.message()));
  const std::filesystem::path path = folder / (spec_.id + ".png");
  const std::filesystem::path temporary = folder / (spec_.id + ".png.tmp");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(Error("could not write " + temporary.string() + ": " + text));
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) return fail(Error("could not write " + path.string() + ": " + ec.message()));
  return folder.string();
}

Result<void> TrayGtk::build() {
  std::string icon_name;
  std::string icon_folder;
  if (spec_.icon && spec_.icon->width > 0) {
    auto folder = write_icon_file();
    if (!folder.ok()) return fail(std::move(folder).error().context("could not build the tray icon"));
    icon_folder = *folder;
    icon_name = spec_.id;
  }
  indicator_ = app_indicator_new(spec_.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return fail(Error("could not build the tray icon"));
  if (!icon_folder.empty()) {
    // Without a tray host the indicator falls back to a GtkStatusIcon, and
    // that fallback reads past the end of the icon theme's search path
    // unless the indicator's folder is already on it: put it there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder.c_str());
    app_indicator_set_icon_theme_path(indicator_, icon_folder.c_str());
  }
  app_indicator_set_title(indicator_, spec_.tooltip.c_str());

  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuEntry& entry : spec_.menu) {
    if (entry.is_separator()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label("");
    set_label(item, entry.text);
    auto context = std::make_unique<ItemContext>(ItemContext{this, entry.id});
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* context = static_cast<ItemContext*>(data);
                       if (context->tray->spec_.on_menu) context->tray->spec_.on_menu(context->id);
                     }),
                     context.get());
    contexts_.push_back(std::move(context));
    items_[entry.id] = item;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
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
