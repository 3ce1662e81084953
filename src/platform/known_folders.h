// The user's known folders, looked up through the desktop's own facility
// (the shell's known folders on Windows, the XDG folders through GLib on
// Linux). Each backend defines known_folder.
#pragma once

#include <filesystem>
#include <optional>

namespace vexlo {

enum class KnownFolder {
  RoamingAppData,  // settings: FOLDERID_RoamingAppData / the XDG user config dir
  LocalAppData,    // logs: FOLDERID_LocalAppData / the XDG user data dir
  Pictures,        // FOLDERID_Pictures / the XDG Pictures user directory
  Profile,         // FOLDERID_Profile / the home folder
};

// The folder's absolute path as the system gives it, or nullopt when the
// system cannot name it. Never creates or tests the folder. Any thread.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

}  // namespace vexlo
