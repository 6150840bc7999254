// The window with the keyboard alone, through WebDriver's key actions: signing in, adding files through
// the picker, choosing the target folder, starting and copying the links in the upload view, then a
// file's row menu, a rename and an e-commerce variant in the files view, the variant's row menu, and a
// setting; the arrow keys in the tables; every dialog and message box taking the focus, keeping Tab
// inside and giving the focus back to what opened it. The focus is looked at after every step: something
// has it, and its ring is drawn.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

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
constexpr const char* kPageDown = "\xEE\x80\x8F";
constexpr const char* kEnd = "\xEE\x80\x90";
constexpr const char* kHome = "\xEE\x80\x91";
constexpr const char* kLeft = "\xEE\x80\x92";
constexpr const char* kRight = "\xEE\x80\x94";
constexpr const char* kUp = "\xEE\x80\x93";
constexpr const char* kDown = "\xEE\x80\x95";
constexpr const char* kF10 = "\xEE\x80\xBA";

// The rows of the files view's table and the upload view's.
constexpr const char* kFileRow = "[data-test=\"files-table\"] tbody > tr";
constexpr const char* kTaskRow = ".task-table tbody > tr";

// What has the focus, whether the browser shows it as keyboard focus, and whether a ring is drawn on it
// (an outline or a box shadow on the element, its field's wrapper, its check box's or switch's box, or
// a table row's cells).
constexpr const char* kFocusRing = R"(
const el = document.activeElement;
if (!el || el === document.body) return { focused: false };
const drawn = (n) => {
    if (!n) return false;
    const s = getComputedStyle(n);
    return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
};
const box = el.closest('.el-checkbox, .el-switch')?.querySelector('.el-checkbox__inner, .el-switch__core');
const cell = el.tagName === 'TR' ? el.cells[0] : null;
return {
    focused: true,
    visible: el.matches(':focus-visible'),
    ringed: drawn(el) || drawn(el.closest('.el-input__wrapper, .el-select__wrapper')) || drawn(box) || drawn(cell),
    what: el.outerHTML.slice(0, 160),
};
)";

// Answers true once the focus is inside the dialog or message box holding the first shown match of
// arguments[0], or, for what is in none, on an element matching it; false after arguments[1] ms.
constexpr const char* kAwaitFocus = R"(
const done = arguments[arguments.length - 1];
const until = performance.now() + arguments[1];
(function frame(css) {
    const shown = Array.from(document.querySelectorAll(css)).find((el) => el.getClientRects().length > 0);
    const overlay = shown ? shown.closest('.el-overlay') : null;
    const active = document.activeElement;
    if (overlay ? overlay.contains(active) : active !== null && active.matches(css)) return done(true);
    if (performance.now() > until) return done(false);
    requestAnimationFrame(() => frame(css));
})(arguments[0]);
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

    // Moves down the files table from its first row to the row named `name`.
    void arrowToRow(const std::string& name) {
        press({kHome});
        for (int i = 0; i < 10 && focusedRowName() != name; ++i)
            press({kDown});
        ASSERT_EQ(focusedRowName(), name);
        expectRing("the row of " + name);
    }

    // Waits until the focus is inside the dialog or message box of the element matching `css`, or on an
    // element matching it outside any (answers true), or after kAwaitMs without it.
    bool awaitFocusIn(const std::string& css) {
        return driver_->ExecuteAsyncScript(kAwaitFocus, Json::array({css, e2etest::kAwaitMs}))
                   .value_or(Json()) == true;
    }

    // The dialog opened by `open` from the focused element, which matches `opener`: it takes the focus,
    // Tab and Shift+Tab go round inside it, Escape closes it and the focus is back on `opener`.
    void checkDialog(const std::string& what, const std::function<void()>& open, const std::string& dialog,
                     const std::string& opener) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(focusedIs(opener)) << "the opener has the focus";
        open();
        ASSERT_TRUE(await({{"css", dialog}, {"settled", true}}));
        ASSERT_TRUE(awaitFocusIn(dialog)) << "the dialog takes the focus";
        expectRing(what + " opened");
        for (int i = 0; i < 8; ++i) {
            press({kTab});
            ASSERT_TRUE(awaitFocusIn(dialog)) << "Tab left the dialog after " << i + 1 << " presses";
        }
        for (int i = 0; i < 8; ++i) {
            press({kShift, kTab});
            ASSERT_TRUE(awaitFocusIn(dialog)) << "Shift+Tab left the dialog after " << i + 1 << " presses";
        }
        screenshot("keyboard-dialog-" + what);
        press({kEscape});
        ASSERT_TRUE(awaitHidden(dialog)) << "Escape closes it";
        ASSERT_TRUE(awaitFocusIn(opener)) << "the focus is back on what opened it";
        expectRing(what + " closed");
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
                   "const name = row ? row.querySelector('[data-test=\"files-row\"], [data-test=\"task\"]') "
                   ": null;"
                   "return name ? name.dataset.name : '';")
            .get<std::string>();
    }

    // Signs in, adds `count` pictures and uploads them with the mouse, which these tests take as given.
    void signInAndUpload(int count) {
        signIn();
        ASSERT_TRUE(awaitPresent("[data-test=\"upload-view\"]"));
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i)
            files.push_back(
                image("row-" + std::to_string(i) + ".png", static_cast<uint8_t>(30 + 40 * i)).string());
        ASSERT_EQ(bridge("upload.Service.AddFiles", {files, 0})["error"], nullptr);
        ASSERT_TRUE(awaitPresent("[data-test=\"upload-start\"]:not(.is-disabled)"));
        click("[data-test=\"upload-start\"]");
        ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", count));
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

    // To the files view through the side bar, into the file list (one Tab stop, its first row), and the
    // row menu with Shift+F10.
    tabTo("[data-test=\"side-bar\"] a[href=\"#/files\"]", true);
    press({kEnter});
    ASSERT_TRUE(awaitCount("[data-test=\"files-row\"]", 3));
    tabTo(kFileRow);
    openMenuHere();
    press({kEscape});
    ASSERT_TRUE(awaitPresent("[data-test=\"files-context-menu\"]", false));
    EXPECT_TRUE(focusedIs(kFileRow)) << "the focus is back where the menu opened";

    // Rename the first image: Down to its row, the menu's entry, the prompt's field, Enter.
    for (int i = 0; i < 5 && !focusedRowName().ends_with(".png"); ++i)
        press({kDown});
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

    // Its e-commerce variant: back on its row, the menu, a preset with Space, Generate with Enter,
    // Escape closes.
    ASSERT_TRUE(awaitHidden(".el-message-box"));
    ASSERT_TRUE(awaitFocusIn(kFileRow)) << "the prompt gives the focus back to the table";
    arrowToRow(renamed);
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

    // The variant in the e-commerce view's table: its row, and the row's menu with Shift+F10.
    tabTo("[data-test=\"side-bar\"] a[href=\"#/ecommerce\"]", true);
    press({kEnter});
    const std::string variantRow = "[data-test=\"ecommerce-table\"] tbody > tr";
    ASSERT_TRUE(awaitPresent(variantRow + " [data-test=\"ecommerce-file-link\"]"));
    tabTo(variantRow);
    press({kShift, kF10});
    ASSERT_TRUE(await({{"css", "[data-test=\"ecommerce-context-menu\"]"}, {"settled", true}}));
    ASSERT_TRUE(focusedIs("[data-test=\"ecommerce-context-menu\"] [role=\"menuitem\"]"));
    expectRing("the variant's row menu");
    press({kEscape});
    ASSERT_TRUE(awaitPresent("[data-test=\"ecommerce-context-menu\"]", false));
    EXPECT_TRUE(focusedIs(variantRow)) << "the focus is back on the variant's row";

    // A setting: the upload tab, its automatic-copy switch with Space, Save with Enter.
    tabTo("[data-test=\"side-bar\"] a[href=\"#/settings\"]", true);
    press({kEnter});
    ASSERT_TRUE(awaitPresent("[data-test=\"settings-tabs\"]"));
    const bool autoCopy = bridge("settings.Service.GetSettings")["result"]["auto_copy_on_complete"] == true;
    tabTo("#tab-general");
    arrowTo(kRight, "#tab-upload");
    press({kEnter});
    tabTo("[data-test=\"settings-auto-copy\"] input");
    screenshot("keyboard-switch-light");
    press({kSpace});
    const std::string save = "[data-test=\"settings-pane-upload\"] [data-test=\"settings-save\"]";
    tabTo(save);
    press({kEnter});
    ASSERT_TRUE(await({{"css", "[data-test=\"live-polite\"]"}, {"text", "已保存"}}));
    EXPECT_EQ(bridge("settings.Service.GetSettings")["result"]["auto_copy_on_complete"] == true, !autoCopy);
    EXPECT_TRUE(focusedIs(save)) << "the focus stays on Save while and after it saves";
    expectRing("Save after saving");

    // The theme button from the keyboard, and the ring in the dark theme.
    tabTo("[data-test=\"top-bar\"] [data-test=\"theme-button\"]", true);
    press({kEnter});
    ASSERT_TRUE(awaitPresent("html.dark"));
    expectRing("the theme button in the dark theme");
    screenshot("keyboard-theme-button-dark");
    tabTo("[data-test=\"settings-pane-upload\"] [data-test=\"settings-save\"]");
    screenshot("keyboard-save-dark");
}

// The tables with the arrow keys: one Tab stop each, Home, End, Page Down, Up and Down between the rows,
// Right and Left along a row's controls, Space selecting a file, the menu key on a control; the rings
// looked at in both themes and in the compact layout's table (the address list of the HTML import).
TEST_F(Keyboard, TablesMoveBetweenRowsAndControlsWithTheArrowKeys) {
    signInAndUpload(3);
    const auto rowIndex = [this] {
        return script(
                   "const row = document.activeElement.closest('tr');"
                   "return row ? row.sectionRowIndex : -1;")
            .get<int>();
    };

    // The upload view's tasks.
    tabTo(kTaskRow);
    EXPECT_EQ(rowIndex(), 0) << "Tab enters the table at its first row";
    press({kEnd});
    EXPECT_EQ(rowIndex(), 2);
    press({kUp});
    EXPECT_EQ(rowIndex(), 1);
    press({kHome});
    EXPECT_EQ(rowIndex(), 0);
    press({kPageDown});
    EXPECT_EQ(rowIndex(), 2) << "Page Down stops at the last row";
    expectRing("a task row");
    screenshot("keyboard-task-row-light");
    press({kRight});
    EXPECT_TRUE(focusedIs(std::string(kTaskRow) + " [data-test=\"task-copy\"]"))
        << "Right enters the row's controls";
    expectRing("the task's copy button");
    arrowTo(kRight, std::string(kTaskRow) + " [data-test=\"task-delete\"]");
    press({kUp});
    EXPECT_EQ(rowIndex(), 1);
    EXPECT_TRUE(focusedIs("[data-test=\"task-delete\"]")) << "Up keeps the column";
    press({kLeft});
    press({kLeft});
    EXPECT_TRUE(focusedIs(kTaskRow)) << "Left from the first control goes back to the row";
    EXPECT_EQ(rowIndex(), 1);
    press({kTab});
    EXPECT_FALSE(focusedIs(".task-table tbody *")) << "the table is one Tab stop";
    press({kShift, kTab});
    EXPECT_TRUE(focusedIs(kTaskRow));
    EXPECT_EQ(rowIndex(), 1) << "Shift+Tab comes back to the row last worked in";

    // The files view's: Space selects a file, Right to its more button, whose menu opens with Enter
    // and gives the focus back to it.
    openView("/files", "files-view");
    ASSERT_TRUE(awaitCount("[data-test=\"files-row\"]", 3));
    tabTo(kFileRow);
    press({kDown});
    EXPECT_EQ(rowIndex(), 1);
    press({kSpace});
    ASSERT_TRUE(awaitPresent(std::string(kFileRow) + ":focus .el-checkbox.is-checked"));
    EXPECT_TRUE(focusedIs(kFileRow)) << "Space leaves the focus on the row";
    screenshot("keyboard-file-row-light");
    arrowTo(kRight, std::string(kFileRow) + " [data-test=\"files-row-more\"]");
    press({kEnter});
    ASSERT_TRUE(await({{"css", "[data-test=\"files-context-menu\"]"}, {"settled", true}}));
    press({kEscape});
    ASSERT_TRUE(awaitPresent("[data-test=\"files-context-menu\"]", false));
    EXPECT_TRUE(focusedIs("[data-test=\"files-row-more\"]"));
    press({kLeft});
    EXPECT_TRUE(focusedIs(std::string(kFileRow) + " [data-test=\"files-name-link\"]"));

    // The dark theme's rings, on a row and on a control.
    script(
        "document.querySelector('[data-test=\"top-bar\"] [data-test=\"theme-button\"]').click(); return "
        "true;");
    ASSERT_TRUE(awaitPresent("html.dark"));
    press({kLeft});
    press({kLeft});
    ASSERT_TRUE(focusedIs(kFileRow));
    expectRing("a file row in the dark theme");
    screenshot("keyboard-file-row-dark");
    openView("/upload", "upload-view");
    tabTo(kTaskRow);
    press({kRight});
    expectRing("a task's control in the dark theme");
    screenshot("keyboard-task-control-dark");

    // The compact layout's table: the addresses found in a pasted page.
    click("[data-test=\"layout-button\"]");
    ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
    awaitWindow(390, 700);
    ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false));
    openView("/html-import", "html-import-view");
    type(
        "[data-test=\"import-html\"]",
        R"(<img src="https://cdn.shop.test/a.png"><img src="https://cdn.shop.test/b.jpg"><img src="https://cdn.shop.test/c.gif">)");
    type("[data-test=\"import-analyze\"]", kEnter);
    ASSERT_TRUE(awaitCount("[data-test=\"import-row\"]", 3));
    tabTo(".import-table tbody > tr");
    press({kEnd});
    EXPECT_EQ(rowIndex(), 2);
    expectRing("an address row in the compact layout");
    screenshot("keyboard-import-row-compact-dark");
    script("document.querySelector('[data-test=\"theme-button\"]').click(); return true;");
    ASSERT_TRUE(awaitPresent("html.dark", false));
    const bool checked =
        script("return document.activeElement.querySelector('.el-checkbox.is-checked') !== null;") == true;
    press({kSpace});
    ASSERT_TRUE(awaitPresent(std::string(".import-table tbody > tr:focus .el-checkbox") +
                             (checked ? ":not(.is-checked)" : ".is-checked")))
        << "Space toggles the row's check box";
    expectRing("an address row in the compact layout");
    screenshot("keyboard-import-row-compact-light");
}

// Every dialog and message box opened from the keyboard: it takes the focus, Tab and Shift+Tab stay
// inside, Escape closes it, and the focus is back on the control that opened it, or on the table row
// whose menu did.
TEST_F(Keyboard, DialogsTakeKeepAndGiveBackTheFocus) {
    signInAndUpload(1);
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{image("waiting.png", 200).string()}, 0})["error"], nullptr);
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"waiting\"]", 1));
    const auto enter = [this] { press({kEnter}); };

    tabTo("[data-test=\"upload-remote-url\"]");
    checkDialog("remote-url", enter, ".remote-url-dialog", "[data-test=\"upload-remote-url\"]");
    tabTo("[data-test=\"upload-clear\"]");
    checkDialog("clear-queue", enter, ".el-message-box", "[data-test=\"upload-clear\"]");

    openView("/files", "files-view");
    ASSERT_TRUE(awaitCount("[data-test=\"files-row\"]", 3));
    tabTo(kFileRow);
    arrowToRow("logo.png");
    // An entry of the row's menu, chosen with the arrow keys and Enter.
    const auto fromMenu = [this](const std::string& action) {
        return [this, action] {
            openMenuHere();
            arrowTo(kDown, "[data-test=\"files-context-menu\"] [data-action=\"" + action + "\"]");
            press({kEnter});
        };
    };
    const std::string row = std::string(kFileRow) + ":has([data-name=\"logo.png\"])";
    checkDialog("links", fromMenu("links"), "[data-test=\"files-links-dialog\"]", row);
    checkDialog("move", fromMenu("move"), "[data-test=\"files-move-tree\"]", row);
    checkDialog("rename", fromMenu("rename"), ".el-message-box", row);
    checkDialog("variant", fromMenu("variant"), ".variant-dialog", row);
    checkDialog("delete", fromMenu("delete"), ".el-message-box", row);
    EXPECT_TRUE(awaitCount("[data-test=\"files-row\"]", 3)) << "Escape deleted nothing";

    tabTo("[data-test=\"files-new-folder\"]", true);
    checkDialog("new-folder", enter, "[data-test=\"files-new-folder-name\"]",
                "[data-test=\"files-new-folder\"]");
    tabTo("[data-test=\"logout\"]", true);
    checkDialog("sign-out", enter, ".el-message-box", "[data-test=\"logout\"]");
    EXPECT_TRUE(awaitPresent("[data-test=\"workbench\"]")) << "Escape did not sign out";
}

}  // namespace
