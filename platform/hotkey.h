#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

// A global hotkey: one key combination grabbed for the whole desktop session. The desktop build grabs
// it on the X11 root window; the headless build records the grab and lets the harness press it
// (platform/headless/input.h).
namespace platform {

class HotkeyGrab {
  public:
    struct Impl;
    // Grabs the combination (modifier bits Alt 1, Ctrl 2, Shift 4, Win 8 and a Windows virtual-key
    // code). Fails with the system's text when it cannot, for example when another program holds the
    // same combination. Register, WaitForPress and the destructor belong to one thread.
    static std::expected<std::unique_ptr<HotkeyGrab>, std::string> Register(uint32_t modifiers, uint32_t vk);
    ~HotkeyGrab();  // releases the grab
    HotkeyGrab(const HotkeyGrab&) = delete;
    HotkeyGrab& operator=(const HotkeyGrab&) = delete;

    // True as soon as the combination is pressed (each press is reported once), false when `timeout`
    // passes without a press.
    bool WaitForPress(std::chrono::milliseconds timeout);

    explicit HotkeyGrab(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
