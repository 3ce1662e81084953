// A small application on the GTK shell, for the shell's own tests: two
// windows showing a probe page, a few page commands, the "vexlo" scheme
// serving a 2 x 1 PNG, a tray menu and shortcuts, all driven through
// standard input and reported on standard output, one line each.
//
//   gtk_shell_probe [--shortcut ACCELERATOR]... [--tray] [--log]
//
// Output: "ready", "command WINDOW NAME ARGS", "page WINDOW JSON",
// "shortcut TEXT pressed|released", "second-instance", "menu ID",
// "icon KIND BUTTON up|down" (a tray icon event), with --log "log LEVEL
// TARGET MESSAGE" for each record of the log,
// answers to the input lines below. Input lines:
//   emit LABEL|* EVENT JSON       show|hide|focus|unminimize|top|untop LABEL
//   hold LABEL                    (the window's hold_input, as a shortcut's press)
//   size LABEL W H                move LABEL X Y
//   register ACCELERATOR          unregister
//   register-after-stray ACCELERATOR
//     first sends, on the shell's display and inside a GDK error trap that
//     is popped without waiting, a grab of Ctrl+Shift+F10 (which the test
//     holds), as the toolkit does with requests whose errors it ignores;
//     then registers ACCELERATOR in the same main-loop turn
//   clipboard W H RRGGBB          cursor
//   autostart exists|create|remove
//   tray-title TEXT               tray-item ID TEXT
//   pick-folder                   exit CODE
//   x-error                       (a request on the shell's display that
//                                 fails, in no error trap, its error read
//                                 in a GDK trap that began later)
//   fatal-message TEXT            (GLib's error message, which aborts)
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "image_encode.h"
#include "log.h"
#include "shell/shell.h"
// After our headers: Xlib defines None, Bool and Status.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace vexlo {
namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A text the grammar refuses is kept as a key name nobody has, so that the
// shell's own refusal is what the test sees.
Accelerator parse(const std::string& text) {
  auto parsed = parse_accelerator(text);
  return parsed.ok() ? *parsed : Accelerator{0, text};
}

// The log's records, each as one line of output.
class ProbeLog final : public LogSink {
 public:
  bool enabled(LogLevel, std::string_view) const override { return true; }
  void log(const LogRecord& record) override {
    say("log " + std::string(log_level_name(record.level)) + " " + std::string(record.target) + " " +
        std::string(record.message));
  }
};

std::string result_text(const Result<void>& result) { return result.ok() ? "ok" : "failed: " + result.error().message(); }

WindowDefinition window_definition(const std::string& label) {
  WindowDefinition def;
  def.label = label;
  def.page = "probe.html";
  if (label == "settings") {
    def.title = "Probe settings";
    def.width = 400;
    def.height = 300;
    def.min_size = std::pair<uint32_t, uint32_t>{300, 200};
    def.centre = true;
  } else {
    def.title = "Probe overlay";
    def.width = 200;
    def.height = 100;
    def.decorations = false;
    def.resizable = def.maximizable = def.minimizable = false;
    def.focus = false;
    def.shadow = false;
    def.always_on_top = true;
    def.skip_taskbar = true;
  }
  return def;
}

void read_commands(Shell& shell) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::stringstream in(line);
    std::string verb, label;
    in >> verb;
    if (verb == "emit") {
      std::string event, json;
      in >> label >> event;
      std::getline(in, json);
      const auto payload = nlohmann::json::parse(json);
      say("emit " + result_text(label == "*" ? shell.emit_all(event, payload) : shell.emit_to(label, event, payload)));
    } else if (verb == "show" || verb == "hide" || verb == "focus" || verb == "unminimize" || verb == "top" ||
               verb == "untop" || verb == "size" || verb == "move" || verb == "hold") {
      in >> label;
      auto window = shell.window(label);
      if (!window) {
        say(verb + " no window");
        continue;
      }
      Result<void> done;
      if (verb == "show") done = window->show();
      if (verb == "hide") done = window->hide();
      if (verb == "focus") done = window->set_focus();
      if (verb == "unminimize") done = window->unminimize();
      if (verb == "top") done = window->set_always_on_top(true);
      if (verb == "untop") done = window->set_always_on_top(false);
      if (verb == "hold") done = window->hold_input();
      if (verb == "size") {
        uint32_t w = 0, h = 0;
        in >> w >> h;
        done = window->set_size(w, h);
      }
      if (verb == "move") {
        int32_t x = 0, y = 0;
        in >> x >> y;
        done = window->set_position(x, y);
      }
      say(verb + " " + result_text(done));
    } else if (verb == "prepare") {
      // prepare LABEL WIDTH HEIGHT: the still readied for that size.
      uint32_t w = 0, h = 0;
      in >> label >> w >> h;
      auto window = shell.window(label);
      say("prepare " + (window ? result_text(window->prepare_still(w, h)) : std::string("no window")));
    } else if (verb == "still") {
      // still LABEL WIDTH HEIGHT LEFT RIGHT DIM: the left half of the
      // picture in one colour (RRGGBB), the right half in the other.
      uint32_t w = 0, h = 0;
      std::string left, right;
      double dim = 0;
      in >> label >> w >> h >> left >> right >> dim;
      auto window = shell.window(label);
      if (!window) {
        say("still no window");
        continue;
      }
      RgbaBitmap picture{w, h, {}};
      picture.pixels.reserve(size_t{w} * h * 4);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const unsigned long rgb = std::stoul(x < w / 2 ? left : right, nullptr, 16);
          picture.pixels.insert(picture.pixels.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255});
        }
      }
      say("still " + result_text(window->show_still(picture, dim)));
    } else if (verb == "register") {
      std::string text;
      in >> text;
      say("register " + text + " " + result_text(shell.register_shortcut(parse(text))));
    } else if (verb == "register-after-stray") {
      std::string text;
      in >> text;
      Result<void> registered;
      auto handed = shell.run_on_main([&] {
        GdkDisplay* display = gdk_display_get_default();
        Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        XGrabKey(xdisplay, XKeysymToKeycode(xdisplay, XK_F10), ControlMask | ShiftMask, DefaultRootWindow(xdisplay),
                 False, GrabModeAsync, GrabModeAsync);
        gdk_x11_display_error_trap_pop_ignored(display);
        registered = shell.register_shortcut(parse(text));
      });
      say("register " + text + " " + result_text(handed.ok() ? registered : handed));
    } else if (verb == "unregister") {
      say("unregister " + result_text(shell.unregister_all_shortcuts()));
    } else if (verb == "clipboard") {
      uint32_t w = 0, h = 0;
      std::string hex;
      in >> w >> h >> hex;
      const unsigned long rgb = std::stoul(hex, nullptr, 16);
      RgbaBitmap image{w, h, {}};
      for (uint32_t i = 0; i < w * h; ++i) {
        image.pixels.insert(image.pixels.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255});
      }
      auto writer = shell.make_clipboard();
      say("clipboard " + (writer.ok() ? result_text((*writer)->set_image(image)) : "failed: " + writer.error().message()));
    } else if (verb == "cursor") {
      auto position = shell.cursor_position();
      say(position.ok() ? "cursor " + std::to_string(int(position->x)) + " " + std::to_string(int(position->y))
                        : "cursor failed: " + position.error().message());
    } else if (verb == "autostart") {
      std::string what;
      in >> what;
      if (what == "exists") {
        auto exists = shell.autostart_exists();
        say("autostart " + (exists.ok() ? std::string(*exists ? "yes" : "no") : "failed: " + exists.error().message()));
      } else {
        say("autostart " + result_text(what == "create" ? shell.create_autostart() : shell.remove_autostart()));
      }
    } else if (verb == "tray-title" || verb == "tray-item") {
      auto tray = shell.tray("probe");
      if (!tray) {
        say(verb + " no tray");
        continue;
      }
      std::string id, text;
      if (verb == "tray-item") in >> id;
      std::getline(in >> std::ws, text);
      say(verb + " " + result_text(verb == "tray-title" ? tray->set_tooltip(text) : tray->set_item_text(id, text)));
    } else if (verb == "pick-folder") {
      shell.pick_folder([](std::optional<std::filesystem::path> path) {
        say("picked " + (path ? path->string() : std::string("none")));
      });
    } else if (verb == "x-error") {
      auto handed = shell.run_on_main([] {
        GdkDisplay* display = gdk_display_get_default();
        Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
        XMapWindow(xdisplay, 1);  // no such window
        // The error comes in while GDK waits for the server in a trap of its
        // own, which does not cover the request.
        gdk_x11_display_error_trap_push(display);
        XSync(xdisplay, False);
        gdk_x11_display_error_trap_pop_ignored(display);
      });
      say("x-error " + result_text(handed));
    } else if (verb == "fatal-message") {
      std::string text;
      std::getline(in >> std::ws, text);
      (void)shell.run_on_main([&] { g_error("%s", text.c_str()); });
    } else if (verb == "exit") {
      int code = 0;
      in >> code;
      shell.request_exit(code);
      return;
    }
  }
  shell.request_exit(0);
}

int probe_main(int argc, char** argv) {
  std::vector<std::string> shortcuts;
  bool tray = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--shortcut" && i + 1 < argc) shortcuts.push_back(argv[++i]);
    if (arg == "--tray") tray = true;
    if (arg == "--log") set_log_sink(std::make_shared<ProbeLog>());
  }
  auto shell = make_shell();
  AppDefinition app;
  app.product_name = "Probe";
  app.version = "0.0.0";
  app.application_id = "com.vexlo.shellprobe";
  app.windows = {window_definition("settings"), window_definition("overlay")};
  app.content_security_policy = [](std::string_view frame_origin) {
    return "default-src 'self'; img-src 'self' data: blob: vexlo: " + std::string(frame_origin) +
           "; style-src 'self' 'unsafe-inline'; script-src 'self'";
  };
  app.autostart_arguments = {"--autostart"};

  ShellHooks hooks;
  hooks.on_second_instance = [] { say("second-instance"); };
  hooks.on_shortcut = [](const Accelerator& a, KeyState state) {
    say("shortcut " + a.to_text() + (state == KeyState::Pressed ? " pressed" : " released"));
  };
  hooks.serve_frame = [](const SchemeRequest& request) {
    say("frame-request " + request.uri);
    RgbaBitmap picture{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
    auto png = encode_png(picture);
    SchemeResponse response;
    response.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
    if (png.ok()) response.body = *png;
    return response;
  };
  Shell* shell_pointer = shell.get();
  hooks.on_command = [](const PageCommand& command, CommandResponder respond) {
    if (command.name == "report") {
      say("page " + command.window + " " + command.args.dump());
      respond(CommandAnswer::success(nullptr));
      return true;
    }
    say("command " + command.window + " " + command.name + " " + command.args.dump());
    if (command.name == "echo") {
      respond(CommandAnswer::success(command.args));
    } else if (command.name == "fail") {
      respond(CommandAnswer::failure("it failed"));
    } else if (command.name == "later") {
      std::thread([respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        respond(CommandAnswer::success("from another thread"));
      }).detach();
    } else {
      return false;
    }
    return true;
  };
  hooks.setup = [&, shell_pointer]() -> Result<void> {
    for (const auto& text : shortcuts) {
      say("register " + text + " " + result_text(shell_pointer->register_shortcut(parse(text))));
    }
    if (tray) {
      TraySpec spec;
      spec.id = "probe";
      spec.tooltip = "Probe idle";
      spec.menu = {{"first", "First item\tPrintScreen"}, TrayMenuEntry::separator(), {"quit", "Quit probe"}};
      spec.icon = shell_pointer->default_window_icon();
      spec.on_menu = [shell_pointer](const std::string& id) {
        say("menu " + id);
        if (id == "quit") shell_pointer->request_exit(0);
      };
      spec.on_icon = [](const TrayIconEvent& event) {
        const char* kinds[] = {"click", "double-click", "enter", "move", "leave"};
        const char* buttons[] = {"left", "right", "middle"};
        say(std::string("icon ") + kinds[static_cast<int>(event.kind)] + " " + buttons[static_cast<int>(event.button)] +
            (event.state == ButtonState::Up ? " up" : " down"));
      };
      auto made = shell_pointer->create_tray(std::move(spec));
      if (!made.ok()) return fail(made.error());
    }
    std::thread(read_commands, std::ref(*shell_pointer)).detach();
    say("ready");
    return {};
  };
  auto code = shell->run(app, std::move(hooks));
  if (!code.ok()) {
    std::fprintf(stderr, "probe failed to start: %s\n", code.error().message().c_str());
    return 1;
  }
  say("exit " + std::to_string(*code));
  return *code;
}

}  // namespace
}  // namespace vexlo

int main(int argc, char** argv) {
  const int code = vexlo::probe_main(argc, argv);
  std::fflush(stdout);
  // The stdin reader may still be blocked in a read.
  _exit(code);
}
