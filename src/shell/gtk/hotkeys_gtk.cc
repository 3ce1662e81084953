// Global shortcuts: a passive grab of the key on the root window (XGrabKey),
// also with NumLock and CapsLock held, so the press reaches us whichever
// window has the focus. Another client holding the same grab makes the
// server refuse ours with BadAccess. The grab freezes the keyboard and the
// pointer at the press until its handler has run: what the handler takes
// (the pointer and the keyboard, for an overlay) gets every event that came
// after the key.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <string_view>
#include <vector>

#include "platform/x11/x11_connection.h"
#include "shell/gtk/input_hold_gtk.h"
#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {

namespace {

struct NamedKey {
  std::string_view name;
  KeySym keysym;
};

constexpr NamedKey kNamedKeys[] = {
    {"PrintScreen", XK_Print}, {"Insert", XK_Insert},     {"Home", XK_Home},          {"End", XK_End},
    {"PageUp", XK_Prior},      {"PageDown", XK_Next},     {"Space", XK_space},        {"Tab", XK_Tab},
    {"Enter", XK_Return},      {"Up", XK_Up},             {"Down", XK_Down},          {"Left", XK_Left},
    {"Right", XK_Right},       {"`", XK_grave},           {"-", XK_minus},            {"=", XK_equal},
    {"[", XK_bracketleft},     {"]", XK_bracketright},    {";", XK_semicolon},        {"'", XK_apostrophe},
    {",", XK_comma},           {".", XK_period},          {"/", XK_slash},            {"\\", XK_backslash},
};

// The keysym of a canonical key name of the accelerator grammar; NoSymbol
// for a name this desktop has no key for.
KeySym key_name_to_keysym(std::string_view name) {
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) return key.keysym;
  }
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return XK_a + (name[0] - 'A');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return XK_0 + (name[0] - '0');
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9') {
    return XK_KP_0 + (name[6] - '0');
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return NoSymbol;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return XK_F1 + (number - 1);
  }
  return NoSymbol;
}

// The modifier bit that holds a key (Alt, Super, NumLock sit on Mod1..Mod5
// as the keyboard map says); `fallback` when no modifier holds it.
unsigned modifier_mask_of(Display* display, KeySym keysym, unsigned fallback) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return fallback;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return fallback;
  unsigned mask = fallback;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
        mask = 1u << modifier;
        modifier = 8;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

struct ModifierMasks {
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;
};

ModifierMasks modifier_masks(Display* display) {
  return {modifier_mask_of(display, XK_Alt_L, Mod1Mask), modifier_mask_of(display, XK_Super_L, Mod4Mask),
          modifier_mask_of(display, XK_Num_Lock, Mod2Mask)};
}

unsigned x_modifiers(const Accelerator& accelerator, const ModifierMasks& masks) {
  unsigned mask = 0;
  if (accelerator.modifiers & kModCtrl) mask |= ControlMask;
  if (accelerator.modifiers & kModShift) mask |= ShiftMask;
  if (accelerator.modifiers & kModAlt) mask |= masks.alt;
  if (accelerator.modifiers & kModSuper) mask |= masks.super;
  return mask;
}

// The lock states a grab must also cover: none, CapsLock, NumLock, both.
std::array<unsigned, 4> lock_variants(const ModifierMasks& masks) {
  return {0u, static_cast<unsigned>(LockMask), masks.num_lock, masks.num_lock | LockMask};
}

GdkFilterReturn filter_root_keys(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (event->xkey.window != event->xkey.root) return GDK_FILTER_CONTINUE;
  static_cast<GtkShell*>(data)->on_root_key(event->xkey.keycode, event->xkey.state, event->type == KeyPress,
                                            event->xkey.time);
  // The input frozen at the press goes on, to whoever the handler gave it.
  // (At the current time, one device at a time: a thaw at the event's own
  // time left the keyboard frozen under XTest's presses.)
  XAllowEvents(event->xkey.display, AsyncPointer, CurrentTime);
  XAllowEvents(event->xkey.display, AsyncKeyboard, CurrentTime);
  XFlush(event->xkey.display);
  return GDK_FILTER_REMOVE;
}

}  // namespace

void GtkShell::start_shortcut_filter() {
  if (filter_installed_ || !xdisplay_) return;
  // A held key then repeats presses only, without a release between them.
  XkbSetDetectableAutoRepeat(xdisplay_, True, nullptr);
  gdk_window_add_filter(nullptr, filter_root_keys, this);
  filter_installed_ = true;
}

void GtkShell::stop_shortcut_filter() {
  if (!filter_installed_) return;
  auto dropped = unregister_all_shortcuts();
  (void)dropped;  // the end of the process drops the grabs in any case
  gdk_window_remove_filter(nullptr, filter_root_keys, this);
  filter_installed_ = false;
}

Result<void> GtkShell::register_shortcut(const Accelerator& accelerator) {
  if (!on_main_thread()) {
    Result<void> answer;
    auto handed = run_on_main([&] { answer = register_shortcut(accelerator); });
    if (!handed.ok()) return handed;
    return answer;
  }
  const std::string text = accelerator.to_text();
  if (!xdisplay_) return fail(Error("could not register " + text + ": the application is not running"));
  for (const auto& grab : grabs_) {
    if (grab->accelerator == accelerator) return fail(Error(text + " is already registered"));
  }
  const KeySym keysym = key_name_to_keysym(accelerator.key);
  if (keysym == NoSymbol) return fail(Error("could not register " + text + ": this desktop has no key " + accelerator.key));
  const KeyCode keycode = XKeysymToKeycode(xdisplay_, keysym);
  if (keycode == 0) return fail(Error("could not register " + text + ": the keyboard has no key " + accelerator.key));

  const ModifierMasks masks = modifier_masks(xdisplay_);
  const unsigned modifiers = x_modifiers(accelerator, masks);
  // Two texts for one key combination (Alt and Super on one modifier) would
  // be one grab, which the server grants again without a word.
  for (const auto& grab : grabs_) {
    if (grab->keycode == keycode && grab->modifiers == modifiers) {
      return fail(Error(text + " is already registered as " + grab->accelerator.to_text()));
    }
  }
  const Window root = DefaultRootWindow(xdisplay_);
  int error = 0;
  {
    // Errors come back late, and the toolkit's own requests share the
    // connection: only the answers to these four grabs, found by their
    // serials, decide whether this shortcut was refused.
    x11::ErrorTrap trap(xdisplay_);
    std::vector<unsigned long> serials;
    for (unsigned lock : lock_variants(masks)) {
      serials.push_back(NextRequest(xdisplay_));
      XGrabKey(xdisplay_, keycode, modifiers | lock, root, False, GrabModeSync, GrabModeSync);
    }
    for (unsigned long serial : serials) {
      if (error == 0) error = trap.error_of(serial);
    }
  }
  if (error != 0) {
    // Some variants may have been granted: give them back. An ungrab only
    // ever releases this client's own grabs.
    x11::ErrorTrap trap(xdisplay_);
    for (unsigned lock : lock_variants(masks)) XUngrabKey(xdisplay_, keycode, modifiers | lock, root);
    (void)trap.failed();
    if (error == BadAccess) return fail(Error(text + " is already taken by another program"));
    return fail(Error("could not register " + text + " (X error " + std::to_string(error) + ")"));
  }
  auto grab = std::make_unique<ShortcutGrab>();
  grab->accelerator = accelerator;
  grab->keycode = keycode;
  grab->modifiers = modifiers;
  grabs_.push_back(std::move(grab));
  return {};
}

Result<void> GtkShell::unregister_all_shortcuts() {
  if (!on_main_thread()) {
    Result<void> answer;
    auto handed = run_on_main([&] { answer = unregister_all_shortcuts(); });
    if (!handed.ok()) return handed;
    return answer;
  }
  if (!xdisplay_ || grabs_.empty()) {
    grabs_.clear();
    return {};
  }
  const ModifierMasks masks = modifier_masks(xdisplay_);
  const Window root = DefaultRootWindow(xdisplay_);
  x11::ErrorTrap trap(xdisplay_);
  for (const auto& grab : grabs_) {
    for (unsigned lock : lock_variants(masks)) XUngrabKey(xdisplay_, grab->keycode, grab->modifiers | lock, root);
  }
  grabs_.clear();
  if (trap.failed()) return fail(Error("could not release the shortcuts (X error " + std::to_string(trap.first_error()) + ")"));
  return {};
}

void GtkShell::on_root_key(unsigned keycode, unsigned state, bool pressed, unsigned long) {
  const ModifierMasks masks = modifier_masks(xdisplay_);
  const unsigned held = state & (ControlMask | ShiftMask | masks.alt | masks.super);
  std::optional<Accelerator> fired;
  for (const auto& grab : grabs_) {
    if (grab->keycode != keycode) continue;
    if (pressed && grab->modifiers == held && !grab->held) {
      grab->held = true;
      fired = grab->accelerator;
      break;
    }
    if (!pressed && grab->held) {
      grab->held = false;
      fired = grab->accelerator;
      break;
    }
  }
  auto holder = keyboard_held_ ? keyboard_holder_.lock() : nullptr;
  if (fired) {
    if (pressed && holder && holder->keeps_shortcut(*fired)) return;
    // The handler may register the shortcuts anew: it gets its own copy.
    if (hooks_.on_shortcut) hooks_.on_shortcut(*fired, pressed ? KeyState::Pressed : KeyState::Released);
    return;
  }
  if (holder) holder->take_root_key(keycode, XkbKeycodeToKeysym(xdisplay_, static_cast<KeyCode>(keycode), 0, 0), pressed);
}

std::optional<Accelerator> GtkShell::shortcut_of(unsigned keycode, unsigned state) const {
  if (!xdisplay_) return std::nullopt;
  const ModifierMasks masks = modifier_masks(xdisplay_);
  const unsigned held = state & (ControlMask | ShiftMask | masks.alt | masks.super);
  for (const auto& grab : grabs_) {
    if (grab->keycode == keycode && grab->modifiers == held) return grab->accelerator;
  }
  return std::nullopt;
}

void GtkShell::take_shortcut(const Accelerator& accelerator) {
  if (hooks_.on_shortcut) hooks_.on_shortcut(accelerator, KeyState::Pressed);
}

bool GtkShell::hold_keyboard(const std::shared_ptr<InputHold>& holder, unsigned long window) {
  if (!xdisplay_) return false;
  // Asynchronous: the keyboard's events go on at once, to us. On the root
  // window they are reported to it (owner_events off), so that the filter
  // above has every one, whichever of our windows had the focus; on a
  // window of ours, to that window, where GTK hands them to its page.
  const bool root = window == 0;
  const int grabbed = XGrabKeyboard(xdisplay_, root ? DefaultRootWindow(xdisplay_) : window, root ? False : True,
                                    GrabModeAsync, GrabModeAsync, CurrentTime);
  if (grabbed != GrabSuccess) return false;
  keyboard_holder_ = holder;
  keyboard_held_ = true;
  return true;
}

void GtkShell::release_keyboard(const InputHold* holder) {
  if (!keyboard_held_ || keyboard_holder_.lock().get() != holder) return;
  keyboard_held_ = false;
  keyboard_holder_.reset();
  XUngrabKeyboard(xdisplay_, CurrentTime);
  XFlush(xdisplay_);
}

}  // namespace vexlo::gtk
