// What a test of the desktop application runs in: fresh HOME and XDG
// folders, a private D-Bus session bus, and a tray for the test (a
// StatusNotifierWatcher and host on that bus, tests/support/tray_host.py).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace vexlo::test {

class DesktopSession {
 public:
  // Creates the folders and starts the bus; fails the test when the bus
  // does not start.
  explicit DesktopSession(std::string_view prefix);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path state_home() const { return dir_ / "state"; }
  // The environment of every program the test starts in this session.
  ProcessOptions options() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Child> bus_;
  std::string bus_address_;
};

// The test's tray: a watcher and host that reads the registered item's
// properties and menu and clicks its items. Without `with_host` it is a
// watcher alone until asked "host" (and "unhost" takes the host away).
class TrayHost {
 public:
  explicit TrayHost(const DesktopSession& session, bool with_host = true);
  ~TrayHost();

  // Waits until an item has registered.
  bool wait_item(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends one command ("menu", "title", "click LABEL", "activate", "host") and
  // returns its reply (an object; {"error": ...} when the host failed).
  nlohmann::json ask(const std::string& command);
  // The menu's entries; each has "label", "type" and "shortcut".
  nlohmann::json menu() { return ask("menu").value("menu", nlohmann::json::array()); }

 private:
  std::unique_ptr<Child> child_;
  size_t replies_seen_ = 0;
};

// UBSAN_OPTIONS for a program that runs WebKit: the test's own options
// (if any) with the suppressions of WebKit's reports
// (tests/support/webkit.ubsan.supp), which are not ours to fix.
std::string gui_ubsan_options();

// True once `child` has written the whole line `line` on standard output.
bool says(Child& child, const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The lines of standard output that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

}  // namespace vexlo::test
