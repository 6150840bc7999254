#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/hotkey.h"
#include "tests/desktop/input_support.h"

// Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::HotkeyGrab;

// Modifier bits that are combined with |, so kCtrl | kShift is 6.
constexpr uint32_t kAlt = 1, kCtrl = 2, kShift = 4;
constexpr uint32_t kVK_K = 0x4B, kVK_Q = 0x51;

void press(const std::string& keys) {
    // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
    // after a failed press.
    ASSERT_EQ(inputtest::RunProgram({"xdotool", "key", keys}), 0) << keys;
}

// Another X client of the same display, as a second program would be.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Grabs Ctrl+Alt+K (no lock keys) and answers whether the server granted it.
    bool grab() {
        return request([this](KeyCode k) {
            XGrabKey(display_, k, modifiers, root(), False, GrabModeAsync, GrabModeAsync);
        });
    }
    bool ungrab() {
        return request([this](KeyCode k) { XUngrabKey(display_, k, modifiers, root()); });
    }

  private:
    static constexpr unsigned modifiers = ControlMask | Mod1Mask;
    // Static because an Xlib error handler is a bare function with no user pointer; request()
    // clears it before each attempt.
    static inline int lastError = 0;
    static int onError(Display*, XErrorEvent* e) {
        lastError = e->error_code;
        return 0;
    }
    Window root() const { return DefaultRootWindow(display_); }

    template <typename F>
    bool request(F f) {
        // Xlib only queues the grab, and a refusal comes back later as an error event. XSync waits
        // until the server has handled the request, so the error arrives while onError is still
        // installed. Restoring the previous handler before the sync would hand the error to it,
        // and Xlib's default handler ends the process.
        lastError = 0;
        XErrorHandler previous = XSetErrorHandler(onError);
        f(XKeysymToKeycode(display_, XK_k));
        XSync(display_, False);
        XSetErrorHandler(previous);
        return lastError == 0;
    }

    Display* display_;
};

TEST(X11Hotkey, EachPressIsReportedOnceWhateverTheLockKeys) {
    auto grab = HotkeyGrab::Register(kCtrl | kShift, kVK_Q);
    ASSERT_TRUE(grab) << grab.error().message;
    // Pressed with Caps Lock or Num Lock on, the combination still counts; without Shift it does not.
    for (const char* lock : {"", "Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        if (*lock != '\0') press(lock);
        press("ctrl+q");
        press("ctrl+shift+q");
        EXPECT_TRUE((*grab)->WaitForPress(10s));
        EXPECT_FALSE((*grab)->WaitForPress(200ms)) << "one press reported twice, or ctrl+q taken for it";
        if (*lock != '\0') press(lock);
    }
    press("ctrl+shift+q");
    press("ctrl+shift+q");
    EXPECT_TRUE((*grab)->WaitForPress(10s));
    EXPECT_TRUE((*grab)->WaitForPress(10s));
}

TEST(X11Hotkey, CombinationHeldByAnotherClientIsRefusedWithTheXError) {
    OtherClient other;
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.grab());
    auto refused = HotkeyGrab::Register(kCtrl | kAlt, kVK_K);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("BadAccess"), std::string::npos) << refused.error().message;

    // Nothing of the refused attempt stays behind: once the other client lets go, it can be had.
    ASSERT_TRUE(other.ungrab());
    auto granted = HotkeyGrab::Register(kCtrl | kAlt, kVK_K);
    ASSERT_TRUE(granted) << granted.error().message;
    EXPECT_FALSE(other.grab()) << "held by the new grab";
    granted->reset();
    EXPECT_TRUE(other.grab()) << "the destructor released the grab";
}

TEST(X11Hotkey, KeysWithoutAnX11EquivalentAreRefused) {
    for (auto [modifiers, vk] :
         {std::pair{kCtrl, 0x1BU}, std::pair{kCtrl, 0x90U}, std::pair{0x4000U | kCtrl, kVK_Q}}) {
        SCOPED_TRACE(vk);
        auto grab = HotkeyGrab::Register(modifiers, vk);
        ASSERT_FALSE(grab);
        EXPECT_NE(grab.error().message.find("unsupported"), std::string::npos) << grab.error().message;
    }
}

// Sets or clears an environment variable for the scope.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // Copied at once, because the pointer from getenv may stop being valid when setenv changes
        // the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // An empty optional means the variable was unset before, which differs from set to an empty
    // text. The name is kept as a pointer and has to outlive the object, as the literals here do.
    ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A Wayland session goes to the desktop portal (none offers GlobalShortcuts on this test's bus), never
// to an X grab through XWayland, which would fire only while an X window has focus.
TEST(X11Hotkey, WithoutAnXDisplayRegisteringSaysWhy) {
    using Kind = platform::HotkeyRefusal::Kind;
    struct Case {
        const char* session;
        const char* says;
        Kind kind;
    };
    EnvVar noDisplay("DISPLAY", nullptr), noWayland("WAYLAND_DISPLAY", nullptr);
    for (const Case& c : {Case{"wayland", "no GlobalShortcuts portal", Kind::NoGlobalHotkeys},
                          Case{nullptr, "no X display", Kind::Failed}}) {
        SCOPED_TRACE(c.says);
        EnvVar session("XDG_SESSION_TYPE", c.session);
        auto grab = HotkeyGrab::Register(kCtrl | kShift, kVK_Q);
        ASSERT_FALSE(grab);
        EXPECT_NE(grab.error().message.find(c.says), std::string::npos) << grab.error().message;
        EXPECT_EQ(grab.error().kind, c.kind);
    }
}

}  // namespace
