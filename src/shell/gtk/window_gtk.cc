#include "shell/gtk/window_gtk.h"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "log.h"
#include "shell/embedded_pages.h"
#include "shell/gtk/input_hold_gtk.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/still_gtk.h"

namespace vexlo::gtk {

struct PageButtons {
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data);
};

GdkFilterReturn PageButtons::filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  // GTK does not hear of a focus that comes or leaves while the keyboard is
  // held.
  // GDK selects the focus as XInput 2 events where the server has them (no
  // core FocusOut comes then), as core events elsewhere. A grab's own
  // (taken, let go) leaves the focus where it is.
  const bool xi2 = event->type == GenericEvent && event->xcookie.extension == input_opcode(event->xcookie.display);
  if (event->type == FocusOut || (xi2 && event->xcookie.evtype == XI_FocusOut && event->xcookie.data)) {
    auto* self = static_cast<WebWindow*>(data);
    GdkWindow* gdk_window = self->window_ ? gtk_widget_get_window(self->window_) : nullptr;
    const auto* left = xi2 ? static_cast<const XIFocusOutEvent*>(event->xcookie.data) : nullptr;
    const Window window = left ? left->event : event->xfocus.window;
    const int mode = left ? left->mode : event->xfocus.mode;
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window) && window == GDK_WINDOW_XID(gdk_window) && mode != NotifyGrab &&
        mode != NotifyUngrab) {
      self->input_->on_x_focus_out();
    }
    return GDK_FILTER_CONTINUE;
  }
  if (!xi2 ||
      (event->xcookie.evtype != XI_ButtonPress && event->xcookie.evtype != XI_ButtonRelease &&
       event->xcookie.evtype != XI_Motion) ||
      !event->xcookie.data) {
    return GDK_FILTER_CONTINUE;
  }
  const auto* button = static_cast<const XIDeviceEvent*>(event->xcookie.data);
  auto* self = static_cast<WebWindow*>(data);
  const bool motion = event->xcookie.evtype == XI_Motion;
  const bool pressed = event->xcookie.evtype == XI_ButtonPress;
  if ((!motion && button->detail != 1 && button->detail != 3) || !self->window_) return GDK_FILTER_CONTINUE;
  GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || button->event != GDK_WINDOW_XID(gdk_window)) {
    return GDK_FILTER_CONTINUE;
  }
  // The first button let go after its press on the page (a shot, a pick,
  // a click that cancels) and the right button end the overlay.
  if (!motion && ((!pressed && button->detail == 1 && self->page_button_down_) || (pressed && button->detail == 3))) {
    self->input_->note_end();
  }
  if (!motion && button->detail != 1) return GDK_FILTER_CONTINUE;
  if (!motion) self->page_button_down_ = pressed;
  if (self->still_up_) return GDK_FILTER_CONTINUE;
  std::lock_guard lock(self->still_mutex_);
  if (!self->still_) return GDK_FILTER_CONTINUE;
  const auto x = static_cast<int32_t>(std::floor(button->root_x));
  const auto y = static_cast<int32_t>(std::floor(button->root_y));
  if (motion) {
    self->still_->drag_to(x, y);
  } else if (event->xcookie.evtype == XI_ButtonPress) {
    self->still_->start_drag(x, y);
  } else {
    self->still_->end_drag(x, y);
  }
  return GDK_FILTER_CONTINUE;
}

namespace {

// window.vexloHost, defined before the page's own scripts run. Commands go
// through the "vexlo" message handler, whose reply is a JSON text
// {"ok":...,"value"|"error":...}; events arrive through
// window.__vexloHostDispatch, which only the native side calls.
constexpr const char* kHostScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit.messageHandlers;
  const listeners = new Map();
  // A task of its own, through a message port: timers of a hidden page may
  // be held back, messages are not.
  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
  Object.defineProperty(window, '__vexloHostDispatch', {
    value(event, payload) {
      for (const handler of (listeners.get(event) || []).slice()) {
        try { handler(payload); } catch (failure) { console.error(failure); }
      }
    },
  });
  const host = Object.freeze({
    invoke(command, args) {
      const message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      // Posted from a task of its own: a command sent while a key or button
      // event is being handled then reaches the native side after WebKit's
      // answer to that event. A window hidden before that answer (Escape
      // ends the overlay) takes no keys any more once shown again.
      return nextTask().then(() => handlers.vexlo.postMessage(message)).then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
    },
    hideWindow() {
      nextTask().then(() => handlers.vexloWindow.postMessage('hide'));
    },
    frameUrl: FRAME_URL,
  });
  Object.defineProperty(window, 'vexloHost', { value: host });
})();)JS";

std::string json_text(const nlohmann::json& value) {
  // ASCII only, so that the text is also a safe JavaScript literal.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// One page command waiting for its answer. The reply object belongs to
// WebKit and is touched on the main thread only.
class PendingReply {
 public:
  PendingReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)) {}

  ~PendingReply() {
    if (!answered_) send(CommandAnswer::failure("the command " + command_ + " gave no answer"));
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    auto released = shell_.run_on_main([&] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    (void)released;  // the loop has ended: the process is going, and so is WebKit
  }

  void send(const CommandAnswer& answer) {
    if (answered_.exchange(true)) return;
    nlohmann::json envelope = {{"ok", answer.ok}};
    if (answer.ok) {
      envelope["value"] = answer.value;
    } else {
      envelope["error"] = answer.error;
    }
    const std::string text = json_text(envelope);
    auto handed = shell_.run_on_main([&] {
      JSCValue* value = jsc_value_new_string(context_, text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    });
    (void)handed;  // the loop has ended: nobody waits for the answer any more
  }

 private:
  GtkShell& shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

void send_text_reply(WebKitScriptMessageReply* reply, JSCValue* message, const char* text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A scheme response from memory.
void finish_request(WebKitURISchemeRequest* request, int status,
                    const std::vector<std::pair<std::string, std::string>>& headers, const void* data, size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const EmbeddedFile* file = path.empty() ? nullptr : find_embedded_file(path);
  if (!file) {
    finish_request(request, 404, {}, nullptr, 0);
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", std::string(file->content_type)},
                                                           {"Cache-Control", "no-store"}};
  if (shell.app().content_security_policy) {
    headers.emplace_back("Content-Security-Policy", shell.app().content_security_policy(kFrameOrigin));
  }
  finish_request(request, 200, headers, file->bytes.data(), file->bytes.size());
}

void serve_frame_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  if (!shell.hooks().serve_frame) {
    finish_request(request, 404, {}, nullptr, 0);
    return;
  }
  const SchemeResponse response = shell.hooks().serve_frame(SchemeRequest{webkit_uri_scheme_request_get_uri(request)});
  finish_request(request, response.status, response.headers, response.body.data(), response.body.size());
}

// Where the window's page is served from memory.
std::string page_address(const WindowDefinition& def) { return std::string(kPageOrigin) + "/" + def.page; }

bool opens_outside(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

// Navigation stays on the embedded pages; links the page opens in a new
// window (or with Ctrl or Shift held) to the web, mail or phone go to the
// system's handler.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  const unsigned modifiers = webkit_navigation_action_get_modifiers(action);
  const bool elsewhere = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (!elsewhere && target.starts_with(std::string(kPageScheme) + ":")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (elsewhere && opens_outside(target)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void register_schemes(GtkShell& shell, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"vexlo-app", "vexlo"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "vexlo-app", serve_page_file, &shell, nullptr);
  webkit_web_context_register_uri_scheme(context, "vexlo", serve_frame_request, &shell, nullptr);
}

std::shared_ptr<WebWindow> WebWindow::create(GtkShell& shell, WebKitWebContext* context, const WindowDefinition& def) {
  std::shared_ptr<WebWindow> window(new WebWindow(shell, def));
  window->build(context);
  return window;
}

WebWindow::WebWindow(GtkShell& shell, const WindowDefinition& def)
    : shell_(shell), def_(def), input_(std::make_shared<InputHold>(shell)) {}

WebWindow::~WebWindow() = default;

void WebWindow::build(WebKitWebContext* context) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window_ = GTK_WIDGET(window);
  gtk_window_set_title(window, def_.title.c_str());
  gtk_window_set_decorated(window, def_.decorations);
  gtk_window_set_deletable(window, def_.closable);
  gtk_window_set_keep_above(window, def_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, def_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, def_.skip_taskbar);
  gtk_window_set_focus_on_map(window, def_.focus);
  gtk_window_set_resizable(window, def_.resizable);
  // Connected before the web view is added, which listens to the focus too.
  input_->attach(window_, weak_from_this());
  if (def_.centre) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (def_.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(def_.min_size->first);
    geometry.min_height = static_cast<int>(def_.min_size->second);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // The frame's close button hides the window like the page's own "close
  // to tray": the window must stay for the tray and a second start to bring
  // back.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = kHostScript;
  const std::string frame_url = json_text(std::string(kFrameOrigin) + "/frame");
  script.replace(script.find("FRAME_URL"), std::strlen("FRAME_URL"), frame_url);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vexlo", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vexloWindow", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vexlo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<WebWindow*>(data);
                     char* text = jsc_value_to_string(value);
                     self->on_page_message(text ? text : "", value, reply);
                     g_free(text);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(content, "script-message-with-reply-received::vexloWindow",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<WebWindow*>(data);
                     char* text = jsc_value_to_string(value);
                     self->on_window_message(text ? text : "");
                     g_free(text);
                     send_text_reply(reply, value, "null");
                     return TRUE;
                   }),
                   this);

  view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Drawn by the processor: a picture the size of the whole desktop goes
  // through the GL path of the compositor (software GL where there is no
  // GPU driver) several times slower.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (g_getenv("VEXLO_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (!def_.decorations) {
    // Before its page has drawn, a borderless window (the overlay) is
    // black like the page, not a white flash over the whole desktop.
    const GdkRGBA black{0, 0, 0, 1};
    webkit_web_view_set_background_color(view, &black);
  }
  // The pages bring their own context menu (or none).
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                  -> gboolean { return TRUE; }),
                   nullptr);

  if (def_.resizable) {
    gtk_window_set_default_size(window, static_cast<int>(def_.width), static_cast<int>(def_.height));
  } else {
    gtk_widget_set_size_request(view_, static_cast<int>(def_.width), static_cast<int>(def_.height));
  }
  gtk_container_add(GTK_CONTAINER(window), view_);
  gtk_widget_show(view_);
  gtk_widget_realize(window_);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
    int functions = GDK_FUNC_MOVE;
    if (def_.resizable) functions |= GDK_FUNC_RESIZE;
    if (def_.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (def_.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (def_.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
  }
  // The page's drags, drawn by the still as they happen: the first
  // button's press and release on this window and the moves between, read
  // before GTK has them (the still's own thread follows the pointer's raw
  // moves sooner, when the main thread is busy).
  gdk_window_add_filter(nullptr, PageButtons::filter, this);
  // The window manager raises the window as it maps it: the still stays
  // above until the page has drawn.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<WebWindow*>(data);
                     if (self->still_up_) self->still_->raise();
                     self->input_->to_window();
                     return FALSE;
                   }),
                   this);
  // While the still is in charge (the page may not have drawn), Escape,
  // Space and Enter are the still's, as they were before the window came:
  // a drag on the still is the still's to end. Connected before the web
  // view is added, so that the page never gets them then.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* self = static_cast<WebWindow*>(data);
                     if (!self->still_up_) return FALSE;
                     switch (event->keyval) {
                       case GDK_KEY_Escape: self->take_held_key(StillKey::Escape); return TRUE;
                       case GDK_KEY_space: self->take_held_key(StillKey::Space); return TRUE;
                       case GDK_KEY_Return:
                       case GDK_KEY_KP_Enter: self->take_held_key(StillKey::Enter); return TRUE;
                       default: return FALSE;
                     }
                   }),
                   this);
  // Every way the page leaves the user's sight: a hide from anywhere (the
  // program, the page, the frame's close button), a new load of the page,
  // the end of its web process.
  hide_handler_ = g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                     static_cast<WebWindow*>(data)->page_hidden();
                                   }),
                                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<WebWindow*>(data)->page_process_ended();
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<WebWindow*>(data);
                     if (event == WEBKIT_LOAD_STARTED && self->loaded_) self->page_hidden();
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     self->loaded_ = true;
                     for (const std::string& script : std::exchange(self->waiting_, {})) self->run_script(script);
                     if (std::exchange(self->still_waits_for_load_, false) && self->still_up_) {
                       self->clear_still_once_drawn();
                     }
                   }),
                   this);
  webkit_web_view_load_uri(view, page_address(def_).c_str());
}

void WebWindow::on_page_message(const std::string& text, void* message_value, void* reply_pointer) {
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_pointer);
  // The answer is built in the message's own context.
  JSCContext* context = jsc_value_get_context(static_cast<JSCValue*>(message_value));
  // The first context is kept for the life of the process, and with it the
  // script engine of this process: an engine torn down and made anew for
  // every answer costs time, and its teardown trips the undefined-behaviour
  // checker of our test build inside the engine's own library.
  static JSCContext* kept = context ? JSC_CONTEXT(g_object_ref(context)) : nullptr;
  (void)kept;
  PageCommand command;
  command.window = def_.label;
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_object() && message.contains("command") && message["command"].is_string()) {
    command.name = message["command"].get<std::string>();
    command.args = message.contains("args") ? message["args"] : nlohmann::json::object();
    if (command.args.is_null()) command.args = nlohmann::json::object();
  }
  if (!context) {
    // No context to answer in: nothing to do but drop the message.
    return;
  }
  auto pending = std::make_shared<PendingReply>(shell_, reply, context, command.name);
  if (command.name.empty()) {
    pending->send(CommandAnswer::failure("a page command needs a name"));
    return;
  }
  if (!command.args.is_object()) {
    pending->send(CommandAnswer::failure("the arguments of the command " + command.name + " are not an object"));
    return;
  }
  const std::string name = command.name;
  CommandResponder responder = [pending](CommandAnswer answer) { pending->send(answer); };
  const bool handled = shell_.hooks().on_command && shell_.hooks().on_command(command, std::move(responder));
  if (!handled) pending->send(CommandAnswer::failure("command " + name + " not found"));
}

void WebWindow::on_window_message(const std::string& text) {
  if (text == "hide" && window_) hide_now();
}

void WebWindow::page_hidden() {
  if (shell_.hooks().on_page_hidden) shell_.hooks().on_page_hidden(def_.label);
}

// The page's process ended under it (it crashed, or the system ended it):
// the page is loaded anew, in a process of its own again, so that the
// window works as before.
void WebWindow::page_process_ended() {
  VEXLO_WARN("vexlo_lib", "the web view of the " + def_.label + " window lost its page's process; loading the page again");
  page_hidden();
  loaded_ = false;  // what is sent to the page meanwhile waits for it
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), page_address(def_).c_str());
}

void WebWindow::hide_now() {
  const bool covered = still_up_;
  still_up_ = false;
  still_waits_ = false;
  still_waits_for_load_ = false;
  input_->release();
  let_go_of_page_button();
  gtk_widget_hide(window_);
  // The page's window goes first: the still over it may hide a page that
  // has not drawn yet, which must never show.
  if (covered) gdk_display_sync(gtk_widget_get_display(window_));
  std::lock_guard lock(still_mutex_);
  if (still_) {
    still_->clear();
    // A hold that no still followed (the capture failed) ends too.
    still_->let_go();
  }
}

// A window hidden with the first button down on its page never hears the
// button come up: the release goes to whatever is under the pointer then.
// The web view would take the next press as one more button of a press
// still under way (no pointerdown), and the page would leave the next
// overlay's first drag unanswered. So it hears the release now.
void WebWindow::let_go_of_page_button() {
  if (!page_button_down_ || !view_) return;
  page_button_down_ = false;
  GdkWindow* gdk_window = gtk_widget_get_window(view_);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return;
  GdkEvent* up = gdk_event_new(GDK_BUTTON_RELEASE);
  up->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  up->button.send_event = TRUE;
  up->button.time = GDK_CURRENT_TIME;
  up->button.button = 1;
  up->button.state = GDK_BUTTON1_MASK;
  gdk_window_get_device_position_double(gdk_window, pointer, &up->button.x, &up->button.y, nullptr);
  gdk_event_set_device(up, pointer);
  gtk_widget_event(view_, up);
  gdk_event_free(up);
}

std::string WebWindow::event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__vexloHostDispatch && window.__vexloHostDispatch(" + json_text(std::string(event)) + ", " +
         json_text(payload) + ");";
}

void WebWindow::run_script(const std::string& script) {
  if (!view_) return;
  if (!loaded_) {
    // An event sent while the page still loads (a busy machine) would find
    // no listener and be lost.
    waiting_.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::destroy() {
  input_->detach();
  gdk_window_remove_filter(nullptr, PageButtons::filter, this);
  {
    std::lock_guard lock(still_mutex_);
    still_.reset();
  }
  // Going with the process, the page asks for nothing more.
  if (window_ && hide_handler_) g_signal_handler_disconnect(window_, hide_handler_);
  hide_handler_ = 0;
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
}

Result<void> WebWindow::on_main(std::function<void(GtkWidget* window)> call) {
  bool present = false;
  auto handed = shell_.run_on_main([&] {
    if (!window_) return;
    present = true;
    call(window_);
  });
  if (!handed.ok()) return handed;
  if (!present) return fail(Error("the window " + def_.label + " is gone"));
  return {};
}

Result<void> WebWindow::show() {
  return on_main([this](GtkWidget* window) {
    if (still_up_) {
      // The page, now shown under the still, takes the keys at once and the
      // pointer when the still leaves; where the still leaves, the server
      // keeps its pixels until GTK has drawn the page there (a window
      // background would flash first).
      if (GdkWindow* gdk_window = gtk_widget_get_window(window); gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
        XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), None);
      }
    }
    gtk_widget_show(window);
    if (def_.focus) gtk_window_present_with_time(GTK_WINDOW(window), GtkShell::user_action_time(window));
    if (still_up_) {
      // The page has its frame now: a gesture that ended on the still is
      // the page's at once, though the still stays until the page has drawn.
      page_shown_ = true;
      hand_still_gesture();
      clear_still_once_drawn();
    }
  });
}

Result<void> WebWindow::hide() {
  return on_main([this](GtkWidget*) { hide_now(); });
}

Result<StillPicture*> WebWindow::still() {
  std::lock_guard lock(still_mutex_);
  if (!still_) {
      auto opened = StillPicture::open();
      if (!opened) return fail(std::move(opened).error());
      still_ = std::move(*opened);
      still_->on_gesture_end([weak = weak_from_this()] {
        // Handed to the main thread without waiting for it.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
              if (auto self = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) self->on_still_gesture_end();
              return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<WebWindow>(weak), +[](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); });
      });
    }
  return still_.get();
}

Result<void> WebWindow::hold_input() {
  auto opened = still();
  if (!opened) return fail(std::move(opened).error());
  if (auto held = (*opened)->hold(); !held) return held;
  // The keys go with the pointer: from the shortcut's press on, none reaches
  // the window that had the focus. Another program holding the keyboard
  // (a menu of its own) keeps it, as before.
  auto handed = on_main([this](GtkWidget*) {
    input_->hold_from_shortcut([weak = weak_from_this()] {
      auto self = weak.lock();
      return self && self->window_ && (self->still_up_ || gtk_widget_get_visible(self->window_));
    });
  });
  (void)handed;  // the loop has ended: the process is going
  return {};
}

void WebWindow::take_held_key(StillKey key) {
  bool ended = false;
  {
    std::lock_guard lock(still_mutex_);
    if (still_) ended = still_->press(key);
  }
  if (ended) on_still_gesture_end();
}

Result<void> WebWindow::prepare_still(uint32_t width, uint32_t height) {
  auto opened = still();
  if (!opened) return fail(std::move(opened).error());
  return (*opened)->prepare(width, height);
}

Result<void> WebWindow::show_still(const RgbaBitmap& picture, double dim) {
  auto opened = still();
  if (!opened) return fail(std::move(opened).error());
  StillPicture* still = *opened;
  // Put up on this thread: the main thread may be busy with the pages.
  if (auto shown = still->show(picture, placed_x_.load(), placed_y_.load(), dim); !shown) return shown;
  return on_main([this](GtkWidget*) {
    ++still_generation_;
    still_up_ = true;
    page_shown_ = false;
    gesture_handed_ = false;
  });
}

namespace {

// The page's pictures are in, decoded and shown (or failed to come). No
// frame is waited for: a page the toolkit thinks covered (by the still)
// may draw none until the still has gone.
constexpr const char* kPicturesIn = R"JS(
const task = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    resolve();
  };
  channel.port2.postMessage(null);
});
for (let turns = 0; turns < 1000; ++turns) {
  const waiting = [...document.images].filter((image) => image.getAttribute('src') &&
      (!image.complete || (image.naturalWidth > 0 && getComputedStyle(image).visibility === 'hidden')));
  if (waiting.length === 0) break;
  // A picture that has come may stay hidden while the page decodes it.
  const decoding = waiting.map((image) => image.decode().catch(() => {}));
  await Promise.all(decoding);
  await task();
}
)JS";
// Then the page has drawn twice: the frame it drew before the second is
// with the UI side, which will paint it next.
constexpr const char* kTwoFrames = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
await frame();
await frame();
)JS";
// The first time the window is shown, the web view sets up its drawing and
// the page's first frames may never reach the screen: the still waits for
// more of them (two were seen to leave an empty window for a moment).
constexpr const char* kFirstFrames = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
for (let drawn = 0; drawn < 8; ++drawn) await frame();
)JS";
// The event that hands the page a gesture made on the still before it took
// over: {"from": {"x", "y"}, "to": {"x", "y"}, "cancel", "all"}, in frame
// pixels.
constexpr std::string_view kStillGestureEvent = "vexlo://still-gesture";
// Once the page has its pictures, the still goes at the latest this long
// after, should the page never draw (a view the toolkit thinks is
// covered). However long the pictures take, the still stays for them.
constexpr guint kStillLongestMs = 2000;

struct StillWait {
  std::weak_ptr<WebWindow> window;
  uint64_t generation;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
};

}  // namespace

void WebWindow::after_page_script(const char* script, uint64_t generation, void (WebWindow::*then)(uint64_t)) {
  struct Call {
    std::weak_ptr<WebWindow> window;
    uint64_t generation;
    void (WebWindow::*then)(uint64_t);
  };
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view_), script, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        if (auto self = call->window.lock()) (self.get()->*call->then)(call->generation);
      },
      new Call{weak_from_this(), generation, then});
}

void WebWindow::clear_still_once_drawn() {
  // A page that is still loading (the first overlay soon after start) has
  // neither its picture nor its scripts yet: asked now, it would answer at
  // once, and the still would leave an empty window behind.
  if (!loaded_) {
    still_waits_for_load_ = true;
    return;
  }
  after_page_script(kPicturesIn, still_generation_, &WebWindow::clear_still_once_painted);
}

void WebWindow::clear_still_once_painted(uint64_t generation) {
  if (generation != still_generation_ || !still_up_ || !view_) return;
  after_page_script(drawn_before_ ? kTwoFrames : kFirstFrames, generation, &WebWindow::clear_still_after_paint);
  auto* limit = new StillWait{weak_from_this(), generation};
  g_timeout_add_full(G_PRIORITY_DEFAULT, kStillLongestMs,
                     +[](gpointer data) -> gboolean {
                       auto* wait = static_cast<StillWait*>(data);
                       if (auto self = wait->window.lock()) self->still_leaves(wait->generation);
                       return G_SOURCE_REMOVE;
                     },
                     limit, +[](gpointer data) { delete static_cast<StillWait*>(data); });
}

// Once the UI side has painted what the page drew, and the server has done
// it, the still may go.
void WebWindow::clear_still_after_paint(uint64_t generation) {
  if (generation != still_generation_ || !still_up_ || !window_) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return still_leaves(generation);
  auto* wait = new StillWait{weak_from_this(), generation, gdk_window_get_frame_clock(gdk_window)};
  wait->handler = g_signal_connect_data(
      wait->clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
        auto* wait = static_cast<StillWait*>(data);
        const std::weak_ptr<WebWindow> window = wait->window;
        const uint64_t generation = wait->generation;
        g_signal_handler_disconnect(clock, wait->handler);  // frees `wait`
        auto self = window.lock();
        if (!self || !self->window_) return;
        gdk_display_sync(gtk_widget_get_display(self->window_));
        self->drawn_before_ = true;
        self->still_leaves(generation);
      }),
      wait, +[](gpointer data, GClosure*) { delete static_cast<StillWait*>(data); }, G_CONNECT_DEFAULT);
  gdk_frame_clock_request_phase(wait->clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

void WebWindow::clear_still(uint64_t generation) {
  if (generation != still_generation_ || !still_up_) return;
  still_up_ = false;
  still_waits_ = false;
  std::lock_guard lock(still_mutex_);
  if (!still_) return;
  // The page takes over; the still draws its drags (the picture goes at
  // hide).
  still_->step_aside();
  still_->follow_drags(true);
}

// A drag under way on the still keeps it until the button is let go; a
// gesture made on it goes to the page, which takes it as its own.
void WebWindow::still_leaves(uint64_t generation) {
  if (generation != still_generation_ || !still_up_) return;
  const std::optional<StillGesture> gesture = still_->gesture();
  if (gesture && !gesture->ended) {
    still_waits_ = true;
    return;
  }
  hand_still_gesture();
  clear_still(generation);
}

void WebWindow::hand_still_gesture() {
  if (gesture_handed_ || !still_up_) return;
  std::optional<StillGesture> gesture;
  {
    std::lock_guard lock(still_mutex_);
    if (still_) gesture = still_->gesture();
  }
  if (!gesture || !gesture->ended) return;
  gesture_handed_ = true;
  const nlohmann::json payload = {{"from", {{"x", gesture->from_x}, {"y", gesture->from_y}}},
                                  {"to", {{"x", gesture->to_x}, {"y", gesture->to_y}}},
                                  {"cancel", gesture->cancelled},
                                  {"all", gesture->all}};
  run_script(event_script(kStillGestureEvent, payload));
}

// A gesture that ended on the still goes to the page as soon as the page
// has its frame (it was shown), drawn or not: the overlay ends at once.
void WebWindow::on_still_gesture_end() {
  if (!still_up_) return;
  if (page_shown_) hand_still_gesture();
  if (still_waits_) still_leaves(still_generation_);
}

Result<void> WebWindow::unminimize() {
  return on_main([](GtkWidget* window) { gtk_window_deiconify(GTK_WINDOW(window)); });
}

Result<void> WebWindow::set_focus() {
  return on_main([this](GtkWidget* window) {
    gtk_window_present_with_time(GTK_WINDOW(window), GtkShell::user_action_time(window));
  });
}

Result<void> WebWindow::set_always_on_top(bool on_top) {
  return on_main([on_top](GtkWidget* window) { gtk_window_set_keep_above(GTK_WINDOW(window), on_top); });
}

// GTK places and sizes windows in logical pixels: physical ones divided by
// the screen's scale.
Result<void> WebWindow::set_size(uint32_t width, uint32_t height) {
  return on_main([this, width, height](GtkWidget* window) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(window));
    const int w = static_cast<int>((width + scale - 1) / scale);
    const int h = static_cast<int>((height + scale - 1) / scale);
    if (!def_.resizable) gtk_widget_set_size_request(view_, w, h);
    gtk_window_resize(GTK_WINDOW(window), w, h);
  });
}

Result<void> WebWindow::set_position(int32_t x, int32_t y) {
  placed_x_.store(x);
  placed_y_.store(y);
  return on_main([x, y](GtkWidget* window) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(window));
    gtk_window_move(GTK_WINDOW(window), x / scale, y / scale);
  });
}

// The windows of the application, created hidden from their definitions.
Result<void> GtkShell::create_windows() {
  // Nothing of the pages (cache, storage) is kept on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(*this, web_context_);
  for (const WindowDefinition& def : app_.windows) {
    if (windows_.count(def.label)) return fail(Error("two windows are labelled " + def.label));
    windows_.emplace(def.label, WebWindow::create(*this, web_context_, def));
  }
  return {};
}

void GtkShell::destroy_windows() {
  for (auto& [label, window] : windows_) window->destroy();
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
}

}  // namespace vexlo::gtk
