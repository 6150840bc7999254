// The window with the keyboard alone, through WebDriver's key actions: signing in, adding files through
// the picker, choosing the target folder, starting and copying the links in the upload view, then a
// file's row menu, a rename and an e-commerce variant in the files view, and a setting. The focus is
// looked at after every step: something has it, and its ring is drawn.

#include <initializer_list>
#include <string>

#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::UiEndToEnd;
using webdriver::Json;

constexpr const char* kTab = "\xEE\x80\x84";
constexpr const char* kEnter = "\xEE\x80\x87";
constexpr const char* kShift = "\xEE\x80\x88";
constexpr const char* kControl = "\xEE\x80\x89";
constexpr const char* kEscape = "\xEE\x80\x8C";
constexpr const char* kSpace = "\xEE\x80\x8D";
constexpr const char* kUp = "\xEE\x80\x93";
constexpr const char* kDown = "\xEE\x80\x95";
constexpr const char* kF10 = "\xEE\x80\xBA";

// What has the focus, whether the browser shows it as keyboard focus, and whether a ring is drawn on it
// (an outline or a box shadow on the element, its field's wrapper, or its check box's or switch's box).
constexpr const char* kFocusRing = R"(
const el = document.activeElement;
if (!el || el === document.body) return { focused: false };
const drawn = (n) => {
    if (!n) return false;
    const s = getComputedStyle(n);
    return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
};
const box = el.closest('.el-checkbox, .el-switch')?.querySelector('.el-checkbox__inner, .el-switch__core');
return {
    focused: true,
    visible: el.matches(':focus-visible'),
    ringed: drawn(el) || drawn(el.closest('.el-input__wrapper, .el-select__wrapper')) || drawn(box),
    what: el.outerHTML.slice(0, 160),
};
)";

class Keyboard : public UiEndToEnd {
  protected:
    void press(std::initializer_list<std::string> chord) {
        auto pressed = driver_->PressKeys(chord);
        ASSERT_TRUE(pressed) << pressed.error();
    }

    bool focusedIs(const std::string& css) {
        return script(
                   "return document.activeElement !== null && document.activeElement.matches(arguments[0]);",
                   Json::array({css})) == true;
    }

    // The focused element shows a focus ring.
    void expectRing(const std::string& step) {
        const Json ring = script(kFocusRing);
        ASSERT_EQ(ring.value("focused", false), true) << step << ": nothing has the focus";
        EXPECT_EQ(ring.value("visible", false), true) << step << ": " << ring["what"];
        EXPECT_EQ(ring.value("ringed", false), true) << step << ": no ring on " << ring["what"];
    }

    // Presses Tab (Shift+Tab with `back`) until the element matching `css` has the focus.
    void tabTo(const std::string& css, bool back = false) {
        for (int i = 0; i < 80 && !focusedIs(css); ++i) {
            if (back)
                press({kShift, kTab});
            else
                press({kTab});
        }
        ASSERT_TRUE(focusedIs(css)) << "Tab never reached " << css;
        expectRing(css);
    }

    // Presses `key` until the focused element matches `css` (a menu's entries, a tree's folders).
    void arrowTo(const std::string& key, const std::string& css) {
        for (int i = 0; i < 20 && !focusedIs(css); ++i)
            press({key});
        ASSERT_TRUE(focusedIs(css)) << "the arrow keys never reached " << css;
        expectRing(css);
    }

    // Types into the focused field, as the keyboard does.
    void typeHere(const std::string& css, const std::string& text) {
        ASSERT_TRUE(focusedIs(css)) << css << " has not the focus";
        type(css, text);
    }

    // The menu key's stand-in, Shift+F10, on the focused element opens its menu with the first entry focused.
    void openMenuHere() {
        press({kShift, kF10});
        ASSERT_TRUE(await({{"css", "[data-test=\"files-context-menu\"]"}, {"settled", true}}));
        ASSERT_TRUE(focusedIs("[data-test=\"files-context-menu\"] [role=\"menuitem\"]"));
        expectRing("the row menu");
    }

    // Tab until the name of another row has the focus.
    void tabToNextRow() {
        const std::string from = focusedRowName();
        for (int i = 0; i < 20; ++i) {
            press({kTab});
            if (focusedIs("[data-test=\"files-name-link\"]") && focusedRowName() != from)
                return expectRing("a row");
        }
        FAIL() << "Tab never reached the row after " << from;
    }

    std::string shownFolder() {
        return script(
                   "return document.querySelector('[data-test=\"upload-folder-select\"] "
                   ".el-select__selection')"
                   ".textContent.trim();")
            .get<std::string>();
    }

    std::string focusedRowName() {
        return script(
                   "const row = document.activeElement.closest('tr');"
                   "return row ? row.querySelector('[data-test=\"files-row\"]').dataset.name : '';")
            .get<std::string>();
    }
};

TEST_F(Keyboard, SignInUploadFilesMenusRenameVariantAndSettingsWithKeysOnly) {
    leaveSplash();
    const std::string answer = shownCaptchaAnswer();
    tabTo("input[data-test=\"username\"]");
    typeHere("input[data-test=\"username\"]", devsite::kDemoUsername);
    tabTo("input[data-test=\"password\"]");
    typeHere("input[data-test=\"password\"]", devsite::kDemoPassword);
    tabTo("input[data-test=\"captcha-answer\"]");
    typeHere("input[data-test=\"captcha-answer\"]", answer);
    press({kEnter});
    ASSERT_TRUE(awaitPresent("[data-test=\"workbench\"]"));
    awaitWindow(1200, 700);
    ASSERT_TRUE(awaitPresent("[data-test=\"upload-view\"]"));

    // Ctrl+O opens the file picker (answered here as a user would), the folder comes from its selector.
    const auto a = image("kb-a.png", 20), b = image("kb-b.png", 220);
    ASSERT_EQ(bridge("shell.SetDialogResult", {"files", {a.string(), b.string()}})["error"], nullptr);
    press({kControl, "o"});
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"waiting\"]", 2));
    const std::string folderField = "[data-test=\"upload-folder-select\"] input";
    tabTo(folderField);
    const std::string before = shownFolder();
    press({kDown});
    ASSERT_TRUE(await({{"css", ".el-select-dropdown__item"}, {"settled", true}}));
    press({kDown});
    press({kDown});
    press({kEnter});
    ASSERT_TRUE(awaitHidden(".el-select-dropdown__item"));
    const std::string chosen = shownFolder();
    EXPECT_NE(chosen, before) << "the arrow keys chose another folder";
    expectRing("the folder selector after choosing");

    // Ctrl+Enter starts; Tab and Enter copy every link, which the polite live region tells.
    press({kControl, kEnter});
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", 2));
    tabTo("[data-test=\"upload-copy-all\"]");
    press({kEnter});
    ASSERT_TRUE(awaitText("[data-test=\"live-polite\"]", "已复制 2 条直链"));
    EXPECT_NE(clipboardText().find("/s/"), std::string::npos) << clipboardText();

    // To the files view through the side bar, into the file list, and the row menu with Shift+F10.
    tabTo("[data-test=\"side-bar\"] a[href=\"#/files\"]", true);
    press({kEnter});
    ASSERT_TRUE(awaitCount("[data-test=\"files-row\"]", 3));
    tabTo("[data-test=\"files-name-link\"]");
    openMenuHere();
    press({kEscape});
    ASSERT_TRUE(awaitPresent("[data-test=\"files-context-menu\"]", false));
    EXPECT_TRUE(focusedIs("[data-test=\"files-name-link\"]")) << "the focus is back where the menu opened";

    // Rename the first image: the menu's entry, the prompt's field, Enter.
    for (int i = 0; i < 5 && !focusedRowName().ends_with(".png"); ++i)
        tabToNextRow();
    const std::string renamed = "键盘-" + focusedRowName();
    openMenuHere();
    arrowTo(kUp, "[data-action=\"rename\"]");
    screenshot("keyboard-row-menu-light");
    press({kEnter});
    ASSERT_TRUE(await({{"css", ".el-message-box input"}, {"settled", true}}));
    ASSERT_TRUE(focusedIs(".el-message-box input")) << "the prompt takes the focus";
    press({kControl, "a"});
    typeHere(".el-message-box input", renamed);
    press({kEnter});
    ASSERT_TRUE(awaitPresent("[data-test=\"files-row\"][data-name=\"" + renamed + "\"]"));

    // Its e-commerce variant: the menu, a preset with Space, Generate with Enter, Escape closes.
    ASSERT_TRUE(awaitHidden(".el-message-box"));
    press({kShift, kTab});
    for (int i = 0; i < 5 && focusedRowName() != renamed; ++i)
        tabToNextRow();
    openMenuHere();
    arrowTo(kDown, "[data-action=\"variant\"]");
    press({kEnter});
    ASSERT_TRUE(await({{"css", "[data-test=\"variant-preset\"]"}, {"settled", true}}));
    const int items =
        script("return document.querySelectorAll('[data-test=\"variant-item\"]').length;").get<int>();
    tabTo("[data-test=\"variant-preset\"]");
    press({kSpace});
    ASSERT_TRUE(awaitPresent("[data-test=\"variant-preset\"].variant-preset--chosen:focus"));
    tabTo("[data-test=\"variant-generate\"]");
    press({kEnter});
    ASSERT_TRUE(awaitCount("[data-test=\"variant-item\"]", items + 1));
    press({kEscape});
    ASSERT_TRUE(awaitHidden("[data-test=\"variant-dialog\"]"));

    // A setting: the upload tab, its automatic-copy switch with Space, Save with Enter.
    tabTo("[data-test=\"side-bar\"] a[href=\"#/settings\"]", true);
    press({kEnter});
    ASSERT_TRUE(awaitPresent("[data-test=\"settings-tabs\"]"));
    const bool autoCopy = bridge("settings.Service.GetSettings")["result"]["auto_copy_on_complete"] == true;
    tabTo("#tab-general");
    arrowTo("\xEE\x80\x94", "#tab-upload");  // ArrowRight
    press({kEnter});
    tabTo("[data-test=\"settings-auto-copy\"] input");
    screenshot("keyboard-switch-light");
    press({kSpace});
    tabTo("[data-test=\"settings-pane-upload\"] [data-test=\"settings-save\"]");
    press({kEnter});
    ASSERT_TRUE(await({{"css", "[data-test=\"live-polite\"]"}, {"text", "已保存"}}));
    EXPECT_EQ(bridge("settings.Service.GetSettings")["result"]["auto_copy_on_complete"] == true, !autoCopy);

    // The theme button from the keyboard, and the ring in the dark theme.
    tabTo("[data-test=\"top-bar\"] [data-test=\"theme-button\"]", true);
    press({kEnter});
    ASSERT_TRUE(awaitPresent("html.dark"));
    expectRing("the theme button in the dark theme");
    screenshot("keyboard-theme-button-dark");
    tabTo("[data-test=\"settings-pane-upload\"] [data-test=\"settings-save\"]");
    screenshot("keyboard-save-dark");
}

}  // namespace
