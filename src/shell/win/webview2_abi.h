// The WebView2 COM interfaces that the shell calls or implements, written
// from their documented definitions: each interface's identifier and the
// complete method order of its vtable (after IUnknown's three methods).
// MinGW has no WebView2 headers and no loader library, so the runtime's own
// entry point is declared here too. Methods the shell never calls keep their
// slot with a loose parameter type.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <objidl.h>

namespace vexlo::webview2_abi {

// The evergreen runtime's client id in the EdgeUpdate registry keys.
inline constexpr wchar_t kRuntimeClientId[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The runtime's entry point in EmbeddedBrowserWebView.dll, which the SDK's
// loader calls: check for a running browser process, the runtime kind
// (0: the installed runtime), the user data folder, the environment options
// (may be null) and the handler that receives the environment.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// The export is looked up by this narrow name because GetProcAddress takes a char string; the
// address it yields has the type CreateWebViewEnvironmentWithOptionsInternalFn above, and calling
// it through any other signature would pass the arguments in the wrong places.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int kWebResourceContextAll = 0;
// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int kMoveFocusProgrammatic = 0;

// COREWEBVIEW2_PROCESS_FAILED_KIND: which process of the runtime failed.
inline constexpr int kBrowserProcessExited = 0;       // the web view is closed
// The kinds are the enumeration's values in its order, from 0 up, so each constant must keep its
// number; get_ProcessFailedKind reports one of them as a plain int.
inline constexpr int kRenderProcessExited = 1;        // the page is replaced by an error page
inline constexpr int kRenderProcessUnresponsive = 2;  // raised again every few seconds while it lasts
// A render process serving only one frame of the page ended, which is told apart from
// kRenderProcessExited, where the whole page's renderer went.
inline constexpr int kFrameRenderProcessExited = 3;
inline constexpr int kUtilityProcessExited = 4;  // this and the rest are started again by the runtime
inline constexpr int kSandboxHelperProcessExited = 5;
inline constexpr int kGpuProcessExited = 6;
inline constexpr int kPpapiPluginProcessExited = 7;
inline constexpr int kPpapiBrokerProcessExited = 8;
// The highest kind named here; a kind above 9 reported by the runtime matches none of these
// constants and falls through any comparison with them.
inline constexpr int kUnknownProcessExited = 9;

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr GUID kIidCreateEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr GUID kIidCreateControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17}
inline constexpr GUID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr GUID kIidWebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
// {AB00B74C-15F1-4646-80E8-E76341D25D71}
inline constexpr GUID kIidWebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3}
inline constexpr GUID kIidNavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr GUID kIidNewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// {79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}
inline constexpr GUID kIidProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
// {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}
inline constexpr GUID kIidProcessFailedEventArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

// Declared ahead so that the handlers and interfaces below can name one another in their
// parameters before their full definitions; ICoreWebView2 and its controller, for one, each appear
// in the other's methods.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

// Handlers: objects of ours that the runtime calls back.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // The runtime calls Invoke once the environment is ready or has failed; `error_code` carries the
  // outcome, and the environment in `created` is what CreateCoreWebView2Controller is then called
  // on.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* created) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Called when the controller for the parent window is ready or has failed; the controller leads
  // to the web view itself through get_CoreWebView2.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Controller* created) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // `id` names the added script, the key that RemoveScriptToExecuteOnDocumentCreated takes to
  // remove it again.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR id) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // The event handlers share one form: Invoke gets the web view that raised the event and an
  // arguments object whose interface is defined further down.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // Raised for each request whose URI matches a pattern given to AddWebResourceRequestedFilter;
  // the handler can answer it through the arguments' put_Response.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // Raised before each navigation of the top-level document, early enough for put_Cancel on the
  // arguments to stop it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // Raised when the page asks for a new window, such as by window.open or a link that targets one.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  // Raised when one of the runtime's processes fails; the arguments tell which kind through
  // get_ProcessFailedKind.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// {B96D755E-0319-4E92-A296-23436F46A1FC}
struct ICoreWebView2Environment : IUnknown {
  // The methods below are declared in vtable order, after QueryInterface, AddRef and Release: a
  // method added, removed or moved here shifts every later slot, so calls land on the wrong method
  // of the runtime's object. The first slot makes the controller that hosts a web view in
  // `parent_window`.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // `headers`: "Name: value" lines joined by CR LF.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  // By the COM rule for out strings, the runtime allocates the string and the caller frees it with
  // CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  // The handler is typed IUnknown because the shell never registers one; a pointer keeps the
  // slot's size and place, which is all the vtable needs.
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler,
                                                                   EventRegistrationToken* token) = 0;
  // Every add_ method fills in a token, and the matching remove_ takes that token back to
  // unregister the handler.
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// {4D00C0D1-9434-4EB6-8078-8697A560334F}
struct ICoreWebView2Controller : IUnknown {
  // Shows or hides the web view without destroying it; the page keeps running while hidden.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The web view's rectangle inside its parent window, in the parent's client coordinates.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  // Sets both at once, so the page is laid out once instead of after each of put_Bounds and
  // put_ZoomFactor.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  // `reason` is one of the runtime's focus reasons, such as kMoveFocusProgrammatic above.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  // Moves the web view under another window; the web view then lives in that window's client area.
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // Called when the parent window moves, so that the runtime's windows, such as popups, follow it.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Closes the web view and its processes; the controller and the web view are of no further use
  // after it.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The web view that this controller hosts, with a reference that the caller releases, as with
  // every interface out parameter here.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// {76ECEACB-0462-4D94-AC83-423A6793775E}
struct ICoreWebView2 : IUnknown {
  // The settings object, whose changes take effect on later navigations rather than on the page
  // already loaded.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Starts a navigation to `uri`; NavigationStarting is raised before it proceeds.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  // Loads `html` as the page's content in place of a URI.
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // Typed with the shell's own handler interface, unlike the loose IUnknown slots, because the
  // shell implements it and the runtime calls its Invoke.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  // The handler's Invoke receives arguments whose kind is compared with the kBrowserProcessExited
  // ... kUnknownProcessExited constants.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // Adds a script run in each new document before the page's own scripts; the handler receives the
  // id that removing it later takes.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs a script in the current page; the handler that would receive its result is loosely typed,
  // so the shell passes none of its own.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int image_format, IStream* stream, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // Posts a message to the page as parsed JSON, so `json` must be valid JSON text.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  // Posts a message to the page as a plain string, which the page receives without parsing.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  // Registers for messages the page posts to the host; each message arrives through the handler's
  // Invoke with its arguments object.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                                               IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event, IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
  // The event is raised only for URIs matching a filter from AddWebResourceRequestedFilter;
  // registering the handler alone catches no request.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // `uri`: a wildcard pattern ("*" any run, "?" one character).
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int resource_context) = 0;
  // Removes a filter only when both `uri` and `resource_context` match what was passed to
  // AddWebResourceRequestedFilter.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int resource_context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// {E562E4F0-D7FA-43AC-8D71-C05150499F00}
struct ICoreWebView2Settings : IUnknown {
  // Each setting is a get_ and put_ pair of BOOL slots; every pair must stay in this order for the
  // vtable to line up.
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  // Turns script in the page on or off.
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  // Turns off the message channel used by PostWebMessageAsJson, PostWebMessageAsString and
  // WebMessageReceived when FALSE.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  // Controls the default right-click menu of the page.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  // When FALSE, a failed navigation shows a blank page instead of the runtime's built-in error
  // page.
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// {0F99A40C-E962-4207-9E92-E3D542EFF849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The URI of the document that posted the message, for checking where it came from.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // The message as JSON text, for a message sent either as an object or as a string.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails unless the message was posted as a string.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// {453E667F-12C7-49D4-BE6D-DDBE7956F57A}
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  // The request the runtime is about to make, read through the interface below.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // Setting a response, made by the environment's CreateWebResourceResponse, answers the request
  // without the runtime fetching it.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  // The deferral is loosely typed; without one the response must be set before the handler's
  // Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
  // The kind of resource asked for, one of the resource contexts of which kWebResourceContextAll
  // is one.
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(int* context) = 0;
};

// {97055CD4-512C-4264-8B5F-E3F446CEA6A5}
struct ICoreWebView2WebResourceRequest : IUnknown {
  // The full URI being requested, which the filter's wildcard pattern matched.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  // The headers object is loosely typed, as the shell reads no header through this slot.
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
};

// {AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}
struct ICoreWebView2WebResourceResponse : IUnknown {
  // The response body stream, as given to CreateWebResourceResponse or set by put_Content.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
  // The HTTP status code, such as 200, with its reason phrase kept apart.
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* phrase) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR phrase) = 0;
};

// {5B495469-E119-438A-9B18-7604F25F2E49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // The URI the navigation is headed for, to be checked before deciding on put_Cancel.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // Whether a user's action, rather than script, started the navigation.
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Setting TRUE stops the navigation before it starts; it must be set within the handler's
  // Invoke.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // Identifies one navigation across its events, redirects included.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  // The URI the page wants opened in a new window.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // Puts an existing web view to be the new window, in place of one the runtime opens.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  // Setting TRUE tells the runtime the request was dealt with, so it opens no window of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  // The deferral is loosely typed; the decision is made within the handler's Invoke.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};

// {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // One of the k...Exited / kRenderProcessUnresponsive values above.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

}  // namespace vexlo::webview2_abi
