#pragma once

#include <windows.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_gate.h"
#include "platform/desktop.h"
#include "platform/dialog_answer.h"
#include "platform/hook_thread.h"
#include "platform/shell.h"
#include "platform/win32/text_scale.h"
#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/loader.h"
#include "platform/win32/webview2/webview2.h"

namespace platform {

// The Win32 shell's state. The window and the web view are touched on the window's thread only (the
// thread that runs the message loop, in the single-threaded apartment the web view needs); the other
// threads reach them through run()/post(), which do nothing once the shell has closed for good.
struct Shell::Impl {
    std::atomic<HWND> window{nullptr};  // written on the window thread, read by the others (run, post)
    DWORD windowThread = 0;             // set before the window exists
    desktop::Hooks hooks;               // set before the window exists, read-only afterwards
    desktop::WindowOptions options;     // set before the window exists, read-only afterwards
    HookThread* hookThread = nullptr;   // set by Run while it runs
    bool quitting = false;              // window thread; the loop is to end
    // Window thread: the user's session is ending and the process with it; runs the shutdown hook
    // before the system ends the process. Set by Run while the loop runs.
    std::function<void()> onSessionEnd;
    // Window thread: makes the web view again once its browser process has ended. Set by Run.
    std::function<void()> restartWebView;

    // Size limits and the background, in logical pixels and colour (window thread).
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    COLORREF background = RGB(255, 255, 255);
    HBRUSH backgroundBrush = nullptr;

    // The web view (window thread); null until the runtime has made it.
    webview2::ComPtr<webview2::ICoreWebView2Environment> environment;
    webview2::ComPtr<webview2::ICoreWebView2Controller> controller;
    webview2::ComPtr<webview2::ICoreWebView2> view;
    bool appNavigation = false;            // window thread; the navigation under way is the app's
    bool pageReady = false;                // window thread; a page of the app is there to take events
    std::vector<std::wstring> heldEvents;  // window thread; events waiting for the page
    bool released = false;                 // window thread; the hidden page sleeps
    bool dialogOpen = false;               // window thread; a file dialog is up (the page is not released)
    std::unique_ptr<win32::TextScaleWatch> textScale;  // window thread; while the web view is there

    // The last size and position the window had, in logical pixels, for the getters (any thread).
    std::mutex geometryMu;
    int width = 0, height = 0;  // guarded by geometryMu
    int x = 0, y = 0;           // guarded by geometryMu; relative to the window's monitor

    ScriptedDialogs scripted;  // test builds: dialog answers given ahead of time

    CallGate calls;                             // calls from other threads; closed with the shell
    std::atomic<bool> acceptingMessages{true};  // false once the window is closing

    // Runs fn on the window's thread and waits for it; false (fn not run) once the shell has closed.
    bool run(const std::function<void()>& fn);
    // Queues fn for the window's thread; dropped once the shell has closed.
    void post(std::function<void()> fn);
};

namespace win32 {

// The app's origin; only its pages load in the window and reach the bridge.
inline constexpr wchar_t kAppOrigin[] = L"https://app.korvex.invalid";
inline constexpr wchar_t kStartURL[] = L"https://app.korvex.invalid/index.html";
// The window's messages of its own.
inline constexpr UINT kRunTask = WM_APP + 10;  // lParam: a std::function<void()>* to run and delete
// The edge that resizes the window, in logical pixels: the web view leaves it free.
inline constexpr int kResizeEdge = 4;

// Whether a URI belongs to the app's own origin.
bool IsAppURI(std::wstring_view uri);

// ---- the window (window.cpp)
// Makes the top-level window (hidden) with the options' title, size and limits.
std::expected<HWND, std::string> CreateMainWindow(Shell::Impl& impl);
// The window's scale: physical pixels per logical pixel.
double WindowScale(HWND window);
// Whether the user can resize the window now (not maximised, the limits leave room).
bool Resizable(const Shell::Impl& impl);
// Applies the size limits of impl to the window's resizing (after a change).
void RefreshFrame(Shell::Impl& impl);
// The window's close: the before-close hook may keep the program running (hidden to the tray), else
// the loop ends.
void RequestClose(Shell::Impl& impl);
// The page asks to move the window (its title bar was pressed).
void BeginWindowDrag(Shell::Impl& impl);

// ---- the web view (web_view.cpp)
// Starts the runtime: the environment, then the controller in the window, then the start page, as
// the runtime calls back on the window's thread. Fails at once when the runtime cannot start;
// `onFailure` gets the text of a later failure (no web view could be made), `onPageLoaded` runs each
// time a page of the app has finished loading.
std::expected<void, std::string> CreateWebView(Shell::Impl& impl, const webview2::Runtime& runtime,
                                               std::function<void()> onPageLoaded,
                                               std::function<void(std::string)> onFailure);
// Fits the web view into the window's client area.
void FitWebView(Shell::Impl& impl);
// Posts an event to the page, or keeps it until a page of the app is there.
void PostEvent(Shell::Impl& impl, std::wstring json);
// A hidden window's page sleeps (it keeps its state) and wakes when the window is shown.
void ReleasePage(Shell::Impl& impl);
void RestorePage(Shell::Impl& impl);
void CloseWebView(Shell::Impl& impl);

}  // namespace win32
}  // namespace platform
