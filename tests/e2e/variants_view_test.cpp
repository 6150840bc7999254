// The variants page and dialog on the real window against the site simulator: generating a variant from
// the dialog and watching it become ready through the dialog's reloads, copying its link, disabling and
// deleting variants on the page, and the jump to the source file in the Files view. Screenshots of the
// page in both themes and layouts and of the dialog.

#include <cstdint>
#include <string>

#include "tests/e2e/ui_fixture.h"
#include "tools/devsite/variants.h"

namespace {

using e2etest::Json;
using e2etest::meanBrightness;
using e2etest::UiEndToEnd;

// The demo account is the first the simulator creates.
constexpr int64_t kDemoUserID = 1;

class VariantsView : public UiEndToEnd {
  protected:
    // The id and name of the demo library's image "main-002-…" (folder 1).
    Json sourceImage() {
        Json listed = bridge("files.Service.ListFiles", {1, "main-002", 1});
        EXPECT_EQ(listed["error"], nullptr) << listed.dump();
        const Json files = listed["result"].is_object() ? listed["result"]["files"] : Json();
        EXPECT_TRUE(files.is_array() && !files.empty()) << listed.dump();
        return files.is_array() && !files.empty() ? files[0] : Json::object();
    }

    int64_t generate(const std::string& fileID, const std::string& preset, int64_t width, int64_t height) {
        Json made = bridge("ecommerce.Service.Generate", {fileID, preset, width, height, ""});
        EXPECT_EQ(made["error"], nullptr) << made.dump();
        return made["result"].is_object() ? made["result"].value("id", int64_t{0}) : 0;
    }

    // Chooses an entry of the "more" menu of the page's row or card `scope`.
    void rowMenu(const std::string& scope, const std::string& action) {
        click(scope + " [data-test=\"ecommerce-row-more\"]");
        click("[data-test=\"ecommerce-menu-" + action + "\"]");
    }

    void confirm() {
        click(".el-message-box__btns .el-button--primary");
        ASSERT_TRUE(awaitPresent(".el-message-box", false));
    }

    bool enabledOnSite(int64_t id) { return site_.variants().find(kDemoUserID, id).value().enabled == 1; }

    void shootBothThemes(const std::string& name) {
        const bool dark = script("return document.documentElement.classList.contains('dark');") == true;
        expectRealGlyphs("[data-test=\"ecommerce-view\"]");
        auto first = screenshot(name + (dark ? "-dark" : "-light"));
        click("[data-test=\"top-bar\"] [data-test=\"theme-button\"]");
        ASSERT_TRUE(awaitPresent("html.dark", !dark));
        expectRealGlyphs("[data-test=\"ecommerce-view\"]");
        auto second = screenshot(name + (dark ? "-light" : "-dark"));
        ASSERT_TRUE(first && second);
        EXPECT_LT(meanBrightness(dark ? *first : *second) + 60, meanBrightness(dark ? *second : *first))
            << name;
    }
};

TEST_F(VariantsView, GeneratesFromTheDialogThenDisablesDeletesAndOpensTheSourceFile) {
    signIn();
    const Json image = sourceImage();
    const std::string fileID = image.value("file_id", "");
    const std::string fileName = image.value("file_name_all", "");
    const int64_t folderID = image.value("folder_id", int64_t{0});
    ASSERT_FALSE(fileID.empty());
    const int64_t thumb = generate(fileID, "web_thumb_400", 0, 0);
    site_.variants().failNext(1);
    const int64_t broken = generate(fileID, "", 1200, 0);
    ASSERT_GT(thumb, 0);
    ASSERT_GT(broken, 0);

    openView("/ecommerce", "ecommerce-view");
    ASSERT_TRUE(awaitCount(".ecommerce-row", 2));

    // Regenerating opens the variants dialog of the row's source file.
    rowMenu(".ecommerce-row:nth-child(1)", "regenerate");
    ASSERT_TRUE(awaitPresent("[data-test=\"variant-dialog\"]"));
    EXPECT_TRUE(awaitText("[data-test=\"variant-engine\"]", "当前引擎：libvips"));
    EXPECT_TRUE(awaitText(".variant-dialog .el-dialog__title", "电商规格 — " + fileName));
    // Only the four groups of the tabs show; the domestic ones do not.
    EXPECT_TRUE(awaitCount("[data-test=\"variant-presets-platform\"] [data-test=\"variant-preset\"]", 4));
    EXPECT_TRUE(awaitCount("[data-preset=\"tm_main_800\"]", 0));
    ASSERT_TRUE(awaitCount("[data-test=\"variant-item\"]", 2));

    click("[data-preset=\"amz_main_2000\"]");
    click("[data-test=\"variant-generate\"]");
    ASSERT_TRUE(awaitCount("[data-test=\"variant-item\"]", 3));
    // The new variant starts queued and becomes ready only through the dialog's own reloads.
    ASSERT_TRUE(awaitCount("[data-test=\"variant-item\"][data-status=\"ready\"]", 2));
    ASSERT_TRUE(awaitCount("[data-test=\"variant-item\"][data-status=\"failed\"]", 1));
    const int64_t made = script(R"(
        const ids = Array.from(document.querySelectorAll('[data-test="variant-item"]')).map((e) => Number(e.dataset.id));
        return Math.max(...ids);)")
                             .get<int64_t>();
    ASSERT_NE(made, thumb);
    ASSERT_NE(made, broken);
    EXPECT_EQ(site_.variants().find(kDemoUserID, made).value().status, "ready");
    screenshot("variant-dialog-light");

    const std::string item = "[data-test=\"variant-item\"][data-id=\"" + std::to_string(made) + "\"]";
    click(item + " [data-test=\"variant-item-copy\"]");
    ASSERT_TRUE(awaitText(".el-message--success .el-message__content", "链接已复制"));
    EXPECT_EQ(clipboardText(),
              site_.baseURL() + "/v/" + std::to_string(made) + "/" + fileID + "_2000x2000.jpg");

    click("[data-test=\"variant-cancel\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"variant-dialog\"]", false));
    ASSERT_TRUE(awaitCount(".ecommerce-row", 3));
    // The page loaded when the generation was sent; a refresh shows what the dialog saw since.
    click("[data-test=\"ecommerce-refresh\"]");
    ASSERT_TRUE(awaitText(".ecommerce-row:nth-child(1) [data-test=\"variant-status\"]", "已就绪"));

    // Newest first: the generated variant is the first row. Disabling asks, then the site has it off.
    rowMenu(".ecommerce-row:nth-child(1)", "disable");
    confirm();
    ASSERT_TRUE(awaitText(".ecommerce-row:nth-child(1) [data-test=\"variant-status\"]", "已停用"));
    EXPECT_FALSE(enabledOnSite(made));
    EXPECT_TRUE(enabledOnSite(thumb));

    shootBothThemes("variants-standard");

    click("[data-test=\"layout-button\"]");
    ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
    awaitWindow(390, 700);
    ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false)) << "the switch has settled";
    ASSERT_TRUE(awaitCount("[data-test=\"ecommerce-card\"]", 3));
    shootBothThemes("variants-compact");

    // The card menu enables whatever the status; enabling the disabled one again turns it on at the site.
    const std::string card = "[data-test=\"ecommerce-card\"][data-id=\"" + std::to_string(made) + "\"]";
    rowMenu(card, "enable");
    confirm();
    ASSERT_TRUE(awaitText(card + " [data-test=\"variant-status\"]", "已就绪"));
    EXPECT_TRUE(enabledOnSite(made));

    const std::string failedCard =
        "[data-test=\"ecommerce-card\"][data-id=\"" + std::to_string(broken) + "\"]";
    rowMenu(failedCard, "delete");
    confirm();
    ASSERT_TRUE(awaitCount("[data-test=\"ecommerce-card\"]", 2));
    EXPECT_FALSE(site_.variants().find(kDemoUserID, broken).has_value());

    click(card + " [data-test=\"ecommerce-file-link\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"ecommerce-view\"]", false));
    EXPECT_EQ(script("return location.hash;"), "#/files?folder_id=" + std::to_string(folderID) +
                                                   "&file_id=" + fileID + "&focus_name=" + fileName);
}

}  // namespace
