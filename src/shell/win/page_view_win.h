// One window's web page: a WebView2 controller in the window, the embedded
// pages and the "vexlo" scheme served from memory, and the vexloHost bridge
// between the page's scripts and the shell's commands and events.
//
// Addresses: the pages are https://pages.vexlo.localhost/<file>, the frame
// of the "vexlo" scheme is https://vexlo.localhost/frame. Both are answered
// by the shell (WebResourceRequested) and never reach the network.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/win/com_ref.h"
#include "result.h"
#include "shell/shell.h"
#include "shell/win/webview2_abi.h"

namespace vexlo {

inline constexpr char kPagesOrigin[] = "https://pages.vexlo.localhost";
inline constexpr char kFrameOrigin[] = "https://vexlo.localhost";
inline constexpr char kFrameUrl[] = "https://vexlo.localhost/frame";

// The script that defines window.vexloHost before any script of a page
// runs (webview2_host.js, which describes its messages), with the frame's
// address filled in.
std::string host_bridge_script(std::string_view frame_url);
// webview2_host.js as it is (generated source).
std::string_view webview2_host_template();

struct PageSetup {
  std::string label;  // the window's label, reported with its commands
  std::string page;   // the embedded file the window shows ("index.html")
  std::string content_security_policy;
  bool context_menu = true;              // the browser's own right-click menu
  CommandHandler* on_command = nullptr;  // the shell's hooks, which outlive the page
  SchemeHandler* serve_frame = nullptr;
  std::function<void()> hide_window;  // main thread
  // The page is being loaded anew (main thread): what it asked for before
  // ends with it.
  std::function<void()> reloading;
  // Hands work to the main thread without waiting (answers from other threads).
  std::function<void(std::function<void()>)> post_to_main;
};

class PageView : public std::enable_shared_from_this<PageView> {
 public:
  using Ready = std::function<void(Result<std::shared_ptr<PageView>>)>;
  // Creates the web view in `parent`, fills its client area, and starts
  // loading the page once the bridge script is in place. `ready` runs once
  // on the main thread. Main thread.
  static void create(webview2_abi::ICoreWebView2Environment* environment, HWND parent, PageSetup setup, Ready ready);

  // Main thread only.
  void fit(HWND parent);  // after the parent's client area changed
  void parent_moved();    // after the parent window moved
  void take_focus();      // keyboard focus into the page
  // Sends an event to the page; a page still loading misses it.
  Result<void> post_event(std::string_view event, const nlohmann::json& payload);
  void close();  // the web view goes; later calls do nothing

 private:
  PageView() = default;
  void start(Ready ready);
  void on_message(webview2_abi::ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_resource(webview2_abi::ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_navigation(webview2_abi::ICoreWebView2NavigationStartingEventArgs* args);
  void on_new_window(webview2_abi::ICoreWebView2NewWindowRequestedEventArgs* args);
  void answer(const std::string& doc, const nlohmann::json& id, const CommandAnswer& outcome);
  void post_json(const nlohmann::json& message);

  PageSetup setup_;
  ComRef<webview2_abi::ICoreWebView2Environment> environment_;
  ComRef<webview2_abi::ICoreWebView2Controller> controller_;
  ComRef<webview2_abi::ICoreWebView2> webview_;
  bool navigated_ = false;  // the page's first load has begun
};

}  // namespace vexlo
