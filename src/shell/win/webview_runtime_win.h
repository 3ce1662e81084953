// Finding and starting the installed Microsoft Edge WebView2 Runtime without
// the SDK's loader: the EdgeUpdate registry keys name its folder and
// version, and its EmbeddedBrowserWebView.dll makes the environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/com_ref.h"
#include "result.h"
#include "shell/win/webview2_abi.h"

namespace vexlo {

// What start-up reports when no runtime is installed.
inline constexpr char kWebViewRuntimeMissing[] =
    "the Microsoft Edge WebView2 Runtime is not installed on this computer, and Vexlo needs it for its windows; "
    "install it from https://developer.microsoft.com/microsoft-edge/webview2/ and start Vexlo again";

struct WebViewRuntime {
  std::filesystem::path library;  // ...\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;
};

// The installed runtime whose library exists: the machine-wide install
// first, then the current user's. Fails with kWebViewRuntimeMissing.
Result<WebViewRuntime> find_webview_runtime();

// One place where the updater registers an install: a root key in one
// registry view, and the folder it installs into when its key names no
// location of its own.
struct RuntimeRegistration {
  HKEY root = nullptr;
  REGSAM view = 0;  // KEY_WOW64_32KEY, KEY_WOW64_64KEY, or 0 where there is one view
  std::optional<std::filesystem::path> default_folder;
};
// The lookup itself, in each registration in turn, under `updater_key`
// (relative to the root; Software\Microsoft\EdgeUpdate for the real
// updater). In each: Clients\{runtime} with its version "pv" (not
// "0.0.0.0") in the folder "location" or the default folder, as
// <version>\EBWebView\x64\EmbeddedBrowserWebView.dll; else
// ClientState\{runtime}, whose "EBWebView" value names the version folder.
Result<WebViewRuntime> find_webview_runtime_in(std::wstring_view updater_key,
                                               const std::vector<RuntimeRegistration>& registrations);

using EnvironmentReady = std::function<void(Result<ComRef<webview2_abi::ICoreWebView2Environment>>)>;
// Loads the runtime's library and asks it for an environment with that user
// data folder. `ready` runs once, on this thread, from its message loop
// (or at once when the request itself fails). Main thread.
void create_webview_environment(const WebViewRuntime& runtime, const std::filesystem::path& user_data,
                                EnvironmentReady ready);

}  // namespace vexlo
