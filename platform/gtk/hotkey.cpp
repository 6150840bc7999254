#include "platform/hotkey.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/gtk/portal_shortcut.h"
#include "platform/wayland/selection.h"

namespace platform {

// An X grab on the root window, or in a Wayland session the portal's shortcut (an X grab through
// XWayland would fire only while an X window has focus: no global hotkey).
struct HotkeyGrab::Impl {
    std::unique_ptr<gtk::PortalShortcut> portal;
    Display* display = nullptr;
    Window root = 0;
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    unsigned numLock = Mod2Mask;
    // Readable once Interrupt was called: a wait polls it beside the X connection.
    int interrupt = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

namespace {

constexpr uint32_t kAlt = 1, kCtrl = 2, kShift = 4, kWin = 8;

std::optional<KeySym> keysymFor(uint32_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1 … F24
    switch (vk) {
        case 0x20:
            return XK_space;
        case 0x21:
            return XK_Prior;
        case 0x22:
            return XK_Next;
        case 0x23:
            return XK_End;
        case 0x24:
            return XK_Home;
        case 0x25:
            return XK_Left;
        case 0x26:
            return XK_Up;
        case 0x27:
            return XK_Right;
        case 0x28:
            return XK_Down;
        case 0x2D:
            return XK_Insert;
        case 0x2E:
            return XK_Delete;
        default:
            return std::nullopt;
    }
}

std::optional<unsigned> modifierMask(uint32_t modifiers) {
    if ((modifiers & ~(kAlt | kCtrl | kShift | kWin)) != 0) return std::nullopt;
    unsigned mask = 0;
    if (modifiers & kAlt) mask |= Mod1Mask;
    if (modifiers & kCtrl) mask |= ControlMask;
    if (modifiers & kShift) mask |= ShiftMask;
    if (modifiers & kWin) mask |= Mod4Mask;
    return mask;
}

// The modifier bit that Num Lock sets on this server (Mod2 on nearly every keyboard map).
unsigned numLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = Mod2Mask;
    if (map != nullptr && numLock != 0) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numLock) mask = 1U << mod;
            }
        }
    }
    if (map != nullptr) XFreeModifiermap(map);
    return mask;
}

// A grab is passive and per modifier state: with Caps Lock or Num Lock on, the plain combination
// would not match, so every lock variant is grabbed too.
std::array<unsigned, 4> lockVariants(unsigned numLock) {
    return {0U, static_cast<unsigned>(LockMask), numLock, LockMask | numLock};
}

// X errors arrive through one process-wide handler; while a grab is checked, errors of that grab's
// own connection are collected here and the others go to the handler that was installed before. The
// handler may run on the GTK main thread too, for the window's connection: hence the atomics.
std::mutex trapMu;                                     // serialises the checks
std::atomic<Display*> trapDisplay = nullptr;           // written under trapMu
std::atomic<XErrorHandler> previousHandler = nullptr;  // written under trapMu
int trappedError = 0;  // written by the handler on the checking thread; read under trapMu

int trapError(Display* display, XErrorEvent* event) {
    if (display == trapDisplay) {
        if (trappedError == 0) trappedError = event->error_code;
        return 0;
    }
    const XErrorHandler previous = previousHandler.load();
    return previous != nullptr ? previous(display, event) : 0;
}

// Runs `requests` on the connection and waits for the server's verdict; 0 or the first error code.
template <typename F>
int checked(Display* display, F requests) {
    std::lock_guard lock(trapMu);
    trapDisplay = display;
    trappedError = 0;
    previousHandler = XSetErrorHandler(trapError);
    requests();
    XSync(display, False);
    XSetErrorHandler(previousHandler.load());
    trapDisplay = nullptr;
    return trappedError;
}

std::string errorText(Display* display, int code) {
    std::array<char, 256> text{};
    XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
    std::string message = text.data();
    if (code == BadAccess) message += ": the key combination is already taken by another program";
    return message;
}

bool waylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return wayland::InWaylandSession() || (session != nullptr && std::string_view(session) == "wayland");
}

std::optional<std::string> withoutDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return std::nullopt;
    return "the global hotkey is unavailable: no X display (DISPLAY is not set)";
}

// The combination in the XDG shortcut notation that portals take: "CTRL+SHIFT+q".
std::string portalTrigger(unsigned mask, KeySym keysym) {
    std::string text;
    for (const auto& [bit, name] : {std::pair{ControlMask, "CTRL"}, std::pair{Mod1Mask, "ALT"},
                                    std::pair{ShiftMask, "SHIFT"}, std::pair{Mod4Mask, "LOGO"}}) {
        if ((mask & static_cast<unsigned>(bit)) != 0) text += std::string(name) + "+";
    }
    const char* key = XKeysymToString(keysym);
    return text + (key != nullptr ? key : "");
}

std::expected<std::unique_ptr<HotkeyGrab>, HotkeyRefusal> bindThroughPortal(
    unsigned mask, KeySym keysym, const std::function<bool()>& abandoned) {
    auto portal = gtk::PortalShortcut::Bind(portalTrigger(mask, keysym), abandoned);
    if (!portal) return std::unexpected(portal.error());
    auto impl = std::make_unique<HotkeyGrab::Impl>();
    impl->portal = std::move(*portal);
    return std::make_unique<HotkeyGrab>(std::move(impl));
}

void ungrab(const HotkeyGrab::Impl& grab) {
    for (unsigned variant : lockVariants(grab.numLock))
        XUngrabKey(grab.display, grab.keycode, grab.modifiers | variant, grab.root);
}

}  // namespace

std::expected<std::unique_ptr<HotkeyGrab>, HotkeyRefusal> HotkeyGrab::Register(
    uint32_t modifiers, uint32_t vk, const std::function<bool()>& abandoned) {
    const std::optional<KeySym> keysym = keysymFor(vk);
    if (!keysym) return std::unexpected("unsupported hotkey key code " + std::to_string(vk));
    const std::optional<unsigned> mask = modifierMask(modifiers);
    if (!mask) return std::unexpected("unsupported hotkey modifiers " + std::to_string(modifiers));
    if (waylandSession()) {
        auto grab = bindThroughPortal(*mask, *keysym, abandoned);
        if (grab) (*grab)->trigger_ = (*grab)->impl_->portal->Trigger();
        return grab;
    }
    if (std::optional<std::string> missing = withoutDisplay()) return std::unexpected(*missing);

    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (impl->display == nullptr)
        return std::unexpected(std::string("cannot open the X display ") + XDisplayName(nullptr));
    impl->root = DefaultRootWindow(impl->display);
    impl->keycode = XKeysymToKeycode(impl->display, *keysym);
    impl->modifiers = *mask;
    impl->numLock = numLockMask(impl->display);
    if (impl->keycode == 0) {
        XCloseDisplay(impl->display);
        return std::unexpected("the hotkey's key is not on this keyboard");
    }
    const int error = checked(impl->display, [&] {
        for (unsigned variant : lockVariants(impl->numLock))
            XGrabKey(impl->display, impl->keycode, impl->modifiers | variant, impl->root, False,
                     GrabModeAsync, GrabModeAsync);
    });
    if (error != 0) {
        std::string message = errorText(impl->display, error);
        // Variants granted before the refusal are given back with the connection.
        XCloseDisplay(impl->display);
        return std::unexpected(std::move(message));
    }
    return std::make_unique<HotkeyGrab>(std::move(impl));
}

HotkeyGrab::HotkeyGrab(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HotkeyGrab::~HotkeyGrab() {
    if (impl_->interrupt >= 0) close(impl_->interrupt);
    if (impl_->portal) return;
    ungrab(*impl_);
    XSync(impl_->display, False);
    XCloseDisplay(impl_->display);
}

bool HotkeyGrab::WaitForPress(std::chrono::milliseconds timeout) {
    if (impl_->portal) {
        const bool pressed = impl_->portal->WaitForActivation(timeout);
        trigger_ = impl_->portal->Trigger();
        return pressed;
    }
    Display* display = impl_->display;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Only the grabbed combination reaches this connection; releases are not presses.
            if (event.type == KeyPress && event.xkey.keycode == impl_->keycode) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::array<pollfd, 2> fds = {pollfd{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0},
                                     pollfd{.fd = impl_->interrupt, .events = POLLIN, .revents = 0}};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if ((fds[1].revents & POLLIN) != 0) return false;
    }
}

void HotkeyGrab::Interrupt() {
    if (impl_->portal) return impl_->portal->Interrupt();
    const uint64_t one = 1;
    (void)!write(impl_->interrupt, &one, sizeof one);
}

}  // namespace platform
