// How this desktop's file system spells a full path. Defined by each backend:
// GetFullPathNameW's rules on Windows (drive letters, backslashes, UNC
// shares), POSIX rules elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace vexlo {

// `path` (not empty) made absolute against the current directory by text
// alone: "." and ".." resolved, nothing looked up on disk, nothing created.
// Fails only when the system cannot say (no current directory, say), with
// the system's text of the error.
[[nodiscard]] Result<std::filesystem::path> full_path_by_text(const std::filesystem::path& path);

// What a path is used for, as far as its length goes.
enum class PathUse {
  kFile,         // a file to open or create
  kNewFolder,    // a folder to create
  kTwinnedFile,  // a file written through its temporary twin, whose path is kTwinExtra longer
};

// How much longer a target's temporary twin is than the target: the fixed
// ".vexlo-tmp" after its name.
inline constexpr size_t kTwinExtra = 10;

// When this system refuses `path` for `use` by its length alone, the text
// of that refusal for the user (naming the length and the limit); else
// nothing. Windows refuses a full path of 260 characters or more (a folder
// to create: 248; a twinned file: 250, where its twin reaches 260) unless
// long paths are on for the process, that is, the
// program declares them in its manifest and the system has them turned on.
// Other systems have no such rule: their own errors say when a name is too
// long.
std::optional<std::string> path_length_refusal(const std::filesystem::path& path, PathUse use);

}  // namespace vexlo
