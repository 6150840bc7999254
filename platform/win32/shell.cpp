// platform::Shell on Win32: every method may be called from any thread and is carried out on the
// window's thread.

#include <windows.h>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "platform/dialog_answer.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/shell_impl.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::Narrow;
using win32::Wide;

bool Shell::Impl::run(const std::function<void()>& fn) {
    if (GetCurrentThreadId() == windowThread) {
        fn();
        return true;
    }
    if (window == nullptr || !calls.Enter()) return false;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    auto* task = new std::function<void()>([&fn, &done] {
        fn();
        done.set_value();
    });
    const bool posted = PostMessageW(window, win32::kRunTask, 0, reinterpret_cast<LPARAM>(task)) != 0;
    if (posted)
        finished.wait();
    else
        delete task;
    calls.Leave();
    // The window's thread may be waiting for the last call to finish before it closes the shell.
    PostThreadMessageW(windowThread, WM_NULL, 0, 0);
    return posted;
}

void Shell::Impl::post(std::function<void()> fn) {
    if (window == nullptr || calls.Closed()) return;
    auto* task = new std::function<void()>(std::move(fn));
    if (!PostMessageW(window, win32::kRunTask, 0, reinterpret_cast<LPARAM>(task))) delete task;
}

namespace {

// Logical pixels (what the backend speaks) to the window's physical ones, and back.
int physical(double scale, int logical) {
    return static_cast<int>(std::lround(logical * scale));
}
int logical(double scale, int physical) {
    return static_cast<int>(std::lround(physical / scale));
}

MONITORINFO monitorOf(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info;
}

double monitorScale(HMONITOR monitor) {
    UINT dpiX = 96, dpiY = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) return 1.0;
    return dpiX / 96.0;
}

void moveWindow(HWND window, int x, int y, int w, int h, UINT flags) {
    SetWindowPos(window, nullptr, x, y, w, h, flags | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string eventJSON(const std::string& name, const nlohmann::json& data) {
    // ASCII only: the text is handed over as UTF-16 either way, and an invalid byte becomes U+FFFD.
    return nlohmann::json{{"event", name}, {"data", data}}.dump(-1, ' ', true,
                                                                nlohmann::json::error_handler_t::replace);
}

}  // namespace

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

void Shell::EventsEmit(const std::string& name, const nlohmann::json& data) {
    Impl& impl = *impl_;
    impl.post(
        [&impl, json = Wide(eventJSON(name, data))]() mutable { win32::PostEvent(impl, std::move(json)); });
}

void Shell::WindowShow() {
    impl_->run([this] {
        // A maximised window comes back maximised; a minimised one is restored by WindowUnminimise.
        ShowWindow(impl_->window, SW_SHOW);
        SetForegroundWindow(impl_->window);
    });
}

void Shell::WindowHide() {
    impl_->run([this] { ShowWindow(impl_->window, SW_HIDE); });
}

void Shell::WindowUnminimise() {
    impl_->run([this] {
        if (IsIconic(impl_->window)) ShowWindow(impl_->window, SW_RESTORE);
    });
}

void Shell::WindowMinimise() {
    impl_->run([this] { ShowWindow(impl_->window, SW_MINIMIZE); });
}

void Shell::WindowToggleMaximise() {
    impl_->run([this] { ShowWindow(impl_->window, IsZoomed(impl_->window) ? SW_RESTORE : SW_MAXIMIZE); });
}

bool Shell::WindowIsMaximised() {
    bool maximised = false;
    impl_->run([&] { maximised = IsZoomed(impl_->window) != 0; });
    return maximised;
}

// The window never enters a full-screen mode of its own.
void Shell::WindowUnfullscreen() {}

void Shell::WindowCenter() {
    impl_->run([this] {
        RECT rect{};
        GetWindowRect(impl_->window, &rect);
        const RECT work = monitorOf(impl_->window).rcWork;
        const int w = rect.right - rect.left, h = rect.bottom - rect.top;
        moveWindow(impl_->window, work.left + std::max(0L, (work.right - work.left - w) / 2),
                   work.top + std::max(0L, (work.bottom - work.top - h) / 2), 0, 0, SWP_NOSIZE);
    });
}

std::pair<int, int> Shell::WindowGetSize() {
    std::lock_guard lock(impl_->geometryMu);
    return {impl_->width, impl_->height};
}

void Shell::WindowSetSize(int width, int height) {
    impl_->run([&] {
        const double scale = win32::WindowScale(impl_->window);
        if (IsZoomed(impl_->window)) ShowWindow(impl_->window, SW_RESTORE);
        moveWindow(impl_->window, 0, 0, physical(scale, std::max(1, width)),
                   physical(scale, std::max(1, height)), SWP_NOMOVE);
    });
}

std::pair<int, int> Shell::WindowGetPosition() {
    std::lock_guard lock(impl_->geometryMu);
    return {impl_->x, impl_->y};
}

void Shell::WindowSetPosition(int x, int y) {
    impl_->run([&] {
        const double scale = win32::WindowScale(impl_->window);
        const RECT area = monitorOf(impl_->window).rcMonitor;
        moveWindow(impl_->window, area.left + physical(scale, x), area.top + physical(scale, y), 0, 0,
                   SWP_NOSIZE);
    });
}

// Windows places windows where they are asked to be.
bool Shell::WindowCanBePlaced() {
    return true;
}

void Shell::WindowSetMinSize(int width, int height) {
    impl_->run([&] {
        impl_->minW = std::max(0, width);
        impl_->minH = std::max(0, height);
        win32::RefreshFrame(*impl_);
    });
}

void Shell::WindowSetMaxSize(int width, int height) {
    impl_->run([&] {
        impl_->maxW = std::max(0, width);
        impl_->maxH = std::max(0, height);
        win32::RefreshFrame(*impl_);
    });
}

void Shell::WindowSetAlwaysOnTop(bool on) {
    impl_->run([&] {
        SetWindowPos(impl_->window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
}

void Shell::WindowSetTitle(const std::string& title) {
    impl_->run([&] { SetWindowTextW(impl_->window, Wide(title).c_str()); });
}

void Shell::WindowSetBackgroundColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    impl_->run([&] {
        impl_->background = RGB(r, g, b);
        if (impl_->backgroundBrush != nullptr) DeleteObject(impl_->backgroundBrush);
        impl_->backgroundBrush = CreateSolidBrush(impl_->background);
        InvalidateRect(impl_->window, nullptr, TRUE);
        using namespace webview2;
        if (auto c2 = Query<ICoreWebView2Controller2>(impl_->controller.Get(), IID_ICoreWebView2Controller2))
            // The web view takes an opaque or a fully transparent colour only.
            c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{static_cast<BYTE>(a == 0 ? 0 : 255), r, g, b});
    });
}

namespace {

// The frame and the system's menus follow the UI's theme (Windows 10 20H1 and later).
void useDarkFrame(HWND window, BOOL dark) {
    constexpr DWORD kImmersiveDarkMode = 20;
    DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof(dark));
}

}  // namespace

void Shell::WindowSetDarkTheme() {
    impl_->run([this] { useDarkFrame(impl_->window, TRUE); });
}

void Shell::WindowSetLightTheme() {
    impl_->run([this] { useDarkFrame(impl_->window, FALSE); });
}

std::vector<Screen> Shell::ScreenGetAll() {
    std::vector<Screen> screens;
    impl_->run([&] {
        struct Listing {
            HMONITOR current;
            std::vector<Screen>* screens;
        } listing{MonitorFromWindow(impl_->window, MONITOR_DEFAULTTONEAREST), &screens};
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
                auto& l = *reinterpret_cast<Listing*>(data);
                MONITORINFO info{};
                info.cbSize = sizeof(info);
                if (!GetMonitorInfoW(monitor, &info)) return TRUE;
                const double scale = monitorScale(monitor);
                l.screens->push_back({.width = logical(scale, info.rcMonitor.right - info.rcMonitor.left),
                                      .height = logical(scale, info.rcMonitor.bottom - info.rcMonitor.top),
                                      .current = monitor == l.current,
                                      .primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&listing));
    });
    return screens;
}

namespace {

std::expected<std::vector<std::string>, std::string> choose(Shell::Impl& impl, const std::string& title,
                                                            bool folder) {
    if (auto scripted = impl.scripted.Take(folder)) return std::move(*scripted);
    std::expected<std::vector<std::string>, std::string> chosen = std::unexpected("the window is closed");
    impl.run([&] {
        impl.dialogOpen = true;
        chosen = win32::ChoosePaths(impl.window, Wide(title), folder);
        impl.dialogOpen = false;
    });
    return chosen;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> Shell::OpenMultipleFilesDialog(
    const std::string& title) {
    return choose(*impl_, title, false);
}

std::expected<std::string, std::string> Shell::OpenDirectoryDialog(const std::string& title) {
    auto chosen = choose(*impl_, title, true);
    if (!chosen) return std::unexpected(chosen.error());
    return chosen->empty() ? std::string() : chosen->front();
}

std::expected<void, std::string> Shell::ClipboardSetText(const std::string& text) {
    std::expected<void, std::string> written = std::unexpected("the window is closed");
    impl_->run([&] { written = win32::WriteClipboardText(impl_->window, Wide(text)); });
    return written;
}

void Shell::Quit() {
    Impl& impl = *impl_;
    impl.post([&impl] { win32::RequestClose(impl); });
}

namespace desktop {

std::unique_ptr<Shell> NewShell() {
    return std::make_unique<Shell>(std::make_unique<Shell::Impl>());
}

std::expected<void, std::string> ScriptDialogAnswer(Shell& shell, const std::string& kind,
                                                    const nlohmann::json& value) {
    return shell.impl().scripted.Script(kind, value);
}

}  // namespace desktop
}  // namespace platform
