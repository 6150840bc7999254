#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// What the user copies and presses, scripted for the headless build: the harness's shell.SetClipboard*
// and shell.PressHotkey methods and the tests call these. Every change of the clipboard's contents
// advances its sequence number, as a real copy does. All functions are thread-safe.
namespace platform::headless {

// The file's bytes become the clipboard image: a BMP file is offered as a DIB (its file header
// dropped), anything else as PNG bytes. Fails when the file cannot be read.
std::expected<void, std::string> SetClipboardImage(const std::string& path);
void SetClipboardFiles(std::vector<std::string> paths);
void SetClipboardText(std::string text);
void ClearClipboard();
// While busy, opening the clipboard fails as when another program holds it open.
void SetClipboardBusy(bool busy);

// How often the clipboard's sequence number has been read, and a wait until it has been read `count`
// times in all (false when `limit` passed first): a watcher that has read it has taken its baseline.
size_t ClipboardSequenceReads();
bool AwaitClipboardSequenceReads(size_t count, std::chrono::milliseconds limit);

// Presses every registered hotkey grab once; fails with "no hotkey registered" when there is none.
std::expected<void, std::string> PressHotkey();

struct GrabbedHotkey {
    uint32_t modifiers = 0;
    uint32_t vk = 0;
    friend bool operator==(const GrabbedHotkey&, const GrabbedHotkey&) = default;
};
// The combinations grabbed right now, in the order they were grabbed.
std::vector<GrabbedHotkey> RegisteredHotkeys();
// Waits until exactly `registered` grabs are held and at least `madeEver` grabs have been made since
// the program started; false when `limit` passed first.
bool AwaitHotkeyGrabs(size_t registered, size_t madeEver, std::chrono::milliseconds limit);
size_t HotkeyGrabsMade();

}  // namespace platform::headless
