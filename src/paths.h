// Paths as the user typed them, made absolute and shown as text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "result.h"

namespace vexlo {

// `path` made absolute against the current directory purely by text, the
// way GetFullPathNameW does it ("." and ".." resolved, nothing looked up on
// disk, no folder created). An empty path fails with "cannot make an empty
// path absolute"; otherwise only a system failure (no current directory)
// fails, with the system's text.
[[nodiscard]] Result<std::filesystem::path> absolute_path_by_text(const std::filesystem::path& path);

// The POSIX rule behind absolute_path_by_text on Linux, on plain text: a
// relative `path` is joined to `current_dir` (itself absolute); empty, "."
// and ".." components are resolved (".." stops at the root); a trailing
// separator of `path` is kept. Needs no file system, so it is testable
// everywhere.
std::string posix_absolute_by_text(std::string_view path, std::string_view current_dir);

// `path` without separators at its end, a root excepted: a trailing
// separator makes no empty last component ("/x/ts.mp4/" names the file
// "/x/ts.mp4").
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

// Whether the path holds a NUL character, which no file name can hold: the
// system would cut the path there and name another file.
bool holds_nul(const std::filesystem::path& path);

// A path as UTF-8 display text; what is not valid Unicode becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
// UTF-8 text as a path, the same on both builds (a plain narrow string would
// be read in the Windows code page). Invalid UTF-8 becomes U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// Why creating `folder` failed with `error`, for the user: the system's
// refusal of a path that long when that is what stopped it (the system's
// own text would only say that the path was not found), else the error's
// text.
std::string folder_creation_failure(const std::filesystem::path& folder, const std::error_code& error);

// Makes `folder` with every missing parent; nothing when that worked, else
// "could not create " + the folder + ": " + why. A folder that the system
// refuses for its length is refused before any part of it is made, so that
// none of its parents is left behind.
std::optional<std::string> create_folder(const std::filesystem::path& folder);

}  // namespace vexlo
