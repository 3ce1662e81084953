// The temporary twin of a target file: written first, then renamed onto the
// target, so that the target is never left half written.
// (Kept header-only until the file-name module carries the same rule.)
#pragma once

#include <filesystem>

namespace vexlo {

// The target's file name with ".vexlo-tmp" appended, in the same folder; a
// target without a file name (a bare root, or ending in "..") gets the file
// ".vexlo-tmp" inside it. Pure text; never fails.
inline std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "..") return target / ".vexlo-tmp";
  std::filesystem::path twin = target;
  twin += ".vexlo-tmp";
  return twin;
}

}  // namespace vexlo
