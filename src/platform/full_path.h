// How this desktop's file system spells a full path. Defined by each backend:
// GetFullPathNameW's rules on Windows (drive letters, backslashes, UNC
// shares), POSIX rules elsewhere.
#pragma once

#include <filesystem>

#include "result.h"

namespace vexlo {

// `path` (not empty) made absolute against the current directory by text
// alone: "." and ".." resolved, nothing looked up on disk, nothing created.
// Fails only when the system cannot say (no current directory, say), with
// the system's text of the error.
[[nodiscard]] Result<std::filesystem::path> full_path_by_text(const std::filesystem::path& path);

}  // namespace vexlo
