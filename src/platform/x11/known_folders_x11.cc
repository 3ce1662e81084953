// Known folders of the Linux build: GLib's XDG look-ups.
#include "platform/known_folders.h"

#include <glib.h>

namespace vexlo {
namespace {

// A null or empty answer from GLib becomes no folder rather than an empty path.
std::optional<std::filesystem::path> folder(const gchar* path) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

// RoamingAppData maps to the XDG config folder and LocalAppData to the XDG data folder.
std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::RoamingAppData: return folder(g_get_user_config_dir());
    case KnownFolder::LocalAppData: return folder(g_get_user_data_dir());
    case KnownFolder::Pictures: return folder(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES));
    case KnownFolder::Profile: return folder(g_get_home_dir());
  }
  // Reached only for a value outside the enumerators handled by the switch.
  return std::nullopt;
}

}  // namespace vexlo
