// The Win32 shell's life: the runtime, the window, the hook thread, the message loop and the
// orderly close.

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <utility>

#include "platform/browser.h"
#include "platform/win32/runtime_missing.h"
#include "platform/win32/shell_impl.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using namespace win32;

// The hook thread, for the console's Ctrl+C and close (a termination request).
std::atomic<Shell::Impl*> terminating{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    Shell::Impl* impl = terminating.load();
    if (impl == nullptr || impl->hookThread == nullptr) return FALSE;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (impl->hooks.onTerminate)
        impl->hookThread->Post(impl->hooks.onTerminate);
    else
        impl->post([impl] { RequestClose(*impl); });
    return TRUE;
}

void pumpOnce() {
    MSG msg;
    if (!GetMessageW(&msg, nullptr, 0, 0)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// Keeps the window's thread serving the other threads' window calls until fn has run on the hook
// thread.
void runWhilePumping(Shell::Impl& impl, const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    impl.hookThread->Post([&] {
        fn();
        done.store(true);
        PostThreadMessageW(impl.windowThread, WM_NULL, 0, 0);
    });
    while (!done.load())
        pumpOnce();
}

// Per-monitor DPI awareness (v2) where the system has it, else the system DPI.
void becomeDpiAware() {
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
}

struct Apartment {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Apartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

std::expected<void, std::string> loop(Shell& shell, const webview2::Runtime& runtime) {
    Shell::Impl& impl = shell.impl();
    HookThread hookThread;
    impl.hookThread = &hookThread;
    std::string failure;
    const auto onPageLoaded = [&impl] {
        if (impl.hooks.onDomReady && impl.acceptingMessages.load())
            impl.hookThread->Post(impl.hooks.onDomReady);
    };
    const auto onFailure = [&impl, &failure](std::string text) {
        failure = std::move(text);
        impl.quitting = true;
    };
    auto started = CreateWebView(impl, runtime, onPageLoaded, onFailure);
    if (!started) failure = started.error();
    // The runtime's browser process ended: a new one, and the page again.
    impl.restartWebView = [&impl, &runtime, onPageLoaded, onFailure] {
        CloseWebView(impl);
        if (auto again = CreateWebView(impl, runtime, onPageLoaded, onFailure); !again)
            onFailure(again.error());
    };
    ShowWindow(impl.window, SW_SHOW);
    // Queued ahead of the first page-ready hook, which therefore always runs after it.
    if (failure.empty() && impl.hooks.onStartup) hookThread.Post([&] { impl.hooks.onStartup(shell); });
    terminating.store(&impl);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    impl.onSessionEnd = [&impl] {
        impl.acceptingMessages.store(false);
        if (impl.hooks.onShutdown) runWhilePumping(impl, impl.hooks.onShutdown);
    };
    while (!impl.quitting && failure.empty())
        pumpOnce();

    // Closing: the page gets no more answers, the window goes away at once, then the shutdown hook
    // runs while the window calls it makes are still served.
    impl.onSessionEnd = nullptr;
    impl.restartWebView = nullptr;
    impl.acceptingMessages.store(false);
    ShowWindow(impl.window, SW_HIDE);
    if (impl.hooks.onShutdown && failure.empty()) runWhilePumping(impl, impl.hooks.onShutdown);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    terminating.store(nullptr);
    // From now on window calls do nothing; the ones under way are let finish first.
    impl.calls.Close(pumpOnce);
    impl.hookThread = nullptr;
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

}  // namespace

namespace desktop {

WebViewStorage DefaultWebViewStorage() {
    wchar_t local[MAX_PATH + 1];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH + 1);
    const std::string base = n > 0 && n <= MAX_PATH ? Narrow(std::wstring_view(local, n)) : std::string(".");
    return {base + "\\Korvex\\WebView2", ""};
}

std::expected<void, std::string> Run(Shell& shell, int&, char**&, const WindowOptions& options, Hooks hooks) {
    becomeDpiAware();
    const Apartment apartment;
    Shell::Impl& impl = shell.impl();
    impl.windowThread = GetCurrentThreadId();
    impl.options = options;
    impl.hooks = std::move(hooks);
    std::expected<HWND, std::string> window = CreateMainWindow(impl);
    if (!window) return std::unexpected("cannot make the window: " + window.error());
    std::expected<void, std::string> ran;
    if (std::expected<webview2::Runtime, std::string> runtime = webview2::FindRuntime(); runtime) {
        ran = loop(shell, *runtime);
    } else {
        if (AskForRuntime(impl.window, options.lang)) (void)platform::OpenURL(webview2::kDownloadPage);
        ran = std::unexpected("the WebView2 Runtime is needed: " + runtime.error());
    }
    CloseWebView(impl);
    impl.calls.Close(pumpOnce);
    DestroyWindow(impl.window);
    impl.window = nullptr;
    if (impl.backgroundBrush != nullptr) DeleteObject(std::exchange(impl.backgroundBrush, nullptr));
    return ran;
}

}  // namespace desktop
}  // namespace platform
