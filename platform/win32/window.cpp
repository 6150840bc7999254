// The top-level window: frameless (the UI draws its own title bar and buttons), resizable from its
// edges, per-monitor DPI aware; its client area holds the web view.

#include <windows.h>

#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "platform/win32/notify_area.h"
#include "platform/win32/shell_impl.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kClassName[] = L"KorvexDesktopWindow";
constexpr UINT_PTR kReleaseTimer = 1;

Shell::Impl* implOf(HWND window) {
    return reinterpret_cast<Shell::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

int scaled(HWND window, int logical) {
    return static_cast<int>(std::lround(logical * WindowScale(window)));
}

// The size and position the getters report, in logical pixels, the position relative to the
// window's monitor.
void noteGeometry(Shell::Impl& impl) {
    RECT rect{};
    if (IsIconic(impl.window) || !GetWindowRect(impl.window, &rect)) return;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(impl.window, MONITOR_DEFAULTTONEAREST), &info);
    const double scale = WindowScale(impl.window);
    std::lock_guard lock(impl.geometryMu);
    impl.width = static_cast<int>(std::lround((rect.right - rect.left) / scale));
    impl.height = static_cast<int>(std::lround((rect.bottom - rect.top) / scale));
    impl.x = static_cast<int>(std::lround((rect.left - info.rcMonitor.left) / scale));
    impl.y = static_cast<int>(std::lround((rect.top - info.rcMonitor.top) / scale));
}

LRESULT hitTest(Shell::Impl& impl, LPARAM lParam) {
    if (!Resizable(impl)) return HTCLIENT;
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    RECT rect{};
    GetWindowRect(impl.window, &rect);
    const int edge = scaled(impl.window, kResizeEdge);
    const bool left = p.x < rect.left + edge, right = p.x >= rect.right - edge;
    const bool top = p.y < rect.top + edge, bottom = p.y >= rect.bottom - edge;
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return HTCLIENT;
}

void limits(Shell::Impl& impl, MINMAXINFO& info) {
    if (impl.minW > 0) info.ptMinTrackSize.x = scaled(impl.window, impl.minW);
    if (impl.minH > 0) info.ptMinTrackSize.y = scaled(impl.window, impl.minH);
    if (impl.maxW > 0) info.ptMaxTrackSize.x = scaled(impl.window, impl.maxW);
    if (impl.maxH > 0) info.ptMaxTrackSize.y = scaled(impl.window, impl.maxH);
}

// No frame: the client area is the whole window, except that a maximised window keeps inside the
// screen (the system places it beyond by the width of a frame).
LRESULT clientArea(HWND window, LPARAM lParam) {
    if (!IsZoomed(window)) return 0;
    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
    const UINT dpi = GetDpiForWindow(window);
    const int frame =
        GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    InflateRect(&params->rgrc[0], -frame, -frame);
    return 0;
}

void shown(Shell::Impl& impl, bool visible) {
    if (impl.controller) impl.controller->put_IsVisible(visible ? TRUE : FALSE);
    if (visible) {
        KillTimer(impl.window, kReleaseTimer);
        RestorePage(impl);
        return;
    }
    const auto after = impl.options.releaseHiddenAfter.count();
    if (after > 0) SetTimer(impl.window, kReleaseTimer, static_cast<UINT>(after), nullptr);
}

std::optional<LRESULT> handle(Shell::Impl& impl, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kRunTask: {
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
            (*task)();
            return 0;
        }
        case WM_NCCALCSIZE:
            if (wParam == TRUE) return clientArea(impl.window, lParam);
            return std::nullopt;
        case WM_NCHITTEST:
            return hitTest(impl, lParam);
        case WM_GETMINMAXINFO:
            limits(impl, *reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_SIZE:
            noteGeometry(impl);
            if (wParam == SIZE_MINIMIZED) {
                if (impl.controller) impl.controller->put_IsVisible(FALSE);
            } else {
                if (impl.controller && IsWindowVisible(impl.window)) impl.controller->put_IsVisible(TRUE);
                FitWebView(impl);
            }
            return 0;
        case WM_MOVE:
            noteGeometry(impl);
            if (impl.controller) impl.controller->NotifyParentWindowPositionChanged();
            return 0;
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(impl.window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ERASEBKGND: {
            RECT rect{};
            GetClientRect(impl.window, &rect);
            FillRect(reinterpret_cast<HDC>(wParam), &rect, impl.backgroundBrush);
            return 1;
        }
        case WM_SHOWWINDOW:
            shown(impl, wParam != FALSE);
            return std::nullopt;
        case WM_TIMER:
            if (wParam != kReleaseTimer) return std::nullopt;
            KillTimer(impl.window, kReleaseTimer);
            if (!IsWindowVisible(impl.window)) ReleasePage(impl);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && impl.controller)
                impl.controller->MoveFocus(webview2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return std::nullopt;
        case WM_CLOSE:
            RequestClose(impl);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The process does not outlive this message: the data is put away now.
            if (wParam != FALSE && impl.onSessionEnd) std::exchange(impl.onSessionEnd, nullptr)();
            return 0;
        default:
            return std::nullopt;
    }
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* impl = static_cast<Shell::Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        impl->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    }
    if (Shell::Impl* impl = implOf(window)) {
        if (std::optional<LRESULT> answer = handle(*impl, message, wParam, lParam)) return *answer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool Resizable(const Shell::Impl& impl) {
    return !IsZoomed(impl.window) && !(impl.minW > 0 && impl.minW == impl.maxW && impl.minH == impl.maxH);
}

double WindowScale(HWND window) {
    const UINT dpi = GetDpiForWindow(window);
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::expected<HWND, std::string> CreateMainWindow(Shell::Impl& impl) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hIcon = ProgramIcon();
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    cls.lpszClassName = kClassName;
    if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(LastErrorText("RegisterClassExW"));
    const desktop::WindowOptions& o = impl.options;
    impl.minW = o.minWidth, impl.minH = o.minHeight, impl.maxW = o.maxWidth, impl.maxH = o.maxHeight;
    impl.background = RGB(o.r, o.g, o.b);
    impl.backgroundBrush = CreateSolidBrush(impl.background);
    const DWORD style =
        WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kClassName, Wide(o.title).c_str(), style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, o.width, o.height, nullptr, nullptr, cls.hInstance, &impl);
    if (window == nullptr) return std::unexpected(LastErrorText("CreateWindowExW"));
    // Made at the size in logical pixels; now that the window knows its monitor, in physical ones,
    // centred in the work area.
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info);
    const int w = scaled(window, o.width), h = scaled(window, o.height);
    const RECT& work = info.rcWork;
    SetWindowPos(window, nullptr, work.left + std::max(0L, (work.right - work.left - w) / 2),
                 work.top + std::max(0L, (work.bottom - work.top - h) / 2), w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    noteGeometry(impl);
    return window;
}

void RefreshFrame(Shell::Impl& impl) {
    // The system applies new limits at the next size change: ask for one of the same size.
    RECT rect{};
    GetWindowRect(impl.window, &rect);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {rect.right - rect.left, rect.bottom - rect.top};
    info.ptMinTrackSize = info.ptMaxTrackSize;
    limits(impl, info);
    const int w = std::clamp<int>(rect.right - rect.left, impl.minW > 0 ? info.ptMinTrackSize.x : 1,
                                  impl.maxW > 0 ? info.ptMaxTrackSize.x : INT_MAX);
    const int h = std::clamp<int>(rect.bottom - rect.top, impl.minH > 0 ? info.ptMinTrackSize.y : 1,
                                  impl.maxH > 0 ? info.ptMaxTrackSize.y : INT_MAX);
    if (!IsZoomed(impl.window))
        SetWindowPos(impl.window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitWebView(impl);
}

void RequestClose(Shell::Impl& impl) {
    if (impl.hooks.onBeforeClose && impl.hooks.onBeforeClose()) return;
    impl.quitting = true;
    PostThreadMessageW(impl.windowThread, WM_NULL, 0, 0);
}

void BeginWindowDrag(Shell::Impl& impl) {
    if (IsZoomed(impl.window)) return;
    POINT p{};
    GetCursorPos(&p);
    ReleaseCapture();
    // Posted: the move runs its own loop, which must not run inside the web view's callback.
    PostMessageW(impl.window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
}

}  // namespace platform::win32
