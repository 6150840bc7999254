#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

// A global hotkey: one key combination grabbed for the whole desktop session. The desktop build grabs
// it on the X11 root window, and in a Wayland session binds it through the desktop portal's
// GlobalShortcuts interface; the headless build records the grab and lets the harness press it
// (platform/headless/input.h).
namespace platform {

// Why a hotkey could not be had.
struct HotkeyRefusal {
    enum class Kind {
        Failed,           // the system refused it: the combination is taken, the key is unsupported
        Declined,         // the user declined the desktop's request to bind it
        NoGlobalHotkeys,  // the session offers programs no way to bind a global hotkey
    };
    // The plain form is a system's refusal (the text is the system's).
    HotkeyRefusal(std::string text) : message(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    HotkeyRefusal(const char* text) : message(text) {}             // NOLINT(google-explicit-constructor)
    HotkeyRefusal(Kind k, std::string text) : kind(k), message(std::move(text)) {}

    Kind kind = Kind::Failed;
    std::string message;
};

class HotkeyGrab {
  public:
    struct Impl;
    // Grabs the combination (modifier bits Alt 1, Ctrl 2, Shift 4, Win 8 and a Windows virtual-key
    // code). Fails with the system's text when it cannot, for example when another program holds the
    // same combination. Register, WaitForPress and the destructor belong to one thread. Through the
    // portal it may wait for the user to answer the desktop's question; meanwhile `abandoned` is asked
    // a few times a second, and true gives the wait up (a failure).
    static std::expected<std::unique_ptr<HotkeyGrab>, HotkeyRefusal> Register(
        uint32_t modifiers, uint32_t vk, const std::function<bool()>& abandoned = {});
    ~HotkeyGrab();  // releases the grab
    HotkeyGrab(const HotkeyGrab&) = delete;
    HotkeyGrab& operator=(const HotkeyGrab&) = delete;

    // True as soon as the combination is pressed (each press is reported once), false when `timeout`
    // passes without a press.
    bool WaitForPress(std::chrono::milliseconds timeout);
    // Ends the wait under way at once, and every later one: the owner is stopping. Any thread may call
    // it while the grab exists.
    void Interrupt();

    // The combination as the desktop assigned it, in the desktop's words: a portal may bind another
    // one than asked, and the user may change it later in the desktop's settings (seen while waiting
    // for a press). Empty when the grab is the combination asked for.
    const std::string& AssignedTrigger() const { return trigger_; }

    explicit HotkeyGrab(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
    std::string trigger_;
};

}  // namespace platform
