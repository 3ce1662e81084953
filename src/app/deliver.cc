#include "app/deliver.h"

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
  send_note(app, "Could not save " + shown + ": " + cause);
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
      send_note(*app, "Could not copy to the clipboard: " + error);
    }
  }

  auto encoded = encode_image(bitmap, settings.format, settings.jpeg_quality);
  if (!encoded) {
    VEXLO_ERROR(kDeliverTarget, "encoding the shot failed: " + encoded.error().message());
    return;
  }
  bitmap = RgbaBitmap{};  // only the encoded bytes travel on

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
    // meanwhile is named past it.
    const std::filesystem::path suggested = named ? named->path : numbered_name(folder, base, extension, 1);
    std::shared_ptr<TwinClaim> held = named ? std::move(named->claim) : nullptr;
    SaveDialogOptions options{"Save screenshot", folder, path_text(suggested.filename()), {shot_filter(extension)}};
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*encoded));
    app->shell.save_file_dialog(std::move(options),
                                [app, bytes, held = std::move(held)](std::optional<std::filesystem::path> chosen) {
                                  save_dialog_callback(chosen, *bytes, app, held);
                                });
    return;
  }
  if (!named) {
    report_write_failure(*app, path_text(named.error().path), named.error().cause);
    return;
  }
  save_shot(*app, named->path, *encoded, std::move(named->claim));
}

void save_dialog_callback(const std::optional<std::filesystem::path>& chosen, const std::vector<uint8_t>& bytes,
                          const AppHandle& app, const std::shared_ptr<TwinClaim>& suggested) {
  if (!chosen) {
    if (suggested) suggested->abandon();
    VEXLO_INFO(kDeliverTarget, "save cancelled; the shot is on the clipboard");
    return;
  }
  save_shot(*app, *chosen, bytes, suggested);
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

Result<void> emit_saved(App& app, const std::filesystem::path& path) {
  return app.shell.emit_all(kSavedEvent, path_text(path));
}

}  // namespace vexlo
