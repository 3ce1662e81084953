// The native file dialogs of the Windows shell (the shell's common item
// dialogs). Each runs modally on the calling thread, which must have COM in
// a single-threaded apartment (the main thread does), and answers a local
// path, or nothing when the user cancelled or chose something that is not a
// file-system path.
#pragma once

#include <filesystem>
#include <optional>

#include "shell/shell.h"

namespace vexlo {

std::optional<std::filesystem::path> run_folder_picker();
std::optional<std::filesystem::path> run_save_dialog(const SaveDialogOptions& options);

}  // namespace vexlo
