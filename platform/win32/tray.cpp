#include "platform/tray.h"

#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win32/notify_area.h"
#include "platform/win32/wide.h"

// The notification-area icon (Shell_NotifyIconW) of a hidden window that Run makes and serves on its
// own thread: clicks, the popup menu and its items' handlers all run there.
namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"KorvexDesktopTray";
constexpr UINT kIconID = 1;
constexpr UINT kIconMessage = WM_APP + 1;  // the notification area's news about the icon
constexpr UINT kRefresh = WM_APP + 2;      // the icon or the tooltip changed
constexpr UINT kQuit = WM_APP + 3;

struct MenuEntry {
    bool separator = false;
    std::wstring title;
    std::function<void()> onClick;
};

// An ICO file: this header, then one entry per image (x86 reads them as they are stored).
struct IconHeader {
    uint16_t reserved, type, count;
};
struct IconEntry {
    uint8_t width, height, colours, reserved;
    uint16_t planes, bits;
    uint32_t bytes, offset;
};
static_assert(sizeof(IconHeader) == 6 && sizeof(IconEntry) == 16);

// Whether an image `width` wide suits `wanted` better than one `than` wide: the smallest that is
// large enough, else the largest.
bool suitsBetter(uint32_t width, uint32_t than, uint32_t wanted) {
    if (width >= wanted) return than < wanted || width < than;
    return than < wanted && width > than;
}

// The image of an ICO file that suits `size` best, as an icon of that size. The system reads both
// bitmap and PNG images.
win32::Icon iconFromICO(std::string_view ico, int size) {
    IconHeader header{};
    if (ico.size() < sizeof(header)) return nullptr;
    std::memcpy(&header, ico.data(), sizeof(header));
    if (header.reserved != 0 || header.type != 1 ||
        ico.size() < sizeof(header) + header.count * sizeof(IconEntry))
        return nullptr;
    std::optional<std::string_view> chosen;
    uint32_t chosenWidth = 0;
    for (size_t i = 0; i < header.count; ++i) {
        IconEntry entry{};
        std::memcpy(&entry, ico.data() + sizeof(header) + i * sizeof(entry), sizeof(entry));
        const uint32_t width = entry.width == 0 ? 256 : entry.width;
        if (entry.bytes == 0 || entry.offset > ico.size() || entry.bytes > ico.size() - entry.offset)
            continue;
        if (chosen && !suitsBetter(width, chosenWidth, static_cast<uint32_t>(size))) continue;
        chosen = ico.substr(entry.offset, entry.bytes);
        chosenWidth = width;
    }
    if (!chosen) return nullptr;
    std::vector<BYTE> image(chosen->begin(), chosen->end());
    return win32::Icon(CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                                0x00030000, size, size, LR_DEFAULTCOLOR));
}

void run(const std::function<void()>& handler) {
    if (handler) handler();
}

}  // namespace

struct Tray::Impl {
    std::mutex mu;
    std::condition_variable changed;
    bool quit = false;                             // guarded by mu
    HWND window = nullptr;                         // guarded by mu; set while Run serves the window
    std::function<void()> onClick, onDoubleClick;  // guarded by mu
    std::vector<MenuEntry> menu;                   // guarded by mu
    win32::Icon icon;                              // guarded by mu
    std::string tooltip;                           // guarded by mu
    std::atomic<bool> shown{false};                // the notification area holds the icon
    bool version4 = false;                         // Run's thread only: the icon speaks NOTIFYICON_VERSION_4
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

    // Adds the icon, or brings it up to date.
    void show(HWND hwnd) {
        NOTIFYICONDATAW data = win32::IconData(hwnd, kIconID);
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kIconMessage;
        win32::Icon copy;  // a SetIcon meanwhile may destroy the one it replaces
        {
            std::lock_guard lock(mu);
            copy.reset(CopyIcon(icon ? icon.get() : win32::ProgramIcon()));
            win32::CopyText(data.szTip, std::size(data.szTip), tooltip);
        }
        data.hIcon = copy.get();
        if (shown && Shell_NotifyIconW(NIM_MODIFY, &data)) return;
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return;
        shown = true;
        data.uVersion = NOTIFYICON_VERSION_4;
        version4 = Shell_NotifyIconW(NIM_SETVERSION, &data) != 0;
    }

    void remove(HWND hwnd) {
        NOTIFYICONDATAW data = win32::IconData(hwnd, kIconID);
        if (shown.exchange(false)) Shell_NotifyIconW(NIM_DELETE, &data);
    }

    void popUpMenu(HWND hwnd, POINT at) {
        const HMENU popup = CreatePopupMenu();
        if (popup == nullptr) return;
        {
            std::lock_guard lock(mu);
            for (size_t i = 0; i < menu.size(); ++i) {
                if (menu[i].separator)
                    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
                else
                    AppendMenuW(popup, MF_STRING, i + 1, menu[i].title.c_str());
            }
        }
        // Without the foreground the menu would not close when the user clicks elsewhere.
        SetForegroundWindow(hwnd);
        const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
            popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | align, at.x, at.y, hwnd, nullptr));
        PostMessageW(hwnd, WM_NULL, 0, 0);
        DestroyMenu(popup);
        if (chosen != 0) choose(chosen - 1);
    }

    void choose(size_t item) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mu);
            if (item < menu.size()) handler = menu[item].onClick;
        }
        run(handler);
    }

    void clicked(bool twice) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mu);
            handler = twice ? onDoubleClick : onClick;
        }
        run(handler);
    }

    void iconEvent(HWND hwnd, WPARAM wParam, LPARAM lParam) {
        const UINT event = version4 ? LOWORD(lParam) : static_cast<UINT>(lParam);
        if (event == WM_LBUTTONDBLCLK) return clicked(true);
        if (version4 ? event == NIN_SELECT || event == NIN_KEYSELECT : event == WM_LBUTTONUP)
            return clicked(false);
        if (version4 && event == WM_CONTEXTMENU)
            return popUpMenu(hwnd, {GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)});
        if (!version4 && event == WM_RBUTTONUP) {
            POINT at{};
            GetCursorPos(&at);
            popUpMenu(hwnd, at);
        }
    }

    std::optional<LRESULT> handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kIconMessage) {
            iconEvent(hwnd, wParam, lParam);
        } else if (message == kRefresh) {
            show(hwnd);
        } else if (message == kQuit) {
            remove(hwnd);
            DestroyWindow(hwnd);
        } else if (message == WM_DESTROY) {
            PostQuitMessage(0);
        } else if (message == taskbarCreated && taskbarCreated != 0) {
            // A restarted taskbar has forgotten every icon.
            shown = false;
            show(hwnd);
        } else {
            return std::nullopt;
        }
        return 0;
    }

    void refresh() {
        std::lock_guard lock(mu);
        if (window != nullptr) PostMessageW(window, kRefresh, 0, 0);
    }
};

Tray::Tray() : impl_(std::make_unique<Impl>()) {}
Tray::~Tray() = default;

void Tray::Run(std::function<void()> onReady, std::function<void()> onExit) {
    Impl& state = *impl_;
    auto window = win32::HiddenWindow::Create(
        kClassName, win32::HiddenWindow::Kind::TopLevel,
        [&state](HWND h, UINT m, WPARAM w, LPARAM l) { return state.handle(h, m, w, l); });
    if (!window)
        window = win32::HiddenWindow::Create(
            kClassName, win32::HiddenWindow::Kind::MessageOnly,
            [&state](HWND h, UINT m, WPARAM w, LPARAM l) { return state.handle(h, m, w, l); });
    bool quitting = false;
    {
        std::unique_lock lock(state.mu);
        // Without a window there is nothing to serve: the loop only waits to be told to end.
        if (!window) state.changed.wait(lock, [&] { return state.quit; });
        quitting = state.quit;
        if (window) state.window = window->hwnd();
    }
    if (window && !quitting) {
        state.show(window->hwnd());
        if (onReady) onReady();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    {
        std::lock_guard lock(state.mu);
        state.window = nullptr;
    }
    if (window && window->hwnd() != nullptr) state.remove(window->hwnd());
    window.reset();
    if (onExit) onExit();
}

void Tray::Quit() {
    std::lock_guard lock(impl_->mu);
    impl_->quit = true;
    if (impl_->window != nullptr) PostMessageW(impl_->window, kQuit, 0, 0);
    impl_->changed.notify_all();
}

void Tray::SetIcon(std::string_view icoBytes) {
    win32::Icon icon = iconFromICO(icoBytes, GetSystemMetrics(SM_CXSMICON));
    if (!icon) return;
    {
        std::lock_guard lock(impl_->mu);
        impl_->icon = std::move(icon);
    }
    impl_->refresh();
}

void Tray::SetTooltip(const std::string& text) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->tooltip = text;
    }
    impl_->refresh();
}

void Tray::OnClick(std::function<void()> handler) {
    std::lock_guard lock(impl_->mu);
    impl_->onClick = std::move(handler);
}

void Tray::OnDoubleClick(std::function<void()> handler) {
    std::lock_guard lock(impl_->mu);
    impl_->onDoubleClick = std::move(handler);
}

// A menu of the system has no tooltips of its own: the label says it all.
void Tray::AddMenuItem(const std::string& title, const std::string& /*tooltip*/,
                       std::function<void()> onClick) {
    std::lock_guard lock(impl_->mu);
    impl_->menu.push_back({.separator = false, .title = win32::Wide(title), .onClick = std::move(onClick)});
}

void Tray::AddSeparator() {
    std::lock_guard lock(impl_->mu);
    impl_->menu.push_back({.separator = true, .title = {}, .onClick = {}});
}

bool Tray::HostAvailable() {
    return impl_->shown || FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

}  // namespace platform
