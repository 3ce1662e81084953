/*
 * Makes paths absolute by text, trims trailing separators, converts between paths and UTF-8
 * display text, and creates folders after a length check. The absolute path and the length check
 * come from the backend's full_path_by_text and path_length_refusal.
 */
#include "paths.h"

#include <vector>

#include "platform/full_path.h"
#include "text.h"

namespace vexlo {

Result<std::filesystem::path> absolute_path_by_text(const std::filesystem::path& path) {
  if (path.empty()) return fail(Error("cannot make an empty path absolute"));
  return full_path_by_text(path);
}

std::string posix_absolute_by_text(std::string_view path, std::string_view current_dir) {
  std::vector<std::string_view> parts;
  const auto take = [&parts](std::string_view text) {
    while (!text.empty()) {
      const size_t slash = text.find('/');
      const std::string_view part = text.substr(0, slash);
      text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
      // Empty components from doubled slashes and "." are dropped; ".." removes one kept component
      // and does nothing at the root.
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
  };
  // The current directory comes first only for a relative path, so "a/../b" against "/home/u"
  // gives "/home/u/b".
  if (path.empty() || path.front() != '/') take(current_dir);
  take(path);
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  // An empty result means the root, so "/.." gives "/". A trailing slash is kept: "x/" under "/d"
  // gives "/d/x/".
  if (out.empty() || (!path.empty() && path.back() == '/')) out += '/';
  return out;
}

std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
  std::filesystem::path file = path;
  while (file.filename().empty() && file.has_relative_path()) file = file.parent_path();
  return file;
}

bool holds_nul(const std::filesystem::path& path) {
  return path.native().find(std::filesystem::path::value_type{0}) != std::filesystem::path::string_type::npos;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  // Building from char8_t makes the path read UTF-8 on every platform. The lossy step comes first
  // so the constructor only sees valid UTF-8.
  return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
}

std::string path_text(const std::filesystem::path& path) {
  const auto& native = path.native();
  // UTF-16 on Windows, bytes elsewhere; neither conversion can throw.
  if constexpr (sizeof(std::filesystem::path::value_type) == 2) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  } else {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(native.data()), native.size()));
  }
}

std::string folder_creation_failure(const std::filesystem::path& folder, const std::error_code& error) {
  if (auto refusal = path_length_refusal(folder, PathUse::kNewFolder)) return *refusal;
  return error.message();
}

std::optional<std::string> create_folder(const std::filesystem::path& folder) {
  const auto refused = [&](const std::string& why) { return "could not create " + path_text(folder) + ": " + why; };
  if (auto refusal = path_length_refusal(folder, PathUse::kNewFolder)) return refused(*refusal);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return refused(folder_creation_failure(folder, error));
  return std::nullopt;
}

}  // namespace vexlo
