/*
 * Locates the installed WebView2 Runtime by reading the updater's registry values and checking
 * that the embedded browser library really exists on disk, then loads that library and asks its
 * exported entry point for a browser environment. find_webview_runtime builds the registrations to
 * search (machine-wide in both registry views, then the current user) and hands them to
 * find_webview_runtime_in, which returns the first library found. create_webview_environment
 * reports through `ready` at most once: directly when loading or starting fails, otherwise from
 * the runtime's completion handler. The small helpers turn registry and known-folder failures into
 * empty optionals, so the lookup simply moves on.
 */
#include "shell/win/webview_runtime_win.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/win/win_error.h"
#include "shell/win/com_callback_win.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace webview2_abi;

// Reads one REG_SZ value in the given registry view. It returns nullopt when the key or value is
// missing, has another type, is empty, or does not fit the 512-character buffer, because
// RegGetValueW then fails.
std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return std::nullopt;
  std::wstring text(512, L'\0');
  DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const LSTATUS status = RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &size);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // The size comes back in bytes and includes the terminating null. For example, "1.2" gives 8
  // bytes, which is 4 characters, and the loop below strips the null.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<fs::path> known_folder_path(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<fs::path> found;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) found = fs::path(path);
  // Runs whether or not the call succeeded, since CoTaskMemFree ignores a null pointer.
  CoTaskMemFree(path);
  return found;
}

bool is_file(const fs::path& path) {
  std::error_code ignored;
  // Uses the error_code overload, so a missing or unreadable path yields false instead of
  // throwing.
  return fs::is_regular_file(path, ignored);
}

Error runtime_error(HRESULT result) {
  return Error("could not start the WebView2 Runtime: " + system_error_text(static_cast<DWORD>(result)));
}

// Relative to a version folder. It is appended to either `location\<version>` or the folder named
// by "EBWebView".
const fs::path kLibraryInVersion = fs::path(L"EBWebView") / L"x64" / L"EmbeddedBrowserWebView.dll";

}  // namespace

Result<WebViewRuntime> find_webview_runtime_in(std::wstring_view updater_key,
                                               const std::vector<RuntimeRegistration>& registrations) {
  const std::wstring base(updater_key);
  const std::wstring clients = base + L"\\Clients\\" + kRuntimeClientId;
  const std::wstring client_state = base + L"\\ClientState\\" + kRuntimeClientId;
  // Registrations are searched in order, and the first library that exists wins. Later installs
  // are never looked at once one matches.
  for (const RuntimeRegistration& install : registrations) {
    auto version = registry_text(install.root, clients, L"pv", install.view);
    if (version == L"0.0.0.0") version.reset();  // what an uninstall leaves behind
    if (version) {
      std::vector<fs::path> folders;
      if (auto location = registry_text(install.root, clients, L"location", install.view))
        folders.emplace_back(*location);
      if (install.default_folder) folders.push_back(*install.default_folder);
      for (const fs::path& folder : folders) {
        const fs::path library = folder / *version / kLibraryInVersion;
        // The registered location is tried before the default folder.
        if (is_file(library)) return WebViewRuntime{library, *version};
      }
    }
    // The updater also notes the version folder itself.
    if (auto folder = registry_text(install.root, client_state, L"EBWebView", install.view)) {
      while (folder->size() > 1 && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
      // Trailing separators were stripped because `C:\X\120.0.1\` has an empty filename(). The
      // size check keeps a lone separator.
      const fs::path version_folder(*folder);
      const fs::path library = version_folder / kLibraryInVersion;
      if (is_file(library)) {
        // Without a "pv" version, the version is the folder's last component. For example,
        // `C:\X\120.0.1` reports "120.0.1".
        return WebViewRuntime{library, version.value_or(version_folder.filename().wstring())};
      }
    }
  }
  // Also reached with an empty registration list.
  return fail(Error(kWebViewRuntimeMissing));
}

Result<WebViewRuntime> find_webview_runtime() {
  // When the known folder cannot be resolved, the registration has no default folder, and only its
  // registry location is tried.
  auto installed_under = [](REFKNOWNFOLDERID id) -> std::optional<fs::path> {
    auto folder = known_folder_path(id);
    if (!folder) return std::nullopt;
    return *folder / L"Microsoft" / L"EdgeWebView" / L"Application";
  };
  const std::vector<RuntimeRegistration> registrations = {
      // The machine-wide install is registered by the 32-bit updater.
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, installed_under(FOLDERID_ProgramFilesX86)},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, installed_under(FOLDERID_ProgramFilesX86)},
      {HKEY_CURRENT_USER, 0, installed_under(FOLDERID_LocalAppData)},
  };
  return find_webview_runtime_in(L"Software\\Microsoft\\EdgeUpdate", registrations);
}

void create_webview_environment(const WebViewRuntime& runtime, const fs::path& user_data, EnvironmentReady ready) {
  using Environment = ComRef<ICoreWebView2Environment>;
  // Loaded for the rest of the process: the browser it starts lives as long.
  HMODULE library = LoadLibraryExW(runtime.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Fails before anything is requested, so `ready` is called right here, on the caller's stack.
  if (!library) {
    ready(fail(Error("could not load " + runtime.library.string() + ": " + system_error_text(GetLastError()))));
    return;
  }
  // The entry point is found by export name. A library without it is rejected rather than called.
  auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kCreateEnvironmentExport)));
  if (!create) {
    ready(fail(Error(runtime.library.string() + " is not a WebView2 Runtime library this Vexlo can start")));
    return;
  }
  using CompletedHandler =
      ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
  // Shared by the completion handler and the code after `create`. Whichever reports first empties
  // it with std::exchange, which keeps the answer to at most one call.
  auto shared_ready = std::make_shared<EnvironmentReady>(std::move(ready));
  auto on_created = [shared_ready](HRESULT result, ICoreWebView2Environment* created) {
    // A second or late completion finds the callback already used and does nothing.
    if (!*shared_ready) return S_OK;
    auto answer = std::exchange(*shared_ready, nullptr);
    if (FAILED(result) || !created) {
      // A success code with a null environment is reported as E_POINTER.
      answer(fail(runtime_error(FAILED(result) ? result : E_POINTER)));
    } else {
      // The pointer passed to a COM callback is borrowed. The added reference is the one adopt
      // takes over.
      created->AddRef();
      answer(Environment::adopt(created));
    }
    return S_OK;
  };
  auto handler = CompletedHandler::make(kIidCreateEnvironmentCompletedHandler, on_created);
  const HRESULT started = create(true, 0, user_data.c_str(), nullptr, handler.get());
  // The handler may already have answered before `create` returned a failure. The check prevents a
  // second report.
  if (FAILED(started) && *shared_ready) {
    auto answer = std::exchange(*shared_ready, nullptr);
    answer(fail(runtime_error(started)));
  }
}

}  // namespace vexlo
