#include "app/utils/config/hotkey.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

struct Case {
    const char* text;
    bool valid;
    uint32_t modifiers;
    uint32_t vk;
    const char* canonical;
};

TEST(Hotkey, ParsesAndNormalisesTheWrittenForms) {
    const Case cases[] = {
        {"ctrl + shift + q", true, kModControl | kModShift, 'Q', "Ctrl+Shift+Q"},
        {"Shift-Ctrl-Q", true, kModControl | kModShift, 'Q', "Ctrl+Shift+Q"},
        {"alt f4", true, kModAlt, 0x73, "Alt+F4"},
        {"CMD+Space", true, kModWin, kVKSpace, "Win+Space"},
        {"control+ins", true, kModControl, kVKInsert, "Ctrl+Insert"},
        {"Ctrl+F01", true, kModControl, kVKF1, "Ctrl+F1"},
        {"Ctrl+f12", true, kModControl, kVKF12, "Ctrl+F12"},
        {"f9", true, 0, 0x78, "F9"},
        {"space", true, 0, kVKSpace, "Space"},
        {"Ctrl+Ctrl+Q", true, kModControl, 'Q', "Ctrl+Q"},
        {"win+alt+shift+ctl+7", true, kModWin | kModAlt | kModShift | kModControl, '7',
         "Ctrl+Shift+Alt+Win+7"},
        {"meta+super+windows+del", true, kModWin, kVKDelete, "Win+Delete"},
        {"  Ctrl +\t\tShift  ++ --Home ", true, kModControl | kModShift, kVKHome, "Ctrl+Shift+Home"},
        // Unicode white space separates like a blank (U+3000 ideographic space, U+00A0 no-break space).
        {"Ctrl\u3000Alt\u00a0End", true, kModControl | kModAlt, kVKEnd, "Ctrl+Alt+End"},
        // The Kelvin sign lowers to "k".
        {"Ctrl+\u212a", true, kModControl, 'K', "Ctrl+K"},
        {"q", false, 0, 0, "q"},
        {"7", false, 0, 0, "7"},
        {"Ctrl+Q+W", false, 0, 0, "Ctrl+Q+W"},
        {"Ctrl+Shift", false, 0, 0, "Ctrl+Shift"},
        {"Ctrl+Esc", false, 0, 0, "Ctrl+Esc"},
        {"Ctrl+F13", false, 0, 0, "Ctrl+F13"},
        {"Ctrl+F0", false, 0, 0, "Ctrl+F0"},
        {"Ctrl+F1x", false, 0, 0, "Ctrl+F1x"},
        {"Ctrl+F001", false, 0, 0, "Ctrl+F001"},
        {"Ctrl++", false, 0, 0, "Ctrl++"},
        {"Ctrl+Tab", false, 0, 0, "Ctrl+Tab"},
        {"Ctrl+Ü", false, 0, 0, "Ctrl+Ü"},
        {"  Alt+Enter  ", false, 0, 0, "Alt+Enter"},
        {"", false, 0, 0, ""},
        {" \t ", false, 0, 0, ""},
        {"+-+", false, 0, 0, "+-+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Hotkey hk = ParseHotkey(c.text);
        EXPECT_EQ(hk.Valid, c.valid);
        EXPECT_EQ(hk.Modifiers, c.modifiers);
        EXPECT_EQ(hk.VK, c.vk);
        EXPECT_EQ(NormalizeHotkeyString(c.text), c.canonical);
        if (!c.valid) {
            EXPECT_EQ(hk.Text, "");
        }
    }
}

TEST(Hotkey, KeepsTheTrimmedTextOfAValidHotkey) {
    EXPECT_EQ(ParseHotkey("  ctrl + shift + q \n").Text, "ctrl + shift + q");
}

TEST(Hotkey, EveryCanonicalTextParsesBackToTheSameKey) {
    const char* keys[] = {"a",   "z",    "0",    "9",  "f1",    "f10",  "space", "pgup", "pgdn",
                          "end", "home", "left", "up", "right", "down", "ins",   "del"};
    for (const char* key : keys) {
        const std::string text = std::string("ctrl+alt+") + key;
        SCOPED_TRACE(text);
        const Hotkey first = ParseHotkey(text);
        ASSERT_TRUE(first.Valid);
        const Hotkey again = ParseHotkey(NormalizeHotkeyString(text));
        ASSERT_TRUE(again.Valid);
        EXPECT_EQ(again.Modifiers, first.Modifiers);
        EXPECT_EQ(again.VK, first.VK);
    }
    // The arrow and page keys also parse back on their own.
    for (uint32_t vk : {kVKPrior, kVKNext, kVKLeft, kVKUp, kVKRight, kVKDown}) {
        EXPECT_EQ(ParseHotkey(vkLabel(vk)).VK, vk) << vkLabel(vk);
    }
}

}  // namespace
}  // namespace utils
