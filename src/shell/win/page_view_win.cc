/*
 * Hosts one WebView2 page inside a native window and connects it to the shell. create asks the
 * environment for a controller, and start then reads the web view and sets its settings. start
 * also registers event handlers that forward to members through a weak reference, filters requests
 * to the two local origins, and navigates only after the bridge script is added. on_message turns
 * page messages into PageCommand calls whose answers return through post_to_main, and on_resource
 * serves embedded files and frame requests from memory. on_navigation and on_new_window keep the
 * page in place, and on_process_failed picks a recovery that recover and make_anew carry out.
 */
#include "shell/win/page_view_win.h"

#include <utility>

#include <shellapi.h>
#include <shlwapi.h>

#include "log.h"
#include "platform/win/win_error.h"
#include "shell/embedded_pages.h"
#include "shell/win/com_callback_win.h"
#include "shell/win/wide_text.h"
#include "text.h"

namespace vexlo {
namespace {

using namespace webview2_abi;

// A string the web view allocated, in UTF-8; freed here.
std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string taken = narrow(text);
  CoTaskMemFree(text);
  return taken;
}

struct ParsedUri {
  std::string origin;  // scheme and host, lower case as the web view gives them
  std::string path;    // from the first "/" after the host, without query or fragment
};

ParsedUri parse_uri(std::string_view uri) {
  ParsedUri parsed;
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return parsed;
  const size_t path_start = uri.find('/', scheme_end + 3);
  parsed.origin = std::string(uri.substr(0, path_start));
  if (path_start == std::string_view::npos) return parsed;
  // With neither "?" nor "#", path_end is npos and substr clamps the length, so the path runs to
  // the end.
  const size_t path_end = uri.find_first_of("?#", path_start);
  parsed.path = std::string(uri.substr(path_start, path_end - path_start));
  return parsed;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Because of the trailing "/", a host that only begins with the pages origin's text does not
// count.
bool is_own_page(std::string_view uri) { return starts_with(uri, std::string(kPagesOrigin) + "/"); }

// The URL opener's schemes: links that leave the program open in the
// system's handler (the browser, the mail program, the phone app).
bool opens_outside(std::string_view uri) {
  const std::string lower = ascii_lower(uri.substr(0, 8));
  return starts_with(lower, "http://") || starts_with(lower, "https://") || starts_with(lower, "mailto:") ||
         starts_with(lower, "tel:");
}

void open_outside(std::string_view uri) {
  ShellExecuteW(nullptr, L"open", widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Compact JSON; text that is not valid UTF-8 is passed on with U+FFFD
// rather than failing the whole message.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only the statuses this file sets itself have a phrase; any other status gets an empty one.
const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 404:
      return L"Not Found";
    default:
      return L"";
  }
}

}  // namespace

ProcessFailure process_failure(int kind) {
  switch (kind) {
    case kBrowserProcessExited:
      return {PageRecovery::NewWebView, "lost the WebView2 browser process"};
    case kRenderProcessExited:
      return {PageRecovery::Reload, "lost its page's process"};
    case kRenderProcessUnresponsive:
      return {PageRecovery::Reload, "has a page that stopped responding"};
    case kFrameRenderProcessExited:
      return {PageRecovery::None, "lost the process of a frame in its page"};
    case kUtilityProcessExited:
    case kSandboxHelperProcessExited:
    case kGpuProcessExited:
    case kPpapiPluginProcessExited:
    case kPpapiBrokerProcessExited:
    case kUnknownProcessExited:
      // The kind's number goes into the text so the log tells the helper processes apart.
      return {PageRecovery::None, "lost a helper process of the WebView2 Runtime (kind " + std::to_string(kind) + ")"};
    default:
      return {PageRecovery::None, "reported a process failure of an unknown kind (" + std::to_string(kind) + ")"};
  }
}

std::string host_bridge_script(std::string_view frame_url) {
  static constexpr std::string_view kMarker = "__VEXLO_FRAME_URL__";
  std::string script(webview2_host_template());
  const size_t at = script.find(kMarker);
  // The frame URL is inserted as a JSON string literal, quotes and escapes included. Only the
  // first marker is replaced, and a template without one is returned unchanged.
  if (at != std::string::npos) script.replace(at, kMarker.size(), nlohmann::json(std::string(frame_url)).dump());
  return script;
}

void PageView::create(ICoreWebView2Environment* environment, HWND parent, PageSetup setup, Ready ready) {
  std::shared_ptr<PageView> view(new PageView());
  view->setup_ = std::move(setup);
  view->parent_ = parent;
  // The caller's reference is not taken over: AddRef before adopt gives environment_ a reference
  // of its own.
  environment->AddRef();
  view->environment_ = ComRef<ICoreWebView2Environment>::adopt(environment);
  // The callback is shared so that both the completion handler and the synchronous failure below
  // reach the same one.
  auto shared_ready = std::make_shared<Ready>(std::move(ready));
  auto created =
      ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>::make(
          kIidCreateControllerCompletedHandler,
          [view, parent, shared_ready](HRESULT result, ICoreWebView2Controller* controller) {
            if (FAILED(result) || !controller) {
              (*shared_ready)(fail(Error("could not create the web view of the " + view->setup_.label + " window: " +
                                         system_error_text(static_cast<DWORD>(FAILED(result) ? result : E_POINTER)))));
              return S_OK;
            }
            controller->AddRef();
            view->controller_ = ComRef<ICoreWebView2Controller>::adopt(controller);
            // The controller is sized to the parent's client area before anything loads.
            view->fit(parent);
            view->start(std::move(*shared_ready));
            return S_OK;
          });
  const HRESULT started = environment->CreateCoreWebView2Controller(parent, created.get());
  // When the request itself fails, ready is called right here, on the calling thread.
  if (FAILED(started)) {
    (*shared_ready)(fail(Error("could not create the web view of the " + view->setup_.label +
                               " window: " + system_error_text(static_cast<DWORD>(started)))));
  }
}

void PageView::start(Ready ready) {
  // The lambda captures `ready` by reference, so it calls whatever `ready` holds at that moment
  // (see the move back below).
  auto failed = [&](const char* step, HRESULT result) {
    ready(fail(Error("could not set up the web view of the " + setup_.label + " window (" + step +
                     "): " + system_error_text(static_cast<DWORD>(result)))));
  };
  HRESULT hr = controller_->get_CoreWebView2(webview_.put());
  if (FAILED(hr)) return failed("get_CoreWebView2", hr);
  // The parent window decides what is seen; the page runs while it is hidden
  // (the overlay loads its picture before it is shown).
  controller_->put_IsVisible(TRUE);

  ComRef<ICoreWebView2Settings> settings;
  // Settings that cannot be read are left at the runtime's defaults rather than failing the setup.
  if (SUCCEEDED(webview_->get_Settings(settings.put()))) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // Zooming would break the pages' pixel sizes (the overlay maps page
    // pixels to frame pixels).
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(setup_.context_menu ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
  }

  // Each event goes to a member of the view while the view exists.
  std::weak_ptr<PageView> weak = weak_from_this();
  // Wraps a member pointer into an event callback. It holds the view only weakly, so the
  // registered handlers do not keep it alive, and an event after its release is ignored with S_OK.
  auto forward = [weak](auto member) {
    return [weak, member](ICoreWebView2*, auto* args) {
      if (auto view = weak.lock()) ((*view).*member)(args);
      return S_OK;
    };
  };
  using MessageHandler = ComCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebMessageReceivedEventArgs*>;
  using ResourceHandler = ComCallback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2WebResourceRequestedEventArgs*>;
  using NavigationHandler = ComCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                        ICoreWebView2NavigationStartingEventArgs*>;
  using NewWindowHandler = ComCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                       ICoreWebView2NewWindowRequestedEventArgs*>;
  using ProcessFailedHandler = ComCallback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                           ICoreWebView2ProcessFailedEventArgs*>;
  EventRegistrationToken token{};
  auto on_message = MessageHandler::make(kIidWebMessageReceivedEventHandler, forward(&PageView::on_message));
  hr = webview_->add_WebMessageReceived(on_message.get(), &token);
  if (FAILED(hr)) return failed("add_WebMessageReceived", hr);
  auto on_resource = ResourceHandler::make(kIidWebResourceRequestedEventHandler, forward(&PageView::on_resource));
  hr = webview_->add_WebResourceRequested(on_resource.get(), &token);
  if (FAILED(hr)) return failed("add_WebResourceRequested", hr);
  // Only requests under these two origins reach on_resource.
  for (const char* origin : {kPagesOrigin, kFrameOrigin}) {
    hr = webview_->AddWebResourceRequestedFilter(widen(std::string(origin) + "/*").c_str(), kWebResourceContextAll);
    if (FAILED(hr)) return failed("AddWebResourceRequestedFilter", hr);
  }
  auto on_navigation = NavigationHandler::make(kIidNavigationStartingEventHandler, forward(&PageView::on_navigation));
  hr = webview_->add_NavigationStarting(on_navigation.get(), &token);
  if (FAILED(hr)) return failed("add_NavigationStarting", hr);
  auto on_new_window = NewWindowHandler::make(kIidNewWindowRequestedEventHandler, forward(&PageView::on_new_window));
  hr = webview_->add_NewWindowRequested(on_new_window.get(), &token);
  if (FAILED(hr)) return failed("add_NewWindowRequested", hr);
  auto on_process_failed =
      ProcessFailedHandler::make(kIidProcessFailedEventHandler, forward(&PageView::on_process_failed));
  hr = webview_->add_ProcessFailed(on_process_failed.get(), &token);
  if (FAILED(hr)) return failed("add_ProcessFailed", hr);

  // The page is loaded only once the bridge is in place, so that its
  // scripts always find vexloHost.
  auto shared_ready = std::make_shared<Ready>(std::move(ready));
  // Unlike the event handlers, this is a strong reference: it keeps the view alive until the
  // script is in place and the page has been asked for.
  std::shared_ptr<PageView> self = shared_from_this();
  auto script_added =
      ComCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
          kIidAddScriptCompletedHandler, [self, shared_ready](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
              (*shared_ready)(
                  fail(Error("could not set up the web view of the " + self->setup_.label +
                             " window (the page bridge): " + system_error_text(static_cast<DWORD>(result)))));
              return S_OK;
            }
            const std::string address = std::string(kPagesOrigin) + "/" + self->setup_.page;
            const HRESULT navigated = self->webview_->Navigate(widen(address).c_str());
            if (FAILED(navigated)) {
              (*shared_ready)(
                  fail(Error("could not load " + address + ": " + system_error_text(static_cast<DWORD>(navigated)))));
              return S_OK;
            }
            (*shared_ready)(self);
            return S_OK;
          });
  hr = webview_->AddScriptToExecuteOnDocumentCreated(widen(host_bridge_script(kFrameUrl)).c_str(), script_added.get());
  if (FAILED(hr)) {
    // The handler is not called when the request itself fails.
    ready = std::move(*shared_ready);
    return failed("AddScriptToExecuteOnDocumentCreated", hr);
  }
}

void PageView::fit(HWND parent) {
  if (!controller_) return;
  RECT client{};
  GetClientRect(parent, &client);
  controller_->put_Bounds(client);
}

void PageView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void PageView::take_focus() {
  if (controller_) controller_->MoveFocus(kMoveFocusProgrammatic);
}

void PageView::close() {
  // Close is called before the references are dropped. Afterwards webview_ is null, which
  // post_event, on_process_failed and recover test.
  if (controller_) controller_->Close();
  webview_.reset();
  controller_.reset();
  environment_.reset();
}

Result<void> PageView::post_event(std::string_view event, const nlohmann::json& payload) {
  if (!webview_) return fail(Error("the page of the " + setup_.label + " window is gone"));
  // The page receives {"kind":"event","event":...,"payload":...}.
  nlohmann::json message = {{"kind", "event"}, {"event", std::string(event)}, {"payload", payload}};
  const HRESULT hr = webview_->PostWebMessageAsJson(widen(json_text(message)).c_str());
  if (FAILED(hr)) {
    return fail(Error("could not send " + std::string(event) + " to the " + setup_.label +
                      " window: " + system_error_text(static_cast<DWORD>(hr))));
  }
  return {};
}

void PageView::post_json(const nlohmann::json& message) {
  // The result of posting is ignored, and nothing is sent once the view is closed.
  if (webview_) webview_->PostWebMessageAsJson(widen(json_text(message)).c_str());
}

void PageView::answer(const std::string& doc, const nlohmann::json& id, const CommandAnswer& outcome) {
  // The answer carries the request's doc and id back so the page can match it; exactly one of
  // value or error follows ok.
  nlohmann::json message = {{"kind", "answer"}, {"doc", doc}, {"id", id}, {"ok", outcome.ok}};
  if (outcome.ok) {
    message["value"] = outcome.value;
  } else {
    message["error"] = outcome.error;
  }
  post_json(message);
}

void PageView::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  // Only our own pages may reach the native side.
  if (FAILED(args->get_Source(&source)) || !is_own_page(take_text(source))) return;
  // Any message from the page shows it is not hung, so a later hang report starts again with a
  // reload.
  reloaded_for_hang_ = false;  // the page runs
  LPWSTR json = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json))) return;
  // Parsing without exceptions yields a discarded value for bad JSON; that value is not an object,
  // so the message is dropped.
  const nlohmann::json message = nlohmann::json::parse(take_text(json), nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return;
  const std::string kind = message.value("kind", "");
  if (kind == "hide") {
    if (setup_.hide_window) setup_.hide_window();
    return;
  }
  // An invoke needs an integer id and a string command; anything else is dropped without an
  // answer.
  if (kind != "invoke" || !message.contains("id") || !message["id"].is_number_integer() ||
      !message.contains("command") || !message["command"].is_string()) {
    return;
  }
  const std::string doc = message.value("doc", "");
  const nlohmann::json id = message["id"];
  PageCommand command;
  command.window = setup_.label;
  command.name = message["command"].get<std::string>();
  // Missing or null args become an empty object, so a handler gets either an object or what the
  // page sent.
  command.args = message.contains("args") && !message["args"].is_null() ? message["args"] : nlohmann::json::object();

  std::weak_ptr<PageView> weak = weak_from_this();
  auto post_to_main = setup_.post_to_main;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The responder may be called from any thread. The atomic flag lets only the first call through,
  // and the answer goes to the main thread, where the view posts it if it still exists.
  CommandResponder responder = [weak, post_to_main, doc, id, answered](CommandAnswer outcome) {
    if (answered->exchange(true)) return;  // exactly once
    auto deliver = [weak, doc, id, outcome = std::move(outcome)] {
      if (auto view = weak.lock()) view->answer(doc, id, outcome);
    };
    post_to_main(std::move(deliver));
  };
  // A null or empty hook, or one that returns false, counts as unknown. If the handler already
  // answered before returning false, the guard drops this failure.
  const bool known = setup_.on_command && *setup_.on_command && (*setup_.on_command)(command, responder);
  if (!known) responder(CommandAnswer::failure("unknown command: " + command.name));
}

void PageView::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put()))) return;
  LPWSTR raw_uri = nullptr;
  if (FAILED(request->get_Uri(&raw_uri))) return;
  const std::string uri = take_text(raw_uri);
  const ParsedUri parsed = parse_uri(uri);

  SchemeResponse response;
  // Frame requests go to the shell's scheme handler; without one they get 404.
  if (parsed.origin == kFrameOrigin) {
    if (setup_.serve_frame && *setup_.serve_frame) {
      response = (*setup_.serve_frame)(SchemeRequest{uri});
    } else {
      response.status = 404;
    }
  } else {
    // The leading "/" is dropped: "/index.html" looks up "index.html", while a path of "/" or none
    // gives 404 without a lookup.
    const std::string file = parsed.path.size() > 1 ? parsed.path.substr(1) : std::string();
    if (const EmbeddedFile* found = file.empty() ? nullptr : find_embedded_file(file)) {
      response.status = 200;
      response.headers.emplace_back("Content-Type", std::string(found->content_type));
      // The policy goes only on HTML responses, where it governs the page's scripts.
      if (starts_with(found->content_type, "text/html")) {
        response.headers.emplace_back("Content-Security-Policy", setup_.content_security_policy);
      }
      response.body.assign(found->bytes.begin(), found->bytes.end());
    } else {
      response.status = 404;
    }
  }

  // Headers are joined as "Name: value" lines separated by CRLF, with none trailing; two headers
  // give "A: 1\r\nB: 2".
  std::string headers;
  for (const auto& [name, value] : response.headers) {
    if (!headers.empty()) headers += "\r\n";
    headers += name + ": " + value;
  }
  // The stream keeps its own copy of the bytes.
  ComRef<IStream> content = ComRef<IStream>::adopt(SHCreateMemStream(
      response.body.empty() ? nullptr : response.body.data(), static_cast<UINT>(response.body.size())));
  ComRef<ICoreWebView2WebResourceResponse> answer;
  const HRESULT hr = environment_->CreateWebResourceResponse(
      content.get(), response.status, reason_phrase(response.status), widen(headers).c_str(), answer.put());
  if (FAILED(hr)) {
    VEXLO_WARN("vexlo_lib", "could not answer " + uri + ": " + system_error_text(static_cast<DWORD>(hr)));
    return;
  }
  args->put_Response(answer.get());
}

void PageView::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Uri(&raw_uri))) return;
  const std::string uri = take_text(raw_uri);
  // The first load of the page only sets navigated_. Every later navigation to an own page, such
  // as a reload, first tells the shell that the old page ended.
  if (is_own_page(uri)) {
    if (std::exchange(navigated_, true) && setup_.page_ended) setup_.page_ended();
    return;
  }
  // The window only ever shows its own page: a link or a dropped file must
  // not replace it. Links go to the system's handler instead.
  args->put_Cancel(TRUE);
  // Only a link the user followed opens outside, so a script's own navigation is cancelled without
  // launching anything.
  BOOL user_initiated = FALSE;
  args->get_IsUserInitiated(&user_initiated);
  if (user_initiated && opens_outside(uri)) open_outside(uri);
}

void PageView::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // never a browser window of its own
  LPWSTR raw_uri = nullptr;
  // Handled is set before the address is read, so even an unreadable address opens no window.
  // Unlike on_navigation, no user-initiated check applies here.
  if (FAILED(args->get_Uri(&raw_uri))) return;
  const std::string uri = take_text(raw_uri);
  if (opens_outside(uri)) open_outside(uri);
}

void PageView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  if (!webview_) return;  // closed already
  // A kind that cannot be read is taken for the page's process: a reload
  // mends that, and a failed reload makes a new web view.
  int kind = kRenderProcessExited;
  // A failed read leaves the default kind in place.
  if (args) (void)args->get_ProcessFailedKind(&kind);
  const ProcessFailure failure = process_failure(kind);
  const std::string window = "the web view of the " + setup_.label + " window ";
  if (failure.recovery == PageRecovery::None) {
    VEXLO_INFO("vexlo_lib", window + failure.what);
    return;
  }
  PageRecovery recovery = failure.recovery;
  // A hang is reported again every few seconds while it lasts: reported
  // again after a reload, with nothing heard from the page since, the
  // reload did not reach it.
  if (kind == kRenderProcessUnresponsive && std::exchange(reloaded_for_hang_, true)) {
    recovery = PageRecovery::NewWebView;
  }
  VEXLO_WARN("vexlo_lib", window + failure.what +
                              (recovery == PageRecovery::Reload ? "; loading the page again" : "; making a new web view"));
  // The shell hears of the lost page before recovery runs.
  if (setup_.page_ended) setup_.page_ended();
  std::weak_ptr<PageView> weak = weak_from_this();
  auto recover = [weak, recovery] {
    if (auto view = weak.lock()) view->recover(recovery);
  };
  // Without a `later` hook, recovery runs inside this event handler.
  if (setup_.later) {
    setup_.later(std::move(recover));
  } else {
    recover();
  }
}

void PageView::recover(PageRecovery recovery) {
  if (!webview_) return;  // closed meanwhile
  if (recovery == PageRecovery::Reload) {
    const HRESULT hr = webview_->Reload();
    // A failed reload falls through to a new web view.
    if (SUCCEEDED(hr)) return;
    VEXLO_WARN("vexlo_lib", "could not load the page of the " + setup_.label + " window again (" +
                                system_error_text(static_cast<DWORD>(hr)) + "); making a new web view");
  }
  make_anew();
}

void PageView::make_anew() {
  // The environment outlives this view's close: a new browser process is
  // bound to it for the new web view.
  ComRef<ICoreWebView2Environment> environment = environment_;
  // Copies are taken because the new view is built from them after this one is closed.
  PageSetup setup = setup_;
  const HWND parent = parent_;
  close();
  // With a destroyed parent or no environment, recovery ends and the window is left without a
  // page.
  if (!environment || !IsWindow(parent)) return;
  auto replace = setup.replace;
  // The new view's ready logs a failure. A view that was made goes to `replace`, or is closed at
  // once when there is no `replace` to take it.
  PageView::create(environment.get(), parent, std::move(setup),
                   [replace](Result<std::shared_ptr<PageView>> made) {
                     if (!made) {
                       VEXLO_ERROR("vexlo_lib", made.error().joined());
                       return;
                     }
                     if (replace) {
                       replace(*made);
                     } else {
                       (*made)->close();
                     }
                   });
}

}  // namespace vexlo
