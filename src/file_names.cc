#include "file_names.h"

#include <cstdio>

#include "platform/full_path.h"
#include "platform/known_folders.h"
#include "text.h"

namespace vexlo {
namespace {

constexpr std::string_view kProductFolder = "Vexlo";
constexpr std::string_view kTempSuffix = ".vexlo-tmp";
static_assert(kTempSuffix.size() == kTwinExtra, "the length limit of twinned files counts on it");

// Every occurrence, left to right, never looking again at inserted text.
void replace_all(std::string& text, std::string_view code, std::string_view value) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(code, from)) != std::string::npos; from = at + code.size()) {
    out.append(text, from, at - from);
    out.append(value);
  }
  out.append(text, from);
  text = std::move(out);
}

std::string zero_padded(int32_t value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, static_cast<int>(value));
  return buffer;
}

// The separators and wildcards, and every control character but NUL:
// Windows refuses 1 to 31 in a name, and on any system a tab or an escape in
// a file name is a trap for the scripts that handle it. NUL is kept so that
// the write refuses the name with its own message rather than cutting it.
bool forbidden_in_file_name(char c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\x7F':
      return true;
    default:
      return c > '\0' && c < ' ';
  }
}

}  // namespace

std::filesystem::path save_folder_in(const Config& settings, const UserFolders& folders) {
  const std::string_view trimmed = trim_unicode_white_space(settings.save_dir);
  if (!trimmed.empty()) return path_from_utf8(trimmed);
  const std::filesystem::path base = folders.pictures ? *folders.pictures
                                     : folders.profile ? *folders.profile
                                                       : std::filesystem::path(".");
  return base / path_from_utf8(kProductFolder);
}

std::filesystem::path standalone_save_folder(const Config& settings) {
  return save_folder_in(settings, UserFolders{known_folder(KnownFolder::Pictures), known_folder(KnownFolder::Profile)});
}

// Until the application shell exists, the desktop program looks its folders
// up the same way.
std::filesystem::path save_folder(const Config& settings) { return standalone_save_folder(settings); }

std::string render_filename_pattern(const Config& settings) {
  return file_name_base(settings.filename_pattern, local_time_now());
}

bool is_unusable_file_name(std::string_view name) {
  std::string without_dots;
  for (const char c : name) {
    if (c != '.') without_dots += c;
  }
  return trim_unicode_white_space(without_dots).empty();
}

std::string file_name_base(std::string_view pattern, const LocalDateTime& when) {
  std::string name = render_filename_pattern(pattern, when);
  if (is_unusable_file_name(name)) return render_filename_pattern(Config{}.filename_pattern, when);
  return name;
}

std::string render_filename_pattern(std::string_view pattern, const LocalDateTime& when) {
  std::string name(pattern);
  replace_all(name, "%Y", zero_padded(when.year, 4));
  replace_all(name, "%m", zero_padded(when.month, 2));
  replace_all(name, "%d", zero_padded(when.day, 2));
  replace_all(name, "%H", zero_padded(when.hour, 2));
  replace_all(name, "%M", zero_padded(when.minute, 2));
  replace_all(name, "%S", zero_padded(when.second, 2));
  // Bytes: none of these can be part of a multi-byte UTF-8 sequence.
  for (char& c : name) {
    if (forbidden_in_file_name(c)) c = '-';
  }
  return name;
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  const std::filesystem::path file = without_trailing_separators(target);
  const std::filesystem::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return file / path_from_utf8(kTempSuffix);
  std::filesystem::path temp = file;
  temp.replace_filename(name.native() + path_from_utf8(kTempSuffix).native());
  return temp;
}

}  // namespace vexlo
