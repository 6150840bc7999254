/*
 * Routes a hidden window's messages to a handler and prepares what notification-area calls need: a
 * zeroed icon record, an icon and bounded text. The window procedure is static, so the object's
 * address travels through CreateWindowExW into the window's user data, where later messages find
 * it. Windows lets only the creating thread destroy a window, so a HiddenWindow must be made and
 * destroyed on one thread.
 */
#include "platform/win32/notify_area.h"

#include <cwchar>
#include <string>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

// The resource type and the system icon by number: their names in the headers are the narrow ones.
constexpr WORD kGroupIcon = 14;           // RT_GROUP_ICON
constexpr WORD kApplicationIcon = 32512;  // IDI_APPLICATION

}  // namespace

std::unique_ptr<HiddenWindow> HiddenWindow::Create(const wchar_t* className, Kind kind, Handler handler) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    // A class outlives its windows, so a second window under the same name finds it registered and
    // reuses it.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    std::unique_ptr<HiddenWindow> window(new HiddenWindow(std::move(handler)));
    const HWND parent = kind == Kind::MessageOnly ? HWND_MESSAGE : nullptr;
    // The handler already runs inside this call, starting with WM_NCCREATE, before the caller has
    // the returned object.
    if (!CreateWindowExW(0, className, L"", WS_OVERLAPPED, 0, 0, 0, 0, parent, nullptr, instance,
                         window.get()))
        return nullptr;
    return window;
}

HiddenWindow::~HiddenWindow() {
    // Messages sent during this call still reach handler_, since members are destroyed only after
    // this body.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

LRESULT CALLBACK HiddenWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<HiddenWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<HiddenWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A top-level window can get WM_GETMINMAXINFO before WM_NCCREATE, when no object is linked
    // yet.
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // The window's last message, kept from the handler; clearing hwnd_ stops the destructor from
    // destroying the window again.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
    } else if (std::optional<LRESULT> answer = self->handler_(window, message, wParam, lParam)) {
        return *answer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

NOTIFYICONDATAW IconData(HWND window, UINT id) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = id;
    return data;
}

HICON ProgramIcon() {
    static const HICON icon = [] {
        const HMODULE module = GetModuleHandleW(nullptr);
        const wchar_t* first = nullptr;
        EnumResourceNamesW(
            module, MAKEINTRESOURCEW(kGroupIcon),
            [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
                *reinterpret_cast<const wchar_t**>(found) = name;
                // Ends the enumeration at the first icon group.
                return FALSE;
            },
            reinterpret_cast<LONG_PTR>(&first));
        const int size = GetSystemMetrics(SM_CXSMICON);
        HANDLE own =
            first == nullptr ? nullptr : LoadImageW(module, first, IMAGE_ICON, size, size, LR_SHARED);
        return own != nullptr ? static_cast<HICON>(own)
                              : LoadIconW(nullptr, MAKEINTRESOURCEW(kApplicationIcon));
    }();
    return icon;
}

void CopyText(wchar_t* field, size_t capacity, std::string_view text) {
    if (capacity == 0) return;
    std::wstring wide = Wide(text);
    if (wide.size() >= capacity) {
        wide.resize(capacity - 1);
        // With capacity 4, five units are cut to three; if the third is a high surrogate, its
        // partner is gone, so two remain.
        if (!wide.empty() && IS_HIGH_SURROGATE(wide.back())) wide.pop_back();
    }
    std::wmemcpy(field, wide.c_str(), wide.size() + 1);
}

}  // namespace platform::win32
