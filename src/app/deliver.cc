#include "app/deliver.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "file_names.h"
#include "image_encode.h"
#include "log.h"
#include "paths.h"
#include "twin_claim.h"

namespace vexlo {
namespace {

// A file of the chosen name that another writer holds (the user chose in
// the save dialog a name being written) is waited for, so that the later
// shot replaces it as the user asked.
constexpr int kBusyTwinAttempts = 40;
constexpr auto kBusyTwinWait = std::chrono::milliseconds(50);

// The bytes as the whole file, through its temporary twin (taken over from
// `held` when that is the twin's claim): the shot appears under its name
// whole or not at all, and a link or pipe there is replaced, never written
// through or waited for. Fails with the cause alone.
Result<void> write_shot_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                             const std::shared_ptr<TwinClaim>& held) {
  for (int attempt = 1;; ++attempt) {
    auto written = write_through_twin(path, bytes, held);
    if (written) return {};
    if (!written.error().busy || attempt == kBusyTwinAttempts) return fail(Error(written.error().cause));
    std::this_thread::sleep_for(kBusyTwinWait);
  }
}

void report_write_failure(App& app, const std::string& shown, const std::string& cause) {
  VEXLO_ERROR(kDeliverTarget, "could not write " + shown + ": " + cause);
  report_failure(app, "Screenshot not saved", "Could not save " + shown + ": " + cause);
}

// Takes the dialog out of the open ones; false when it was not there (the
// shot was already saved as the program ended).
bool take_open_dialog(App& app, const std::shared_ptr<OpenSaveDialog>& dialog) {
  std::lock_guard lock(app.state.open_save_dialogs.mutex);
  auto& open = app.state.open_save_dialogs.value;
  const auto found = std::find(open.begin(), open.end(), dialog);
  if (found == open.end()) return false;
  open.erase(found);
  return true;
}

bool ascii_equal_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The clipboard copy; the writer is made on the first copy and kept. The
// clipboard lock covers the making and the write only.
Result<void> copy_to_clipboard(App& app, const RgbaBitmap& bitmap) {
  std::lock_guard lock(app.state.clipboard.mutex);
  if (!app.state.clipboard.value) {
    auto writer = app.shell.make_clipboard();
    if (!writer) return fail(std::move(writer).error());
    app.state.clipboard.value = std::move(*writer);
  }
  return app.state.clipboard.value->set_image(bitmap);
}

}  // namespace

std::string shot_extension(const Config& settings) { return is_jpeg_format(settings.format) ? "jpg" : "png"; }

FileFilter shot_filter(const std::string& extension) {
  if (extension == "jpg") return {"JPEG image", {"jpg", "jpeg"}};
  return {"PNG image", {"png"}};
}

void deliver_shot(const AppHandle& app, RgbaBitmap bitmap) {
  const Config settings = app->state.config();

  if (settings.copy_to_clipboard) {
    if (auto copied = copy_to_clipboard(*app, bitmap); !copied) {
      const std::string error = copied.error().message();
      VEXLO_ERROR(kDeliverTarget, "clipboard copy failed: " + error);
      report_failure(*app, "Screenshot not copied", "Could not copy to the clipboard: " + error);
    }
  }

  auto encoded = encode_image(bitmap, settings.format, settings.jpeg_quality);
  if (!encoded) {
    VEXLO_ERROR(kDeliverTarget, "encoding the shot failed: " + encoded.error().message());
    return;
  }

  const std::filesystem::path folder = save_folder(settings);
  // A direct write reports its own cause; cut at a NUL, the folder would be
  // another one.
  if (!holds_nul(folder)) (void)create_folder(folder);

  // A shot never replaces a file: a name that is there or being written
  // (two shots within one second, or a pattern without seconds) gets
  // " (2)", " (3)"... The name is claimed at once, so that a shot delivered
  // meanwhile on another thread takes the next one.
  const std::string extension = shot_extension(settings);
  const std::string base = render_filename_pattern(settings);
  auto named = claim_free_name(folder, base, extension);

  if (settings.ask_where_to_save) {
    // The suggestion stays claimed while the dialog is open: a shot taken
    // meanwhile is named past it, and another writer is told what holds it.
    auto dialog = std::make_shared<OpenSaveDialog>();
    dialog->suggested = named ? named->path : numbered_name(folder, base, extension, 1);
    dialog->claim = named ? std::move(named->claim) : nullptr;
    if (dialog->claim) (void)dialog->claim->mark_held_by_dialog();
    dialog->bytes = std::move(*encoded);
    dialog->bitmap = std::move(bitmap);
    dialog->format = settings.format;
    dialog->jpeg_quality = settings.jpeg_quality;
    SaveDialogOptions options{"Save screenshot", folder, path_text(dialog->suggested.filename()),
                              {shot_filter(extension)}};
    {
      std::lock_guard lock(app->state.open_save_dialogs.mutex);
      app->state.open_save_dialogs.value.push_back(dialog);
    }
    app->shell.save_file_dialog(std::move(options), [app, dialog](std::optional<std::filesystem::path> chosen) {
      if (take_open_dialog(*app, dialog)) save_dialog_callback(chosen, *dialog, app);
    });
    return;
  }
  bitmap = RgbaBitmap{};  // only the encoded bytes travel on
  if (!named) {
    report_write_failure(*app, path_text(named.error().path), named.error().cause);
    return;
  }
  save_shot(*app, named->path, *encoded, std::move(named->claim));
}

DialogTarget dialog_target(const std::filesystem::path& chosen, std::string_view format) {
  const std::string extension = path_text(chosen.extension());
  if (ascii_equal_lower(extension, ".png")) return {chosen, "png", false};
  if (ascii_equal_lower(extension, ".jpg") || ascii_equal_lower(extension, ".jpeg")) return {chosen, "jpeg", false};
  const bool jpeg = is_jpeg_format(format);
  std::filesystem::path named = chosen;
  named += path_from_utf8(jpeg ? ".jpg" : ".png");
  return {std::move(named), jpeg ? "jpeg" : "png", true};
}

void save_dialog_callback(const std::optional<std::filesystem::path>& chosen, OpenSaveDialog& dialog,
                          const AppHandle& app) {
  if (!chosen) {
    if (dialog.claim) dialog.claim->abandon();
    VEXLO_INFO(kDeliverTarget, "save cancelled; the shot is on the clipboard");
    return;
  }
  DialogTarget target = dialog_target(*chosen, dialog.format);
  std::shared_ptr<TwinClaim> held = dialog.claim;
  if (target.extension_added) {
    // The dialog asked about replacing the name as typed, not this one: a
    // name that is taken gets the next number.
    const std::string extension = target.format == "jpeg" ? "jpg" : "png";
    auto named = claim_free_name(chosen->parent_path(), path_text(chosen->filename()), extension);
    if (named) {
      target.path = named->path;
      if (held) held->abandon();
      held = std::move(named->claim);
    }
  }
  std::vector<uint8_t> bytes = std::move(dialog.bytes);
  if (is_jpeg_format(target.format) != is_jpeg_format(dialog.format)) {
    auto encoded = encode_image(dialog.bitmap, target.format, dialog.jpeg_quality);
    if (!encoded) {
      if (held) held->abandon();
      VEXLO_ERROR(kDeliverTarget, "encoding the shot failed: " + encoded.error().message());
      report_failure(*app, "Screenshot not saved", "Could not save the shot: " + encoded.error().message());
      return;
    }
    bytes = std::move(*encoded);
  }
  dialog.bitmap = RgbaBitmap{};
  save_shot(*app, target.path, bytes, std::move(held));
}

void save_shots_of_open_dialogs(App& app) {
  std::vector<std::shared_ptr<OpenSaveDialog>> open;
  {
    std::lock_guard lock(app.state.open_save_dialogs.mutex);
    open.swap(app.state.open_save_dialogs.value);
  }
  for (const auto& dialog : open) {
    VEXLO_INFO(kDeliverTarget, "the save dialog is still open as Vexlo ends; the shot goes to the suggested name");
    save_shot(app, dialog->suggested, dialog->bytes, dialog->claim);
  }
}

void save_shot(App& app, const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::shared_ptr<TwinClaim> held) {
  const std::string shown = path_text(path);
  auto absolute = absolute_path_by_text(path);
  const std::filesystem::path target = absolute ? without_trailing_separators(*absolute) : path;
  // A claim on another name (the dialog's suggestion, not taken) goes first.
  if (held && held->target() != target) {
    held->abandon();
    held = nullptr;
  }
  if (auto written = write_shot_file(target, bytes, held); !written) {
    report_write_failure(app, shown, written.error().message());
    return;
  }
  VEXLO_INFO(kDeliverTarget, "saved " + shown);
  (void)emit_saved(app, path);
}

std::optional<std::string> save_folder_problem(const std::filesystem::path& folder) {
  const std::string lead = "Shots cannot be saved here: ";
  if (holds_nul(folder)) return lead + std::string(kNulInPath) + ".";
  auto absolute = absolute_path_by_text(folder);
  std::filesystem::path at = absolute ? without_trailing_separators(*absolute) : folder;
  for (;;) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(at, error);
    if (status.type() == std::filesystem::file_type::not_found) {
      if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
      at = at.parent_path();
      continue;
    }
    if (error) return std::nullopt;  // nothing certain to say
    if (std::filesystem::is_directory(status)) break;
    return lead + path_text(at) + " is a file, not a folder.";
  }
  const std::filesystem::path scratch = at / ".vexlo-write-check.vexlo-tmp";
  auto claimed = claim_file(scratch);
  if (!claimed) {
    if (claimed.error().busy) return std::nullopt;  // another check is writing there
    return lead + claimed.error().text + ".";
  }
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
  return std::nullopt;
}

Result<void> emit_saved(App& app, const std::filesystem::path& path) {
  return app.shell.emit_all(kSavedEvent, path_text(path));
}

}  // namespace vexlo
