// A stand-in for the WebView2 Runtime, which Wine lacks: an environment
// that makes web views at once, each recording what the shell asked of it
// and letting a test raise the runtime's events. Objects live as long as
// the runtime object; reference counts are kept but nothing is freed early.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/win/webview2_abi.h"

namespace vexlo::test {

using namespace webview2_abi;

// A string the runtime hands out: the receiver frees it with CoTaskMemFree.
inline LPWSTR runtime_text(const std::wstring& text) {
  // One extra character is allocated for the terminator that wcscpy copies.
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  wcscpy(copy, text.c_str());
  return copy;
}

// IUnknown for a fake that the test owns.
template <class Interface>
class FakeCom : public Interface {
 public:
  // Only IID_IUnknown is answered; any other interface, including the one the class implements,
  // gets E_NOINTERFACE and a null result.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    if (!IsEqualIID(iid, IID_IUnknown)) {
      *result = nullptr;
      return E_NOINTERFACE;
    }
    *result = this;
    AddRef();
    return S_OK;
  }
  // AddRef and Release only count; the object is never deleted through them, since the test or the
  // environment owns it.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  // Starts at 1 for the test's own reference, so balanced AddRef/Release pairs bring it back to 1.
  ULONG references = 1;  // the test's own
};

// A handler the runtime keeps until it goes.
template <class Handler>
class HeldHandler {
 public:
  HeldHandler() = default;
  HeldHandler(const HeldHandler&) = delete;
  HeldHandler& operator=(const HeldHandler&) = delete;
  ~HeldHandler() { reset(); }
  // Any earlier handler is released first and the new one is AddRef'd, so a second add_ call
  // replaces the first. Passing null just clears it.
  void hold(Handler* handler) {
    reset();
    handler_ = handler;
    if (handler_) handler_->AddRef();
  }
  void reset() {
    if (handler_) handler_->Release();
    handler_ = nullptr;
  }
  Handler* get() const { return handler_; }

 private:
  Handler* handler_ = nullptr;
};

// Each NOT_CALLED line overrides one interface method with a body that ignores its arguments and
// returns E_NOTIMPL.
#define NOT_CALLED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

class FakeProcessFailedArgs final : public FakeCom<ICoreWebView2ProcessFailedEventArgs> {
 public:
  // With readable false, get_ProcessFailedKind fails with E_FAIL, so a test can raise the event
  // with a kind that cannot be read.
  explicit FakeProcessFailedArgs(int kind, bool readable = true) : kind_(kind), readable_(readable) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override {
    if (!readable_) return E_FAIL;
    *kind = kind_;
    return S_OK;
  }

 private:
  int kind_;
  bool readable_;
};

class FakeMessageArgs final : public FakeCom<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  // Each getter hands out a fresh CoTaskMem copy, so the caller can free every string it receives.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = runtime_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = runtime_text(json_);
    return S_OK;
  }
  NOT_CALLED(TryGetWebMessageAsString, LPWSTR*)

 private:
  std::wstring source_, json_;
};

class FakeWebView final : public FakeCom<ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) override { return E_NOTIMPL; }
  // Every URI is kept in call order for the tests to inspect.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.emplace_back(uri);
    return S_OK;
  }
  // The handler is accepted but not held, so this event is never raised.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                   EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken*) override {
    process_failed.hold(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // Completes at once: the handler runs before this method returns, with S_OK and id "1", and
    // its result becomes this method's result.
    return handler->Invoke(S_OK, L"1");
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    // Counts every call and returns reload_answer, so a test can make Reload fail.
    ++reloads;
    return reload_answer;
  }
  // Posted messages are accepted but not recorded.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken*) override {
    message_received.hold(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) override { return S_OK; }
  NOT_CALLED(get_Source, LPWSTR*)
  NOT_CALLED(NavigateToString, LPCWSTR)
  NOT_CALLED(remove_NavigationStarting, EventRegistrationToken)
  NOT_CALLED(add_ContentLoading, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_ContentLoading, EventRegistrationToken)
  NOT_CALLED(add_SourceChanged, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_SourceChanged, EventRegistrationToken)
  NOT_CALLED(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_HistoryChanged, EventRegistrationToken)
  NOT_CALLED(add_NavigationCompleted, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_NavigationCompleted, EventRegistrationToken)
  NOT_CALLED(add_FrameNavigationStarting, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_FrameNavigationStarting, EventRegistrationToken)
  NOT_CALLED(add_FrameNavigationCompleted, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_FrameNavigationCompleted, EventRegistrationToken)
  NOT_CALLED(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_ScriptDialogOpening, EventRegistrationToken)
  NOT_CALLED(add_PermissionRequested, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_PermissionRequested, EventRegistrationToken)
  NOT_CALLED(remove_ProcessFailed, EventRegistrationToken)
  NOT_CALLED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  NOT_CALLED(ExecuteScript, LPCWSTR, IUnknown*)
  NOT_CALLED(CapturePreview, int, IStream*, IUnknown*)
  NOT_CALLED(PostWebMessageAsString, LPCWSTR)
  NOT_CALLED(remove_WebMessageReceived, EventRegistrationToken)
  NOT_CALLED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  NOT_CALLED(get_BrowserProcessId, UINT32*)
  NOT_CALLED(get_CanGoBack, BOOL*)
  NOT_CALLED(get_CanGoForward, BOOL*)
  NOT_CALLED(GoBack)
  NOT_CALLED(GoForward)
  NOT_CALLED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  NOT_CALLED(Stop)
  NOT_CALLED(remove_NewWindowRequested, EventRegistrationToken)
  NOT_CALLED(add_DocumentTitleChanged, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_DocumentTitleChanged, EventRegistrationToken)
  NOT_CALLED(get_DocumentTitle, LPWSTR*)
  NOT_CALLED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  NOT_CALLED(RemoveHostObjectFromScript, LPCWSTR)
  NOT_CALLED(OpenDevToolsWindow)
  NOT_CALLED(add_ContainsFullScreenElementChanged, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  NOT_CALLED(get_ContainsFullScreenElement, BOOL*)
  NOT_CALLED(remove_WebResourceRequested, EventRegistrationToken)
  NOT_CALLED(RemoveWebResourceRequestedFilter, LPCWSTR, int)
  NOT_CALLED(add_WindowCloseRequested, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_WindowCloseRequested, EventRegistrationToken)

  // The runtime raises ProcessFailed; false when no handler was added.
  bool fail_process(int kind, bool readable = true) {
    // The arguments live on the stack only for this call, and the handler runs synchronously with
    // this view as sender.
    if (!process_failed.get()) return false;
    FakeProcessFailedArgs args(kind, readable);
    process_failed.get()->Invoke(this, &args);
    return true;
  }
  // The page posts a message; false when no handler was added.
  bool page_message(const std::wstring& source, const std::wstring& json) {
    if (!message_received.get()) return false;
    FakeMessageArgs args(source, json);
    message_received.get()->Invoke(this, &args);
    return true;
  }

  std::vector<std::wstring> navigations;
  int reloads = 0;
  HRESULT reload_answer = S_OK;
  HeldHandler<ICoreWebView2ProcessFailedEventHandler> process_failed;
  HeldHandler<ICoreWebView2WebMessageReceivedEventHandler> message_received;
};

class FakeController final : public FakeCom<ICoreWebView2Controller> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // After Close, fail_process and page_message find no handler and return false.
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    // A closed web view raises nothing more.
    webview.process_failed.reset();
    webview.message_received.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** result) override {
    // The embedded view is handed out with an extra reference, as a COM getter does.
    webview.AddRef();
    *result = &webview;
    return S_OK;
  }
  NOT_CALLED(get_IsVisible, BOOL*)
  NOT_CALLED(get_Bounds, RECT*)
  NOT_CALLED(get_ZoomFactor, double*)
  NOT_CALLED(put_ZoomFactor, double)
  NOT_CALLED(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_ZoomFactorChanged, EventRegistrationToken)
  NOT_CALLED(SetBoundsAndZoomFactor, RECT, double)
  NOT_CALLED(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_MoveFocusRequested, EventRegistrationToken)
  NOT_CALLED(add_GotFocus, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_GotFocus, EventRegistrationToken)
  NOT_CALLED(add_LostFocus, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_LostFocus, EventRegistrationToken)
  NOT_CALLED(add_AcceleratorKeyPressed, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  NOT_CALLED(get_ParentWindow, HWND*)
  NOT_CALLED(put_ParentWindow, HWND)

  FakeWebView webview;
  // closed and parent record what the shell did, for tests to check.
  bool closed = false;
  HWND parent = nullptr;
};

// The environment: each CreateCoreWebView2Controller makes a new web view
// and answers at once.
class FakeEnvironment final : public FakeCom<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Each controller is held by unique_ptr, so growing the vector never moves a controller whose
    // address was already given out.
    controllers.push_back(std::make_unique<FakeController>());
    FakeController& made = *controllers.back();
    made.parent = parent;
    // Completes at once with the new controller, and the handler's result becomes this method's
    // result.
    return handler->Invoke(S_OK, &made);
  }
  NOT_CALLED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**)
  NOT_CALLED(get_BrowserVersionString, LPWSTR*)
  NOT_CALLED(add_NewBrowserVersionAvailable, IUnknown*, EventRegistrationToken*)
  NOT_CALLED(remove_NewBrowserVersionAvailable, EventRegistrationToken)

  std::vector<std::unique_ptr<FakeController>> controllers;
};

#undef NOT_CALLED

}  // namespace vexlo::test
