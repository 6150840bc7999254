#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The upload hotkey as text ("Ctrl+Shift+Q"): parsing it into the modifier bits and virtual-key code
// that a global hotkey registration takes, and its one canonical spelling. Pure functions, any thread.
namespace utils {

// Modifier bits, combined with bitwise or.
inline constexpr uint32_t kModAlt = 1;
inline constexpr uint32_t kModControl = 2;
inline constexpr uint32_t kModShift = 4;
inline constexpr uint32_t kModWin = 8;

// Virtual-key codes of the keys that can be named (letters and digits are their upper-case ASCII).
inline constexpr uint32_t kVKSpace = 0x20;
inline constexpr uint32_t kVKPrior = 0x21;
inline constexpr uint32_t kVKNext = 0x22;
inline constexpr uint32_t kVKEnd = 0x23;
inline constexpr uint32_t kVKHome = 0x24;
inline constexpr uint32_t kVKLeft = 0x25;
inline constexpr uint32_t kVKUp = 0x26;
inline constexpr uint32_t kVKRight = 0x27;
inline constexpr uint32_t kVKDown = 0x28;
inline constexpr uint32_t kVKInsert = 0x2D;
inline constexpr uint32_t kVKDelete = 0x2E;
inline constexpr uint32_t kVKF1 = 0x70;
inline constexpr uint32_t kVKF12 = 0x7B;

inline constexpr const char* kDefaultHotkey = "Ctrl+Shift+Q";

struct Hotkey {
    uint32_t Modifiers = 0;
    uint32_t VK = 0;
    std::string Text;  // the input without surrounding white space
    bool Valid = false;

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// Tokens are separated by "+", "-" and Unicode white space and compared without regard to case. One
// key word is required; a letter or digit also needs a modifier. When not valid, every other member
// is zero or empty.
Hotkey ParseHotkey(std::string_view text);

// "Ctrl+Shift+Alt+Win+<key>" with only the modifiers present; text that does not parse comes back
// trimmed and otherwise unchanged.
std::string NormalizeHotkeyString(std::string_view text);

// The code of an already lower-cased key word; 0 when the word names no key.
uint32_t keyToVK(std::string_view word);
// The canonical label of a key code that keyToVK can produce ("" for any other code).
std::string vkLabel(uint32_t vk);

}  // namespace utils
