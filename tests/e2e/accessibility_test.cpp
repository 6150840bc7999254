// Every view, dialog and menu of the real window checked with axe-core against WCAG 2.1 A and AA and
// its best practices (landmarks, headings): no violation of impact serious or critical may remain. Four looks
// cover each pair of theme, layout and language: light Chinese and dark English in the standard layout, light
// English and dark Chinese in the compact one. The minor and moderate findings are left in
// e2e-artifacts/axe/.

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::UiEndToEnd;
using webdriver::Json;
namespace fs = std::filesystem;

struct Look {
    const char* name;
    bool dark;
    bool english;
    bool compact;
};
void PrintTo(const Look& look, std::ostream* out) {
    *out << look.name;
}

class Accessibility : public UiEndToEnd, public ::testing::WithParamInterface<Look> {
  protected:
    std::string state(const std::string& what) const { return std::string(GetParam().name) + "-" + what; }

    // Opens a dialog or menu with `open`, checks the page with it (and leaves a screenshot of it), and
    // closes it with `close`.
    void checkOpened(const std::string& what, const std::string& open, const std::string& shown,
                     const std::string& close) {
        click(open);
        ASSERT_TRUE(await({{"css", shown}, {"settled", true}})) << what;
        axeCheck(state(what));
        screenshot(state(what));
        click(close);
        ASSERT_TRUE(awaitHidden(shown)) << what << " stays open";
    }

    void lookAsAsked() {
        const Look look = GetParam();
        if (look.dark) {
            click("[data-test=\"theme-button\"]");
            ASSERT_TRUE(awaitPresent("html.dark"));
        }
        click("[data-test=\"language-trigger\"]");
        ASSERT_TRUE(await({{"css", "[data-test=\"language-en\"]"}, {"settled", true}}));
        axeCheck(state("login-language-menu"));
        screenshot(state("login-language-menu"));
        click(look.english ? "[data-test=\"language-en\"]" : "[data-test=\"language-zh-CN\"]");
        ASSERT_TRUE(awaitPresent(look.english ? "html[lang=\"en\"]" : "html[lang=\"zh-CN\"]"));
    }
};

TEST_P(Accessibility, EveryViewDialogAndMenuMeetsWcagAA) {
    const Look look = GetParam();
    leaveSplash();
    lookAsAsked();
    axeCheck(state("login-password"));
    click("#tab-email");
    ASSERT_TRUE(awaitPresent("[data-test=\"email-form\"]"));
    axeCheck(state("login-email"));
    click("#tab-password");
    signInWithPassword();
    awaitWindow(1200, 700);
    if (look.compact) {
        click("[data-test=\"layout-button\"]");
        ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
        awaitWindow(390, 700);
        ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false));
    }

    // The upload view with a finished and a waiting task.
    ASSERT_TRUE(awaitPresent("[data-test=\"upload-view\"]"));
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{image("主图.png", 40).string()}, 0})["error"], nullptr);
    ASSERT_TRUE(awaitPresent("[data-test=\"upload-start\"]:not(.is-disabled)"));
    click("[data-test=\"upload-start\"]");
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", 1));
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{image("detail.png", 160).string()}, 0})["error"], nullptr);
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"waiting\"]", 1));
    axeCheck(state("upload"));
    checkOpened("upload-remote-url", "[data-test=\"upload-remote-url\"]", "[data-test=\"remote-url-dialog\"]",
                "[data-test=\"remote-url-close\"]");

    openView("/html-import", "html-import-view");
    type("[data-test=\"import-html\"]",
         R"(<img src="https://cdn.shop.test/a/主图.png"><img src="https://cdn.shop.test/b.jpg">)");
    type("[data-test=\"import-analyze\"]", "\xEE\x80\x87");  // Enter on the button
    ASSERT_TRUE(awaitCount("[data-test=\"import-row\"]", 2));
    axeCheck(state("import"));

    openView("/files", "files-view");
    ASSERT_TRUE(awaitCount("[data-test=\"files-row\"]", 3));
    axeCheck(state("files"));
    const std::string more =
        "[data-test=\"files-row-more\"][data-file-id=\"" +
        script(
            "return "
            "document.querySelector('[data-test=\"files-row\"][data-name=\"logo.png\"]').dataset.fileId;")
            .get<std::string>() +
        "\"]";
    click(more);
    ASSERT_TRUE(await({{"css", "[data-test=\"files-context-menu\"]"}, {"settled", true}}));
    axeCheck(state("files-row-menu"));
    click("[data-test=\"files-context-menu\"] [data-action=\"links\"]");
    ASSERT_TRUE(await({{"css", "[data-test=\"files-links-output\"]"}, {"settled", true}}));
    axeCheck(state("files-links-dialog"));
    click("[data-test=\"files-links-close\"]");
    ASSERT_TRUE(awaitHidden("[data-test=\"files-links-dialog\"]"));
    click(more);
    click("[data-test=\"files-context-menu\"] [data-action=\"rename\"]");
    ASSERT_TRUE(await({{"css", ".el-message-box"}, {"settled", true}}));
    axeCheck(state("files-rename-prompt"));
    click(".el-message-box__btns .el-button:not(.el-button--primary)");
    ASSERT_TRUE(awaitHidden(".el-message-box"));
    checkOpened("files-new-folder", "[data-test=\"files-new-folder\"]",
                "[data-test=\"files-new-folder-name\"]", "[data-test=\"files-new-folder-cancel\"]");

    openView("/ecommerce", "ecommerce-view");
    axeCheck(state("ecommerce"));
    openView("/stats", "stats-view");
    ASSERT_TRUE(awaitPresent("[data-test=\"stats-traffic\"]"));
    axeCheck(state("stats"));
    openView("/settings", "settings-view");
    for (const char* pane : {"general", "upload", "clipboard", "hotkey", "proxy"}) {
        click(std::string("[data-test=\"settings-tab-") + pane + "\"]");
        ASSERT_TRUE(
            await({{"css", std::string("[data-test=\"settings-pane-") + pane + "\"]"}, {"settled", true}}));
        axeCheck(state(std::string("settings-") + pane));
    }
    openView("/about", "about-view");
    axeCheck(state("about"));
    const std::string language = "[data-test=\"top-bar\"] [data-test=\"language-trigger\"]";
    checkOpened("language-menu", language, "[data-test=\"top-bar\"] [data-test=\"language-en\"]", language);

    click("[data-test=\"logout\"]");
    ASSERT_TRUE(await({{"css", ".el-message-box"}, {"settled", true}}));
    axeCheck(state("logout-confirm"));
    click(".el-message-box__btns .el-button:not(.el-button--danger)");
    ASSERT_TRUE(awaitHidden(".el-message-box"));
}

INSTANTIATE_TEST_SUITE_P(Looks, Accessibility,
                         ::testing::Values(Look{"standard-light-zh", false, false, false},
                                           Look{"standard-dark-en", true, true, false},
                                           Look{"compact-light-en", false, true, true},
                                           Look{"compact-dark-zh", true, false, true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
