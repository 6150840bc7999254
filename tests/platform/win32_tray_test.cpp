#include <windows.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/notifier.h"
#include "platform/tray.h"

namespace {

// An ICO file of one 16 × 16 image of 32 bits per pixel (a bitmap and its AND mask).
std::string smallIcon() {
    constexpr uint32_t kImage = 40 + 16 * 16 * 4 + 16 * 4;
    std::string ico("\0\0\1\0\1\0", 6);
    const char entry[16] = {
        16, 16, 0,  0, 1, 0, 32, 0, static_cast<char>(kImage & 0xFF), static_cast<char>(kImage >> 8),
        0,  0,  22, 0, 0, 0};
    ico.append(entry, sizeof(entry));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = 16;
    header.biHeight = 32;  // the image and its mask
    header.biPlanes = 1;
    header.biBitCount = 32;
    ico.append(reinterpret_cast<const char*>(&header), sizeof(header));
    ico.append(16 * 16 * 4, '\x40');
    ico.append(16 * 4, '\0');
    return ico;
}

TEST(Win32Tray, QuitBeforeRunEndsRunAtOnce) {
    platform::Tray tray;
    tray.Quit();
    tray.Quit();
    bool ready = false, exited = false;
    tray.Run([&] { ready = true; }, [&] { exited = true; });
    EXPECT_FALSE(ready);
    EXPECT_TRUE(exited);
}

TEST(Win32Tray, RunServesItsThreadUntilQuitComesFromAnother) {
    platform::Tray tray;
    std::promise<std::thread::id> ready;
    std::promise<std::thread::id> exited;
    std::thread loop([&] {
        tray.Run([&] { ready.set_value(std::this_thread::get_id()); },
                 [&] { exited.set_value(std::this_thread::get_id()); });
    });
    const std::thread::id loopID = loop.get_id();
    EXPECT_EQ(ready.get_future().get(), loopID);
    // What the client does from its ready callback and later, from other threads.
    tray.SetIcon(smallIcon());
    tray.SetIcon("not an icon");
    tray.SetTooltip("KVX\xE5\x9B\xBE\xE5\xBA\x8A v2.9.1 " + std::string(200, 'x'));
    tray.OnClick([] {});
    tray.OnDoubleClick([] {});
    tray.AddMenuItem("Show window", "Show window", [] {});
    tray.AddSeparator();
    tray.AddMenuItem("Quit", "Quit", [&] { tray.Quit(); });
    (void)tray.HostAvailable();
    tray.Quit();
    EXPECT_EQ(exited.get_future().get(), loopID);
    loop.join();
    tray.Quit();
}

// Notices go to a thread of their own; without a notification area they are dropped, and the
// caller never waits for them.
TEST(Win32Notifier, ShowingANoticeNeverHoldsTheCaller) {
    for (int i = 0; i < 3; ++i)
        platform::Notifier::Show("Korvex", "\xE5\x89\xAA\xE8\xB4\xB4\xE6\x9D\xBF " + std::string(400, 'x'));
    SUCCEED();
}

}  // namespace
