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

class PageView;

// What a window's page does when a process of the WebView2 Runtime fails,
// as the runtime's documentation asks of its host: the page's own process
// gone or hung is loaded again; the browser process gone closed the web
// view, so a new one is made; the helper processes are started again by the
// runtime itself. (A page still hung after its reload gets a new web view,
// which the runtime gives a process of its own.)
enum class PageRecovery { None, Reload, NewWebView };
struct ProcessFailure {
  PageRecovery recovery = PageRecovery::None;
  std::string what;  // for the log, after "the web view of the settings window "
};
// From COREWEBVIEW2_PROCESS_FAILED_KIND; a kind this program does not know
// (a newer runtime's) leaves the page alone.
ProcessFailure process_failure(int kind);

struct PageSetup {
  std::string label;  // the window's label, reported with its commands
  std::string page;   // the embedded file the window shows ("index.html")
  std::string content_security_policy;
  bool context_menu = true;              // the browser's own right-click menu
  CommandHandler* on_command = nullptr;  // the shell's hooks, which outlive the page
  SchemeHandler* serve_frame = nullptr;
  std::function<void()> hide_window;  // main thread
  // The page the user had is gone (main thread): it is being loaded anew,
  // or its process ended or hangs. What it asked for ends with it.
  std::function<void()> page_ended;
  // Hands work to the main thread without waiting (answers from other threads).
  std::function<void(std::function<void()>)> post_to_main;
  // Runs work on the main thread once the message being handled is done
  // (the runtime's event handlers must not close or reload their own web
  // view from inside).
  std::function<void(std::function<void()>)> later;
  // Takes the page made anew after the browser process ended, in place of
  // this one (main thread).
  std::function<void(std::shared_ptr<PageView>)> replace;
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
  void on_process_failed(webview2_abi::ICoreWebView2ProcessFailedEventArgs* args);
  void recover(PageRecovery recovery);
  void make_anew();  // a new web view in the same window with the same setup
  void answer(const std::string& doc, const nlohmann::json& id, const CommandAnswer& outcome);
  void post_json(const nlohmann::json& message);

  PageSetup setup_;
  HWND parent_ = nullptr;
  ComRef<webview2_abi::ICoreWebView2Environment> environment_;
  ComRef<webview2_abi::ICoreWebView2Controller> controller_;
  ComRef<webview2_abi::ICoreWebView2> webview_;
  bool navigated_ = false;  // the page's first load has begun
  // A hang was met with a reload and the page has not been heard from
  // since: still stuck.
  bool reloaded_for_hang_ = false;
};

}  // namespace vexlo
