// Finding and starting the installed Microsoft Edge WebView2 Runtime without
// the SDK's loader: the EdgeUpdate registry keys name its folder and
// version, and its EmbeddedBrowserWebView.dll makes the environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

using EnvironmentReady = std::function<void(Result<ComRef<webview2_abi::ICoreWebView2Environment>>)>;
// Loads the runtime's library and asks it for an environment with that user
// data folder. `ready` runs once, on this thread, from its message loop
// (or at once when the request itself fails). Main thread.
void create_webview_environment(const WebViewRuntime& runtime, const std::filesystem::path& user_data,
                                EnvironmentReady ready);

}  // namespace vexlo
