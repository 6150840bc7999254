#include "platform/hotkey.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/wide.h"

// RegisterHotKey without a window: the system posts WM_HOTKEY to the registering thread's queue,
// which is why Register, WaitForPress and the destructor share one thread.
namespace platform {

struct HotkeyGrab::Impl {
    int id = 0;
    // Set by Interrupt: a wait watches it beside the thread's messages.
    HANDLE interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

namespace {

constexpr uint32_t kModifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
// Identifiers of hotkeys without a window: the first grab of the process takes 7169 (0x1C01), later
// ones the next free numbers, so that two grabs on one thread never release each other.
constexpr int kFirstID = 0x1C01;
constexpr int kLastID = 0xBFFF;
std::atomic<int> grabs{0};

int nextID() {
    return kFirstID + grabs.fetch_add(1) % (kLastID - kFirstID + 1);
}

}  // namespace

std::expected<std::unique_ptr<HotkeyGrab>, HotkeyRefusal> HotkeyGrab::Register(
    uint32_t modifiers, uint32_t vk, const std::function<bool()>& /*abandoned*/) {
    if ((modifiers & ~kModifiers) != 0)
        return std::unexpected("unsupported hotkey modifiers " + std::to_string(modifiers));
    if (vk == 0 || vk > 0xFE) return std::unexpected("unsupported hotkey key code " + std::to_string(vk));
    auto impl = std::make_unique<Impl>();
    impl->id = nextID();
    if (!RegisterHotKey(nullptr, impl->id, modifiers, vk))
        return std::unexpected(win32::SystemErrorText(GetLastError()));
    return std::make_unique<HotkeyGrab>(std::move(impl));
}

HotkeyGrab::HotkeyGrab(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HotkeyGrab::~HotkeyGrab() {
    UnregisterHotKey(nullptr, impl_->id);
    if (impl_->interrupt != nullptr) CloseHandle(impl_->interrupt);
}

bool HotkeyGrab::WaitForPress(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        MSG msg;
        // Only the hotkey's own messages are taken off the queue; nothing here is dispatched.
        while (PeekMessageW(&msg, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
            if (msg.wParam == static_cast<WPARAM>(impl_->id)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const DWORD wait = static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &impl_->interrupt, wait, QS_HOTKEY, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_FAILED || woke == WAIT_OBJECT_0) return false;
    }
}

void HotkeyGrab::Interrupt() {
    SetEvent(impl_->interrupt);
}

}  // namespace platform
