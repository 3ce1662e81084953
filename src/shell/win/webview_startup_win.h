// What the start-up waits for from the WebView2 Runtime: the environment,
// then one web view per window. The runtime keeps the completion handlers
// and may call them after the start stopped waiting (its time-out, or a
// quit message); each handler therefore holds this state itself, and one
// that comes after abandon() only lets go of what it was given.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "error.h"
#include "shell/win/page_view_win.h"
#include "shell/win/webview_runtime_win.h"

namespace vexlo {

class WebViewStartup : public std::enable_shared_from_this<WebViewStartup> {
 public:
  using Environment = ComRef<webview2_abi::ICoreWebView2Environment>;
  using Attach = std::function<void(std::shared_ptr<PageView>)>;

  static std::shared_ptr<WebViewStartup> make() { return std::shared_ptr<WebViewStartup>(new WebViewStartup()); }

  // The handler for create_webview_environment.
  EnvironmentReady environment_handler();
  // The handler for one window's PageView::create; the page counts as
  // pending until it answers. A page made in time goes to `attach`; one
  // made after abandon() is closed.
  PageView::Ready page_handler(Attach attach);

  bool has_environment() const { return environment_.has_value(); }
  // The environment's answer; call once, after has_environment().
  Result<Environment> take_environment();
  size_t pending_pages() const { return pending_; }
  // The first web view that failed, if any.
  std::optional<Error> take_first_failure() { return std::exchange(first_failure_, std::nullopt); }

  // The start no longer waits: later answers change nothing.
  void abandon() { abandoned_ = true; }

 private:
  WebViewStartup() = default;

  // All on the main thread: the runtime answers on the thread that asked.
  std::optional<Result<Environment>> environment_;
  size_t pending_ = 0;
  std::optional<Error> first_failure_;
  bool abandoned_ = false;
};

}  // namespace vexlo
