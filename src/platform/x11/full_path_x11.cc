// Full paths on Linux: POSIX rules against the current directory.
#include "platform/full_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "paths.h"

namespace vexlo {

// Makes a path absolute from its text: one starting with '/' is resolved against "/", any other
// against the current directory, both through posix_absolute_by_text.
Result<std::filesystem::path> full_path_by_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!text.empty() && text.front() == '/') return std::filesystem::path(posix_absolute_by_text(text, "/"));
  std::string current(4096, '\0');
  // The buffer starts at 4096 bytes and doubles on each ERANGE (4096, then 8192, and so on); any
  // other getcwd error fails with its message.
  while (getcwd(current.data(), current.size()) == nullptr) {
    if (errno != ERANGE) return fail(Error(std::strerror(errno)));
    current.resize(current.size() * 2);
  }
  // Cuts the string at its terminating NUL so the unused buffer bytes stay out of the path.
  current.resize(std::strlen(current.c_str()));
  return std::filesystem::path(posix_absolute_by_text(text, current));
}

// No path length is refused here, whatever the use.
std::optional<std::string> path_length_refusal(const std::filesystem::path&, PathUse) { return std::nullopt; }

}  // namespace vexlo
