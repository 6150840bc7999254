#include <windows.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/hotkey.h"
#include "platform/win32/wide.h"
#include "tests/platform/win32_system_lock.h"

namespace {

using namespace std::chrono_literals;
using platform::HotkeyGrab;

// Ctrl+Shift+F13: on no keyboard a user types by accident.
constexpr uint32_t kCtrlShift = MOD_CONTROL | MOD_SHIFT;
constexpr uint32_t kKey = VK_F13;

// Presses and releases Ctrl+Shift+F13 as a keyboard would; false where the system takes no input
// (no interactive desktop).
bool press() {
    INPUT keys[6]{};
    const WORD order[] = {VK_CONTROL, VK_SHIFT, VK_F13, VK_F13, VK_SHIFT, VK_CONTROL};
    for (int i = 0; i < 6; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = order[i];
        if (i >= 3) keys[i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    return SendInput(6, keys, sizeof(INPUT)) == 6;
}

TEST(Win32Hotkey, ASecondGrabOfTheSameCombinationFailsWithTheSystemsText) {
    const SystemLock hotkeys(L"Hotkey");
    auto first = HotkeyGrab::Register(kCtrlShift, kKey);
    ASSERT_TRUE(first) << first.error().message;
    const std::string taken = platform::win32::SystemErrorText(ERROR_HOTKEY_ALREADY_REGISTERED);
    auto second = HotkeyGrab::Register(kCtrlShift, kKey);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, taken);
    // The combination is taken for every thread, not only the one that holds it.
    auto elsewhere =
        std::async(std::launch::async, [] { return HotkeyGrab::Register(kCtrlShift, kKey).has_value(); });
    EXPECT_FALSE(elsewhere.get());

    // Another combination is free, and releasing a grab frees its combination.
    auto other = HotkeyGrab::Register(MOD_CONTROL | MOD_ALT, kKey);
    EXPECT_TRUE(other) << other.error().message;
    first->reset();
    auto again = HotkeyGrab::Register(kCtrlShift, kKey);
    EXPECT_TRUE(again) << again.error().message;
}

TEST(Win32Hotkey, APressIsReportedOnce) {
    const SystemLock hotkeys(L"Hotkey");
    auto grab = HotkeyGrab::Register(kCtrlShift, kKey);
    ASSERT_TRUE(grab) << grab.error().message;
    EXPECT_FALSE((*grab)->WaitForPress(0ms));
    if (!press()) GTEST_SKIP() << "no keyboard input on this desktop";
    EXPECT_TRUE((*grab)->WaitForPress(10s));
    EXPECT_FALSE((*grab)->WaitForPress(0ms)) << "one press was reported twice";
    ASSERT_TRUE(press());
    EXPECT_TRUE((*grab)->WaitForPress(10s));
}

TEST(Win32Hotkey, UnknownModifiersAndKeysAreRefused) {
    struct Case {
        uint32_t modifiers, vk;
    };
    for (const Case& c : {Case{MOD_NOREPEAT | MOD_CONTROL, 'Q'}, Case{16, 'Q'}, Case{kCtrlShift, 0},
                          Case{kCtrlShift, 0x100}}) {
        auto grab = HotkeyGrab::Register(c.modifiers, c.vk);
        EXPECT_FALSE(grab) << c.modifiers << " " << c.vk;
    }
}

}  // namespace
