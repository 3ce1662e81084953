#include "shell/gtk/autostart_gtk.h"

#include <glib.h>
#include <unistd.h>

#include <span>
#include <system_error>

#include "shell/gtk/shell_gtk.h"
#include "twin_claim.h"

namespace vexlo::gtk {
namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_argument(const std::string& argument) {
  std::string quoted;
  // Inside quotes, ", `, $ and \ take a backslash; "%" is written "%%"
  // everywhere (it starts a field code).
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  return quoted;
}

// The string-value escapes of a desktop entry, applied after quoting:
// backslash, and the control characters a line cannot hold.
std::string escape_value(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string program_path() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return path.string();
  return g_get_prgname() ? g_get_prgname() : "vexlo";
}

}  // namespace

std::filesystem::path autostart_entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / "vexlo.desktop";
}

std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = quote_argument(program);
  for (const std::string& argument : arguments) line += " " + quote_argument(argument);
  return escape_value(line);
}

std::string autostart_entry_text(std::string_view name, const std::string& exec_line) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(name) + "\n"
         "Exec=" + exec_line + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> GtkShell::autostart_exists() {
  std::error_code ec;
  const auto path = autostart_entry_path();
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return fail(Error("could not look for " + path.string() + ": " + ec.message()));
  return exists;
}

Result<void> GtkShell::create_autostart() {
  const auto path = autostart_entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error("could not create " + path.parent_path().string() + ": " + ec.message()));
  const std::string text = autostart_entry_text(app_.product_name.empty() ? "Vexlo" : app_.product_name,
                                                desktop_exec_line(program_path(), app_.autostart_arguments));
  // Through its twin, like every file the program writes: never half an
  // entry, and a link or pipe put at either name is never written through.
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(Error("could not write " + path.string() + ": " + ec.message()));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (auto written = write_through_twin(absolute, bytes); !written) return fail(Error(written.error().error.message));
  return {};
}

Result<void> GtkShell::remove_autostart() {
  const auto path = autostart_entry_path();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return fail(Error("could not remove " + path.string() + ": " + ec.message()));
  return {};
}

}  // namespace vexlo::gtk
