// Where new files go and what they are called: the save folder, file names
// rendered from the settings' pattern and the local time, and the temporary
// twin of a target that is written first and then renamed into place. None
// of these creates, opens or tests a file or folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "paths.h"
#include "platform/local_time.h"

namespace vexlo {

// The known folders the save folder falls back on; nullopt when missing.
struct UserFolders {
  std::optional<std::filesystem::path> pictures;
  std::optional<std::filesystem::path> profile;
};

// save_dir trimmed of Unicode white space when anything is left (a relative
// folder stays relative); otherwise "Vexlo" in the Pictures folder, else in
// the profile folder, else in the current folder ".".
std::filesystem::path save_folder_in(const Config& settings, const UserFolders& folders);
// The same with the user's folders looked up: for the automation server.
std::filesystem::path standalone_save_folder(const Config& settings);
// The desktop program's save folder.
std::filesystem::path save_folder(const Config& settings);

// file_name_base of filename_pattern at the current local time: a file name
// without extension.
std::string render_filename_pattern(const Config& settings);
// The pattern rendered at `when`; a pattern that renders to nothing but
// dots and white space (a blank one included) would make a hidden or odd
// file such as ".png" or "  .png", so the default pattern is rendered instead.
std::string file_name_base(std::string_view pattern, const LocalDateTime& when);
// True when `name` holds nothing but dots and Unicode white space.
bool is_unusable_file_name(std::string_view name);
// "%Y" (the year, at least four digits), then "%m", "%d", "%H", "%M", "%S"
// (two digits each) replaced by plain replacement of all occurrences, in that
// order and from one instant; then each of / \ : * ? " < > | and every
// control character (1 to 31 and DEL; NUL stays, for the writer to refuse)
// becomes "-". Any other "%" sequence stays as it is.
std::string render_filename_pattern(std::string_view pattern, const LocalDateTime& when);

// The target's file name plus ".vexlo-tmp", in the same folder
// (shot.png -> shot.png.vexlo-tmp). A trailing separator makes no empty last
// component (ts.mp4/ -> ts.mp4.vexlo-tmp). A target without a file name (a
// root, a path ending in "." or "..") gets ".vexlo-tmp" inside it.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

}  // namespace vexlo
