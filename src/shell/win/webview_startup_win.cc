/*
 * Collects the asynchronous answers of environment and page creation into shared state. Each
 * handler keeps that state alive through shared_from_this, so a runtime that calls it late never
 * touches freed memory.
 */
#include "shell/win/webview_startup_win.h"

#include <utility>

namespace vexlo {

EnvironmentReady WebViewStartup::environment_handler() {
  return [self = shared_from_this()](Result<Environment> created) {
    // Too late: the environment is released with `created`.
    if (self->abandoned_ || self->environment_) return;
    self->environment_ = std::move(created);
  };
}

PageView::Ready WebViewStartup::page_handler(Attach attach) {
  // Counted when the handler is made, not when it runs. A handler that is never called keeps its
  // page pending.
  ++pending_;
  return [self = shared_from_this(), attach = std::move(attach)](Result<std::shared_ptr<PageView>> page) {
    if (self->abandoned_) {
      // Nobody waits for it and its window may be gone.
      if (page) (*page)->close();
      return;
    }
    --self->pending_;
    if (!page) {
      // Only the first failure is kept; later ones are dropped.
      if (!self->first_failure_) self->first_failure_ = std::move(page).error();
      return;
    }
    if (attach) attach(std::move(*page));
  };
}

Result<WebViewStartup::Environment> WebViewStartup::take_environment() {
  if (!environment_) return fail(Error("the WebView2 Runtime did not start"));
  Result<Environment> taken = std::move(*environment_);
  environment_.reset();
  return taken;
}

}  // namespace vexlo
