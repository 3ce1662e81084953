/*
 * Checks the autostart desktop entry text. desktop_exec_line must quote and escape the program
 * path so that reading the Exec line back the way launchers do returns the original path and
 * arguments unchanged. autostart_entry_text must produce the exact entry fields.
 */
#include "shell/gtk/autostart_gtk.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace vexlo::gtk {
namespace {

// What the Exec line must come back as after the desktop entry's string
// unescaping and GLib's argument splitting (the way launchers read it).
std::vector<std::string> read_back(const std::string& exec_line) {
  const std::string entry = "[Desktop Entry]\nExec=" + exec_line + "\n";
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  gchar* value = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  std::vector<std::string> words;
  if (!value) return words;
  // "%%" is a literal "%" to launchers; no field codes are written.
  std::string unpercented;
  for (const char* c = value; *c; ++c) {
    unpercented += *c;
    // Skips the second '%' of each pair, so '100%%' reads back as '100%'.
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  g_free(value);
  gint argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(unpercented.c_str(), &argc, &argv, nullptr)) << unpercented;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  g_strfreev(argv);
  return words;
}

TEST(AutostartEntry, ExecLineKeepsEveryPathExactly) {
  struct Case {
    std::string program;
    std::string expected_line;
  };
  // Characters special inside double quotes are escaped twice, once for the argument split and
  // once for the key file, so a double quote in a path is written as two backslashes then the
  // quote. '%' is doubled instead, a lone single quote needs only the surrounding quotes, and a
  // plain path stays unquoted.
  const Case cases[] = {
      {"/usr/bin/vexlo", "/usr/bin/vexlo --autostart"},
      {"/opt/my apps/vexlo", "\"/opt/my apps/vexlo\" --autostart"},
      {"/tmp/a\"b/vexlo", "\"/tmp/a\\\\\"b/vexlo\" --autostart"},
      {"/tmp/$HOME/vexlo", "\"/tmp/\\\\$HOME/vexlo\" --autostart"},
      {"/tmp/back\\slash/vexlo", "\"/tmp/back\\\\\\\\slash/vexlo\" --autostart"},
      {"/tmp/100%/vexlo", "/tmp/100%%/vexlo --autostart"},
      {"/tmp/`tick`/vexlo", "\"/tmp/\\\\`tick\\\\`/vexlo\" --autostart"},
      {"/tmp/it's/vexlo", "\"/tmp/it's/vexlo\" --autostart"},
  };
  for (const Case& c : cases) {
    const std::string line = desktop_exec_line(c.program, {"--autostart"});
    EXPECT_EQ(line, c.expected_line) << c.program;
    // Round-tripping through read_back shows that launchers get the exact path back, not merely
    // that the text matches.
    EXPECT_EQ(read_back(line), (std::vector<std::string>{c.program, "--autostart"})) << c.program;
  }
}

TEST(AutostartEntry, EntryTextStartsTheProgramAtSignIn) {
  EXPECT_EQ(autostart_entry_text("Vexlo", "/usr/bin/vexlo --autostart"),
            "[Desktop Entry]\nType=Application\nName=Vexlo\nExec=/usr/bin/vexlo --autostart\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

}  // namespace
}  // namespace vexlo::gtk
