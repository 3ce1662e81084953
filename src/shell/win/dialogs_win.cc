/*
 * Shows the shell's folder-open and save dialogs and turns the chosen item into a file-system
 * path. Both entry points create the dialog through COM and add their flags to the dialog's own
 * default options. They then hand it to show, which runs it and reads the result through
 * chosen_path. Any failure along the way, cancelling included, yields nullopt.
 */
#include "shell/win/dialogs_win.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/win/com_ref.h"
#include "shell/win/wide_text.h"

namespace vexlo {
namespace {

std::optional<std::filesystem::path> chosen_path(IFileDialog* dialog) {
  ComRef<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  PWSTR path = nullptr;
  // Only file-system places have such a name (not a phone or a library view).
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::filesystem::path chosen(path);
  // The shell allocates the name with the COM allocator; it is freed only after being copied into
  // the path.
  CoTaskMemFree(path);
  return chosen;
}

std::optional<std::filesystem::path> show(IFileDialog* dialog) {
  // No owner: the dialog is a window of its own, as the pages' commands ask.
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;  // cancelled or closed
  return chosen_path(dialog);
}

}  // namespace

std::optional<std::filesystem::path> run_folder_picker() {
  ComRef<IFileOpenDialog> dialog;
  // A failure to create the dialog, for instance when COM is not set up on this thread, looks to
  // the caller the same as a cancel.
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              dialog.put_void()))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  return show(dialog.get());
}

std::optional<std::filesystem::path> run_save_dialog(const SaveDialogOptions& options) {
  ComRef<IFileSaveDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                              dialog.put_void()))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST);
  if (!options.title.empty()) dialog->SetTitle(widen(options.title).c_str());

  // Names and patterns ("*.jpg;*.jpeg") live until Show returns.
  std::vector<std::wstring> names, patterns;
  for (const FileFilter& filter : options.filters) {
    std::wstring pattern;
    for (const std::string& extension : filter.extensions) {
      if (!pattern.empty()) pattern += L";";
      pattern += L"*." + widen(extension);
    }
    names.push_back(widen(filter.name));
    patterns.push_back(pattern);
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  // specs hold raw pointers into names and patterns, so they are built only after both vectors
  // have stopped growing; e.g. a filter named JPEG with extensions jpg and jpeg becomes {"JPEG",
  // "*.jpg;*.jpeg"}.
  for (size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) {
    dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    // The index is one-based, so this preselects the first filter.
    dialog->SetFileTypeIndex(1);
    // No default extension: the name is taken exactly as the user typed it.
  }
  if (!options.start_folder.empty()) {
    ComRef<IShellItem> folder;
    std::error_code ignored;
    // When the folder cannot be made absolute or parsed into a shell item, the dialog keeps its
    // own start folder.
    const std::filesystem::path absolute = std::filesystem::absolute(options.start_folder, ignored);
    if (SUCCEEDED(SHCreateItemFromParsingName(absolute.c_str(), nullptr, IID_IShellItem, folder.put_void()))) {
      dialog->SetFolder(folder.get());
    }
  }
  if (!options.suggested_name.empty()) dialog->SetFileName(widen(options.suggested_name).c_str());
  return show(dialog.get());
}

}  // namespace vexlo
