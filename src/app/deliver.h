// Delivery of a finished screenshot: the clipboard when the settings ask for
// it, then the encoded file, written straight into the save folder or
// through the save dialog. Every outcome is logged; what the user must hear
// of also reaches the pages ("vexlo://saved", "vexlo://note").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "image.h"
#include "result.h"
#include "shell/shell.h"
#include "twin_claim.h"

namespace vexlo {

// "jpg" when `format` is "jpg" or "jpeg" in any ASCII case, else "png".
std::string shot_extension(const Config& settings);
// The save dialog's filter for that extension.
FileFilter shot_filter(const std::string& extension);

// Delivers the shot on the calling thread (a capture thread, or the main
// thread for the overlay's commands); failures are handled inside. The
// shot's file, or the save dialog's suggestion, is named by the pattern,
// with " (2)", " (3)"... while that name is taken (claim_free_name): a shot
// never replaces a file. With the save dialog, returns once the dialog is
// requested; the shot is among the open dialogs of the state until it answers.
// A failure reaches the user through report_failure.
void deliver_shot(const AppHandle& app, RgbaBitmap bitmap);
// Writes the bytes as the whole file at `path` through its temporary twin
// (replacing what has that name, a link or pipe included, and never
// writing through it) and reports: "saved" and "vexlo://saved", or the
// error and a note. `held`, when it claims the twin of `path`, is written
// through; a claim of another name is given up first. A path holding a NUL
// character is refused.
void save_shot(App& app, const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::shared_ptr<TwinClaim> held = nullptr);
// Where a name chosen in the save dialog is written, and in which format:
// the extension and the format always agree. A name ending in .png, .jpg
// or .jpeg (any case) is written in that format; any other name gets the
// extension of `format` (the settings' format) added.
struct DialogTarget {
  std::filesystem::path path;
  std::string format;  // "png" or "jpeg"
  bool extension_added = false;
};
DialogTarget dialog_target(const std::filesystem::path& chosen, std::string_view format);
// The save dialog's answer, on the dialog's thread: a cancel is only
// logged and gives the suggestion back; a path is saved to as
// dialog_target makes it (a name that got an extension is numbered past a
// file of that name), encoded again when its format differs.
void save_dialog_callback(const std::optional<std::filesystem::path>& chosen, OpenSaveDialog& dialog,
                          const AppHandle& app);
// The program ends while save dialogs are open: each shot is saved under
// its suggested name (through its claim), and a later answer of the
// dialog does nothing.
void save_shots_of_open_dialogs(App& app);
// Why no shot can be written into `folder`, as a sentence for the settings
// page ("Shots cannot be saved here: " and the reason), or none. The folder,
// or when it is missing the nearest folder above it (the first shot makes
// the rest), must be a folder that takes a new file: that is tried with a
// scratch file, removed at once, so the system's own answer (permissions,
// a read-only disk) is the reason.
std::optional<std::string> save_folder_problem(const std::filesystem::path& folder);
// "vexlo://saved" with the path's display text to every window.
[[nodiscard]] Result<void> emit_saved(App& app, const std::filesystem::path& path);

}  // namespace vexlo
