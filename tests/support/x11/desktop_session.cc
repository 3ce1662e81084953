/*
 * Builds a private desktop environment for a test. DesktopSession makes a fresh folder with home,
 * XDG and runtime folders and starts a session D-Bus daemon, keeping the address it prints;
 * options() passes both to each program a test starts. TrayHost runs a Python tray host in that
 * environment and talks to it line by line, with commands on its input and JSON replies on its
 * output. The helpers at the end search a child's accumulated output for whole lines.
 */
#include "support/x11/desktop_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/temp_dir.h"

namespace vexlo::test {

using namespace std::chrono_literals;

DesktopSession::DesktopSession(std::string_view prefix) : dir_(fresh_test_dir(prefix)) {
  for (const auto& folder : {home(), config_home(), state_home(), dir_ / "data", dir_ / "cache", dir_ / "runtime"}) {
    std::filesystem::create_directories(folder);
  }
  // The runtime folder is left to its owner alone (0700), as XDG_RUNTIME_DIR requires.
  std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  // A process group of its own: the services that the bus starts on demand
  // end with it.
  ProcessOptions bus_options;
  bus_options.own_process_group = true;
  // --print-address=1 writes the bus address and a line feed to descriptor 1, the stdout pipe.
  // --nofork keeps the daemon as the child that kill() ends.
  bus_ = Child::start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                      bus_options);
  // On failure bus_address_ stays empty and the bus child is kept, so the destructor still kills
  // it.
  if (!bus_->wait_for_out([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30s)) {
    ADD_FAILURE() << "the session bus did not start: " << bus_->err();
    return;
  }
  const std::string out = bus_->out();
  bus_address_ = out.substr(0, out.find('\n'));
}

DesktopSession::~DesktopSession() {
  if (bus_) {
    // The bus runs in its own process group, so kill() also ends the services it started, before
    // the folders are removed.
    bus_->kill();
    bus_->wait_for(10s);
  }
  remove_test_dir(dir_);
}

ProcessOptions DesktopSession::options() const {
  ProcessOptions options;
  options.env = {
      {"HOME", home().string()},
      {"XDG_CONFIG_HOME", config_home().string()},
      {"XDG_STATE_HOME", state_home().string()},
      {"XDG_DATA_HOME", (dir_ / "data").string()},
      {"XDG_CACHE_HOME", (dir_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      // No accessibility bus: it would outlive the test.
      {"NO_AT_BRIDGE", "1"},
      {"WEBKIT_A11Y_DISABLED", "1"},
      {"GTK_A11Y", "none"},
  };
  return options;
}

TrayHost::TrayHost(const DesktopSession& session, bool with_host) {
  std::vector<std::string> args = {std::string(VEXLO_SOURCE_DIR) + "/tests/support/tray_host.py"};
  if (!with_host) args.emplace_back("--without-host");
  child_ = Child::start("/usr/bin/python3", args, session.options());
  // A host that does not print its ready line within 30 seconds fails the test, but the object is
  // still built around that child.
  EXPECT_TRUE(says(*child_, "{\"ready\": true}", 30s)) << child_->err();
}

TrayHost::~TrayHost() {
  child_->close_stdin();
  // The host gets ten seconds after its input is closed, then it is killed.
  if (!child_->wait_for(10s)) child_->kill();
}

bool TrayHost::wait_item(std::chrono::milliseconds timeout) {
  return child_->wait_for_out([](const std::string& out) { return out.find("{\"item\": ") != std::string::npos; },
                              timeout);
}

nlohmann::json TrayHost::ask(const std::string& command) {
  child_->write_stdin(command + "\n");
  // Replies are counted from the start of the output: every line that is neither an item nor a
  // ready notice is a reply, so the n-th command's reply is the n-th such line. After two earlier
  // asks replies_seen_ is 2, and this command waits for a third reply and parses it.
  const size_t wanted = replies_seen_ + 1;
  auto replies = [](const std::string& out) {
    std::vector<std::string> found;
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("{\"item\"") && !line.starts_with("{\"ready\"")) found.push_back(line);
    }
    return found;
  };
  if (!child_->wait_for_out([&](const std::string& out) { return replies(out).size() >= wanted; }, 30s)) {
    // Without a reply replies_seen_ stays unchanged.
    return {{"error", "no reply from the tray host: " + child_->err()}};
  }
  replies_seen_ = wanted;
  // nlohmann::json::parse throws on a reply line that is not JSON.
  return nlohmann::json::parse(replies(child_->out())[wanted - 1]);
}

std::string gui_ubsan_options() {
  const char* own = std::getenv("UBSAN_OPTIONS");
  // An unset or empty UBSAN_OPTIONS adds no separator. "halt_on_error=1" becomes
  // "halt_on_error=1:suppressions=" followed by the file's path.
  std::string options = own && *own ? std::string(own) + ":" : "";
  return options + "suppressions=" + VEXLO_SOURCE_DIR + "/tests/support/webkit.ubsan.supp";
}

bool says(Child& child, const std::string& line, std::chrono::milliseconds timeout) {
  return child.wait_for_out(
      [&](const std::string& out) {
        // A match must be a whole line, at the very start of the output or between two line feeds.
        // So "ready" does not match "ready: no", nor a line still being written.
        return out.starts_with(line + "\n") || out.find("\n" + line + "\n") != std::string::npos;
      },
      timeout);
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // std::getline drops the line feeds, so found lines carry none, and a last line without one is
    // still included.
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

}  // namespace vexlo::test
