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

// A shot of the same name that another delivery is still writing (two
// shots within one second) is waited for, so that the later one replaces it.
constexpr int kBusyTwinAttempts = 40;
constexpr auto kBusyTwinWait = std::chrono::milliseconds(50);

// The bytes as the whole file, through its temporary twin: the shot appears
// under its name whole or not at all, and a link or pipe there is replaced,
// never written through or waited for. Fails with the cause alone.
Result<void> write_shot_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  for (int attempt = 1;; ++attempt) {
    auto written = write_through_twin(path, bytes);
    if (written) return {};
    if (!written.error().busy || attempt == kBusyTwinAttempts) return fail(Error(written.error().cause));
    std::this_thread::sleep_for(kBusyTwinWait);
  }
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
  std::error_code ec;
  // A direct write reports its own cause; cut at a NUL, the folder would be
  // another one.
  if (!holds_nul(folder)) std::filesystem::create_directories(folder, ec);

  const std::string extension = shot_extension(settings);
  const std::string name = render_filename_pattern(settings) + "." + extension;

  if (settings.ask_where_to_save) {
    SaveDialogOptions options{"Save screenshot", folder, name, {shot_filter(extension)}};
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*encoded));
    app->shell.save_file_dialog(std::move(options), [app, bytes](std::optional<std::filesystem::path> chosen) {
      save_dialog_callback(chosen, *bytes, app);
    });
    return;
  }
  save_shot(*app, folder / path_from_utf8(name), *encoded);
}

void save_dialog_callback(const std::optional<std::filesystem::path>& chosen,
                          const std::vector<uint8_t>& bytes, const AppHandle& app) {
  if (!chosen) {
    VEXLO_INFO(kDeliverTarget, "save cancelled; the shot is on the clipboard");
    return;
  }
  save_shot(*app, *chosen, bytes);
}

void save_shot(App& app, const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  const std::string shown = path_text(path);
  if (auto written = write_shot_file(path, bytes); !written) {
    const std::string cause = written.error().message();
    VEXLO_ERROR(kDeliverTarget, "could not write " + shown + ": " + cause);
    send_note(app, "Could not save " + shown + ": " + cause);
    return;
  }
  VEXLO_INFO(kDeliverTarget, "saved " + shown);
  (void)emit_saved(app, path);
}

Result<void> emit_saved(App& app, const std::filesystem::path& path) {
  return app.shell.emit_all(kSavedEvent, path_text(path));
}

}  // namespace vexlo
