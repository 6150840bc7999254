#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

// The desktop shell: one frameless window holding a web view of the embedded web UI, with the bridge
// between the page and the backend. GTK + WebKitGTK on Linux (platform/gtk), Win32 + WebView2 on
// Windows (platform/win32); the window program (main.cpp) sees only this.
namespace platform::desktop {

struct WindowOptions {
    std::string title;
    int width = 420, height = 420;
    int minWidth = 0, minHeight = 0;  // 0 x 0: no limit
    int maxWidth = 0, maxHeight = 0;
    uint8_t r = 255, g = 255, b = 255, a = 255;  // window and web view background
    bool frameless = true;
    // Where the web view keeps its storage (the page's local storage) and its cache.
    std::string dataDir, cacheDir;
    // Test builds only: let a WebDriver session drive this window.
    bool automation = false;
    // A window hidden this long lets its page's web process end or sleep (most of the client's
    // memory); the page is back, at the same place, when the window is shown. Zero: never.
    std::chrono::milliseconds releaseHiddenAfter{0};
    // The language of the shell's own messages (the configured one): English when it begins with
    // "en", else Chinese.
    std::string lang;
};

// One bridge call from the page: the message text and where its reply text goes. `reply` may be
// called from any thread, exactly once.
using MessageHandler = std::function<void(std::string message, std::function<void(std::string)> reply)>;

struct Hooks {
    // Run in this order on a thread of the shell's (never the window's), one at a time: start-up once
    // the window exists, page ready each time the app's page has loaded, shutdown once at the end.
    std::function<void(Shell&)> onStartup;
    std::function<void()> onDomReady;
    std::function<void()> onShutdown;
    // Asked on the window's thread when the window is to close: true keeps it open.
    std::function<bool()> onBeforeClose;
    // A termination request (SIGTERM or SIGINT; on Windows a console's Ctrl+C or close): run on the
    // hook thread; expected to end in Shell::Quit.
    std::function<void()> onTerminate;
    MessageHandler onMessage;
};

// Where the web view keeps its own files: under the data directory on Linux, under the local
// (not roaming) application data on Windows (%LOCALAPPDATA%\Korvex\WebView2).
struct WebViewStorage {
    std::string dataDir, cacheDir;
};
WebViewStorage DefaultWebViewStorage();

// The shell the backend is handed. It outlives Run: once the window has closed for good, its window
// operations do nothing and its getters answer from what they last knew.
std::unique_ptr<Shell> NewShell();

// Test builds: the next files or folder dialog answers `value` at once instead of showing the chooser
// (kinds and values as ParseDialogAnswer takes them).
std::expected<void, std::string> ScriptDialogAnswer(Shell& shell, const std::string& kind,
                                                    const nlohmann::json& value);

// Creates the window and runs its loop until the window closes or Shell::Quit; the shutdown hook has
// run when it returns. Fails when there is no display, or no web view runtime.
std::expected<void, std::string> Run(Shell& shell, int& argc, char**& argv, const WindowOptions& options,
                                     Hooks hooks);

}  // namespace platform::desktop
