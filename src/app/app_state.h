// AppState: the one piece of shared state of the tray application. Every
// shell callback, command and worker thread reaches it through the
// application handle. Each part has a lock of its own, held only for the
// work on that value and never across a shell call, an event, a file access
// or an encoding; no code holds two of them at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/hotkey_binding.h"
#include "config.h"
#include "screenshot.h"
#include "shell/shell.h"
#include "twin_claim.h"

namespace vexlo {

// A shot whose save dialog is open: what is needed to save it when the
// dialog answers, or under its suggested name when the program ends first.
struct OpenSaveDialog {
  std::filesystem::path suggested;   // the folder joined with the suggested name
  std::shared_ptr<TwinClaim> claim;  // the suggestion's; null when it could not be claimed
  std::vector<uint8_t> bytes;        // the shot, encoded in `format`
  RgbaBitmap bitmap;                 // encoded again when the chosen name asks for the other format
  std::string format;
  uint8_t jpeg_quality = 0;
};

// Why the settings file gave the defaults, and what became of it.
struct ConfigFileNotice {
  std::string text;  // for the settings page
  // Set when the file is kept nowhere: the save that would replace it is
  // refused with this text.
  std::optional<std::string> refuse_save;
};

// The frozen desktop while the overlay is open.
struct FrozenFrame {
  DesktopShot shot;          // the whole desktop and its top-left's desktop position
  std::vector<uint8_t> png;  // encode_png of shot.bitmap, served to the overlay page
  // The monitor under the pointer when the desktop was frozen, in frame
  // pixels; none when the pointer's place is not known.
  std::optional<Rect> pointer_monitor;
};

// The desktop recording in progress.
struct ActiveRecording {
  std::string id;                            // its RecordingId, "1234-1"
  std::shared_ptr<std::atomic<bool>> stop;   // shared with the recording's stop check
};

// The tray menu's record item: the tray icon and the item's id.
struct TrayItemHandle {
  std::shared_ptr<TrayIcon> tray;
  std::string id;
};

// A value and the lock that guards it.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

struct AppState {
  Guarded<Config> settings;                         // the settings in force
  Guarded<std::vector<HotkeyBinding>> hotkey_bindings;  // the last registration, mode order
  Guarded<std::optional<FrozenFrame>> frame;        // while the overlay is open
  Guarded<std::optional<TrayItemHandle>> tray_record_item;
  Guarded<std::optional<ActiveRecording>> recording;
  // Also guarded by recording.mutex: the desktop recordings that have taken
  // the slot and not yet reported their end (the slot is emptied before the
  // report), with recording_reported signalled when one has; and whether
  // the application is ending, from when on no recording takes the slot.
  uint32_t recordings_unreported = 0;
  bool ending = false;
  std::condition_variable recording_reported;
  Guarded<std::unique_ptr<ClipboardWriter>> clipboard;  // made on the first copy, kept
  Guarded<std::vector<std::shared_ptr<OpenSaveDialog>>> open_save_dialogs;
  // Set when the settings file was there but could not be used.
  Guarded<std::optional<ConfigFileNotice>> config_notice;

  std::atomic<bool> capture_busy{false};           // a screenshot or a record pick is in flight
  std::atomic<bool> overlay_shown{false};          // the overlay was revealed for the current frame
  std::atomic<bool> config_loaded{false};          // settings read from the file or given by the page
  std::atomic<bool> overlay_for_recording{false};  // the open overlay picks a recording target
  std::atomic<bool> hotkeys_suspended{false};      // the settings page reads a shortcut from the keyboard
  std::atomic<bool> settings_shown{false};         // the settings window is before the user
  // Frames begun so far: the fallback that shows an overlay belongs to one
  // of them, and must not show the next one before its page has it.
  std::atomic<uint64_t> frames_begun{0};

  // A copy of the settings.
  Config config();
  // Marks the settings as loaded, then replaces them.
  void set_config(Config config);
  // Reads the settings file into the state the first time only; later calls
  // (and calls after set_config) do nothing. Never fails: a missing or
  // unreadable file gives the defaults. A file that is there but cannot be
  // used is kept beside itself at once (keep_unusable_config), before any
  // save can write over it, and config_notice says so.
  void ensure_config_loaded(const std::filesystem::path& config_file);
};

// What the settings page is told of a settings file that gave the defaults,
// after the file, when it holds the user's bytes, has been kept beside
// itself (keep_unreadable_config). When it could not be kept, the notice
// refuses every save over it.
std::optional<ConfigFileNotice> keep_unusable_config(const std::filesystem::path& config_file,
                                                     const ConfigFileProblem& problem);

}  // namespace vexlo
