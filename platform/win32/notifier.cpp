#include "platform/notifier.h"

#include <windows.h>

#include <shellapi.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win32/notify_area.h"
#include "platform/win32/wide.h"

// Balloons of an icon of their own (the system shows them as toasts where it has those), added for
// the notice and removed once the balloon is gone. Every notification-area call runs on one thread
// with a message-only window, so that a slow taskbar delays only that thread.
namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"KorvexDesktopNotifier";
constexpr UINT kIconID = 2;
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kShow = WM_APP + 2;
constexpr UINT kQuit = WM_APP + 3;
// The icon goes at the latest after this, should the balloon's end never be reported.
constexpr UINT_PTR kRemoveTimer = 1;
constexpr UINT kBalloonLifeMs = 30000;

struct Balloon {
    std::string title, message;
};

class BalloonThread {
  public:
    BalloonThread() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return started_; });
    }

    ~BalloonThread() {
        {
            std::lock_guard lock(mu_);
            if (window_ != nullptr) PostMessageW(window_, kQuit, 0, 0);
        }
        thread_.join();
    }

    BalloonThread(const BalloonThread&) = delete;
    BalloonThread& operator=(const BalloonThread&) = delete;

    void post(Balloon balloon) {
        std::lock_guard lock(mu_);
        if (window_ == nullptr) return;
        // A notice that has not been shown yet gives way to a newer one.
        pending_ = std::move(balloon);
        PostMessageW(window_, kShow, 0, 0);
    }

  private:
    void serve() {
        auto window = win32::HiddenWindow::Create(
            kClassName, win32::HiddenWindow::Kind::MessageOnly,
            [this](HWND h, UINT m, WPARAM w, LPARAM l) { return handle(h, m, w, l); });
        {
            std::lock_guard lock(mu_);
            window_ = window ? window->hwnd() : nullptr;
            started_ = true;
        }
        ready_.notify_all();
        if (!window) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
    }

    std::optional<LRESULT> handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kShow) {
            show(hwnd);
        } else if (message == kIconMessage) {
            const UINT event = LOWORD(lParam);
            if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONUSERCLICK || event == NIN_BALLOONHIDE)
                remove(hwnd);
        } else if (message == WM_TIMER && wParam == kRemoveTimer) {
            remove(hwnd);
        } else if (message == kQuit) {
            remove(hwnd);
            {
                std::lock_guard lock(mu_);
                window_ = nullptr;
            }
            DestroyWindow(hwnd);
        } else if (message == WM_DESTROY) {
            PostQuitMessage(0);
        } else {
            return std::nullopt;
        }
        return 0;
    }

    void show(HWND hwnd) {
        std::optional<Balloon> balloon;
        {
            std::lock_guard lock(mu_);
            balloon.swap(pending_);
        }
        if (!balloon) return;
        NOTIFYICONDATAW data = win32::IconData(hwnd, kIconID);
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kIconMessage;
        data.hIcon = win32::ProgramIcon();
        win32::CopyText(data.szTip, std::size(data.szTip), balloon->title);
        if (!added_) {
            // Failures (no notification area) cost only the notice.
            if (!Shell_NotifyIconW(NIM_ADD, &data)) return;
            added_ = true;
            data.uVersion = NOTIFYICON_VERSION_4;
            Shell_NotifyIconW(NIM_SETVERSION, &data);
        }
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_NONE;
        win32::CopyText(data.szInfoTitle, std::size(data.szInfoTitle), balloon->title);
        win32::CopyText(data.szInfo, std::size(data.szInfo), balloon->message);
        Shell_NotifyIconW(NIM_MODIFY, &data);
        SetTimer(hwnd, kRemoveTimer, kBalloonLifeMs, nullptr);
    }

    void remove(HWND hwnd) {
        KillTimer(hwnd, kRemoveTimer);
        if (!added_) return;
        NOTIFYICONDATAW data = win32::IconData(hwnd, kIconID);
        Shell_NotifyIconW(NIM_DELETE, &data);
        added_ = false;
    }

    std::mutex mu_;
    std::condition_variable ready_;
    bool started_ = false;            // guarded by mu_
    HWND window_ = nullptr;           // guarded by mu_; nullptr when no window could be made
    std::optional<Balloon> pending_;  // guarded by mu_
    bool added_ = false;              // the balloon thread only: the icon is in the notification area
    std::thread thread_;
};

BalloonThread& balloons() {
    static BalloonThread thread;
    return thread;
}

}  // namespace

void Notifier::Show(const std::string& title, const std::string& message) {
    balloons().post({title, message});
}

}  // namespace platform
