// The XDG autostart entry of the GTK shell: a desktop entry in the user's
// autostart folder whose Exec line starts this program with the
// application's autostart arguments.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::gtk {

// The entry's path: <XDG config home>/autostart/vexlo.desktop.
std::filesystem::path autostart_entry_path();

// An Exec value that runs `program` with `arguments`, each quoted and
// escaped by the Desktop Entry rules, so that any path or argument comes
// back exactly (spaces, quotes, backslashes, "$", "%"...).
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& arguments);

// The whole entry's text.
std::string autostart_entry_text(std::string_view name, const std::string& exec_line);

}  // namespace vexlo::gtk
