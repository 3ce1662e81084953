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
// requested.
void deliver_shot(const AppHandle& app, RgbaBitmap bitmap);
// Writes the bytes as the whole file at `path` through its temporary twin
// (replacing what has that name, a link or pipe included, and never
// writing through it) and reports: "saved" and "vexlo://saved", or the
// error and a note. `held`, when it claims the twin of `path`, is written
// through; a claim of another name is given up first. A path holding a NUL
// character is refused.
void save_shot(App& app, const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::shared_ptr<TwinClaim> held = nullptr);
// The save dialog's answer, on the dialog's thread: a cancel is only
// logged, a path is saved to as chosen. `suggested` is the claim of the
// suggested name, given up unless that name was chosen.
void save_dialog_callback(const std::optional<std::filesystem::path>& chosen, const std::vector<uint8_t>& bytes,
                          const AppHandle& app, const std::shared_ptr<TwinClaim>& suggested = nullptr);
// "vexlo://saved" with the path's display text to every window.
[[nodiscard]] Result<void> emit_saved(App& app, const std::filesystem::path& path);

}  // namespace vexlo
