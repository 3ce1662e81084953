// Known folders of the Windows build: the shell's SHGetKnownFolderPath.
#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace vexlo {
namespace {

std::optional<std::filesystem::path> folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') found = std::filesystem::path(path);
  CoTaskMemFree(path);  // owned by us even when the call fails
  return found;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::RoamingAppData: return folder(FOLDERID_RoamingAppData);
    case KnownFolder::LocalAppData: return folder(FOLDERID_LocalAppData);
    case KnownFolder::Pictures: return folder(FOLDERID_Pictures);
    case KnownFolder::Profile: return folder(FOLDERID_Profile);
  }
  return std::nullopt;
}

}  // namespace vexlo
