// The start-up's wait for the WebView2 Runtime, with a stand-in for the
// runtime's environment: answers in time are kept, and answers that come
// after the start stopped waiting (time-out, quit message) only let go of
// what they carry, even once the waiting code has returned.
#include "shell/win/webview_startup_win.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

using namespace webview2_abi;

// An environment that only counts its references.
class FakeEnvironment final : public ICoreWebView2Environment {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND,
                                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }

  ULONG references = 1;  // the test's own
};

// The runtime's side: it holds the handler until it answers.
WebViewStartup::Environment reference_to(FakeEnvironment& environment) {
  environment.AddRef();
  return WebViewStartup::Environment::adopt(&environment);
}

TEST(WebViewStartup, AnEnvironmentInTimeIsKept) {
  FakeEnvironment environment;
  auto startup = WebViewStartup::make();
  EnvironmentReady handler = startup->environment_handler();
  EXPECT_FALSE(startup->has_environment());
  handler(reference_to(environment));
  ASSERT_TRUE(startup->has_environment());
  auto taken = startup->take_environment();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->get(), &environment);
  EXPECT_EQ(environment.references, 2u);
  taken = WebViewStartup::Environment();
  EXPECT_EQ(environment.references, 1u);
}

TEST(WebViewStartup, AnEnvironmentAfterTheStartGaveUpIsLetGo) {
  FakeEnvironment environment;
  EnvironmentReady held_by_runtime;
  {
    // The waiting code: it gives up and returns, dropping its reference.
    auto startup = WebViewStartup::make();
    held_by_runtime = startup->environment_handler();
    startup->abandon();
  }
  held_by_runtime(reference_to(environment));
  EXPECT_EQ(environment.references, 1u);
  held_by_runtime = nullptr;
  EXPECT_EQ(environment.references, 1u);
}

TEST(WebViewStartup, AFailedEnvironmentIsReportedAsItsError) {
  auto startup = WebViewStartup::make();
  startup->environment_handler()(fail(Error("could not start the WebView2 Runtime: x")));
  ASSERT_TRUE(startup->has_environment());
  auto taken = startup->take_environment();
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message(), "could not start the WebView2 Runtime: x");
}

TEST(WebViewStartup, PagesArePendingUntilTheyAnswerAndTheFirstFailureIsKept) {
  auto startup = WebViewStartup::make();
  int attached = 0;
  auto first = startup->page_handler([&](std::shared_ptr<PageView>) { ++attached; });
  auto second = startup->page_handler([&](std::shared_ptr<PageView>) { ++attached; });
  auto third = startup->page_handler([&](std::shared_ptr<PageView>) { ++attached; });
  EXPECT_EQ(startup->pending_pages(), 3u);
  first(fail(Error("could not create the web view of the settings window: a")));
  second(fail(Error("could not create the web view of the overlay window: b")));
  EXPECT_EQ(startup->pending_pages(), 1u);
  auto failure = startup->take_first_failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message(), "could not create the web view of the settings window: a");
  EXPECT_EQ(attached, 0);

  // The last one comes after the start gave up: nothing waits for it.
  startup->abandon();
  third(fail(Error("late")));
  EXPECT_EQ(startup->pending_pages(), 1u);
  EXPECT_FALSE(startup->take_first_failure().has_value());
}

TEST(WebViewStartup, APageHandlerOutlivesTheWait) {
  int attached = 0;
  PageView::Ready held_by_runtime;
  std::weak_ptr<WebViewStartup> state;
  {
    auto startup = WebViewStartup::make();
    state = startup;
    held_by_runtime = startup->page_handler([&](std::shared_ptr<PageView>) { ++attached; });
    startup->abandon();
  }
  // The state lives on in the handler, so its late answer has somewhere to go.
  EXPECT_FALSE(state.expired());
  held_by_runtime(fail(Error("late")));
  EXPECT_EQ(attached, 0);
  held_by_runtime = nullptr;
  EXPECT_TRUE(state.expired());
}

}  // namespace
}  // namespace vexlo
