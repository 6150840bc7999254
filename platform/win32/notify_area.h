#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// What the tray icon and the notification balloons share: a hidden window that receives the
// notification area's messages on the thread that made it, and the icon data they send.
namespace platform::win32 {

class HiddenWindow {
  public:
    // Answers a message, or nullopt for the default handling.
    using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
    enum class Kind {
        TopLevel,     // never shown; receives the broadcasts of a restarted taskbar
        MessageOnly,  // needs no desktop to be made on
    };

    // nullptr when the window cannot be made (no desktop, for example).
    static std::unique_ptr<HiddenWindow> Create(const wchar_t* className, Kind kind, Handler handler);
    ~HiddenWindow();
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

    HWND hwnd() const { return hwnd_; }  // nullptr once the window was destroyed

  private:
    explicit HiddenWindow(Handler handler) : handler_(std::move(handler)) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    Handler handler_;
    HWND hwnd_ = nullptr;
};

struct IconDestroyer {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// The icon data of icon `id` of `window`, with nothing to change flagged yet.
NOTIFYICONDATAW IconData(HWND window, UINT id);
// The program's own icon (its first icon resource), else the system's application icon; shared,
// never destroyed.
HICON ProgramIcon();
// `text` into a fixed field of `capacity` UTF-16 units, cut where it does not fit (never inside a
// surrogate pair) and NUL-terminated.
void CopyText(wchar_t* field, size_t capacity, std::string_view text);

}  // namespace platform::win32
