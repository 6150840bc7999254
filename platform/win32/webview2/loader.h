#pragma once

#include <expected>
#include <string>

#include "platform/win32/webview2/webview2.h"

// Finding the WebView2 runtime and creating its environment without the SDK's loader
// (WebView2Loader.dll): the same places the official loader looks, and the runtime's own entry point.
namespace webview2 {

// The runtime's client key of the update service, per machine and per user.
inline constexpr wchar_t kRuntimeClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// A fixed-version runtime's folder (the one holding msedgewebview2.exe), as the official loader
// reads it: when set, the installed runtime is not looked for.
inline constexpr wchar_t kFixedFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// Where people get the runtime.
inline constexpr char kDownloadPage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct Runtime {
    std::wstring dll;     // the runtime's EmbeddedBrowserWebView.dll
    std::string version;  // the installed version ("120.0.2210.91"); empty for a fixed-version folder
    int type = 0;         // as the entry point takes it: 0 installed, 1 fixed-version folder
};

// The fixed-version folder when one is set, else the newest installed runtime: the per-machine
// registration (32-bit and 64-bit registry views), then the per-user one. Fails with a text for the
// log when there is none (or the one named lacks its library).
std::expected<Runtime, std::string> FindRuntime();

// Loads the runtime's library (once per process) and starts creating the environment with the user
// data folder and options: `done` is called on this thread, from its message loop, with the outcome.
// Fails at once when the library or its entry point cannot be had, or the runtime refuses to start.
std::expected<void, std::string> CreateEnvironment(
    const Runtime& runtime, const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace webview2
