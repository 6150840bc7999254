// What a person sees of the upload and import views: screenshots of both in the light and the dark
// theme and in the standard and the compact layout, with the simulator's data in them, written to
// e2e-artifacts/; every text drawn with a real font.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::meanBrightness;
using e2etest::UiEndToEnd;
namespace fs = std::filesystem;

class ViewsLook : public UiEndToEnd {
  protected:
    // Shoots the view in the current theme, then in the other one, and checks both.
    void shootBothThemes(const std::string& root, const std::string& name) {
        ASSERT_TRUE(awaitPresent("[data-test=\"" + root + "\"]"));
        const bool dark = script("return document.documentElement.classList.contains('dark');") == true;
        expectRealGlyphs("[data-test=\"" + root + "\"]");
        auto first = screenshot(name + (dark ? "-dark" : "-light"));
        click("[data-test=\"top-bar\"] [data-test=\"theme-button\"]");
        ASSERT_TRUE(awaitPresent("html.dark", !dark));
        expectRealGlyphs("[data-test=\"" + root + "\"]");
        auto second = screenshot(name + (dark ? "-light" : "-dark"));
        ASSERT_TRUE(first && second);
        const double darkShot = meanBrightness(dark ? *first : *second);
        const double lightShot = meanBrightness(dark ? *second : *first);
        EXPECT_LT(darkShot + 60, lightShot) << name;
    }
};

TEST_F(ViewsLook, UploadAndImportViewsInBothThemesAndLayouts) {
    signIn();
    ASSERT_TRUE(awaitPresent("[data-test=\"upload-view\"]"));
    const fs::path done1 = image("主图-红色.png", 30), done2 = image("detail-blue.png", 200);
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{done1.string(), done2.string()}, 0})["error"], nullptr);
    click("[data-test=\"upload-start\"]");
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", 2));
    const fs::path waiting = image("尺码表.png", 120);
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{waiting.string()}, 0})["error"], nullptr);
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"waiting\"]", 1));
    ASSERT_TRUE(awaitCount("img[data-test=\"task-thumb\"]", 3));
    shootBothThemes("upload-view", "upload-standard");

    openView("/html-import", "html-import-view");
    type("[data-test=\"import-html\"]",
         R"(<img src="https://cdn.shop.test/a/主图-红色.png"><img src="https://cdn.shop.test/a/box.jpg">)");
    click("[data-test=\"import-analyze\"]");
    ASSERT_TRUE(awaitCount("[data-test=\"import-row\"]", 2));
    shootBothThemes("html-import-view", "import-standard");

    click("[data-test=\"layout-button\"]");
    ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
    awaitWindow(390, 700);
    ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false)) << "the switch has settled";
    ASSERT_TRUE(awaitPresent("[data-test=\"bottom-nav\"]"));
    shootBothThemes("html-import-view", "import-compact");
    openView("/upload", "upload-view");
    ASSERT_TRUE(awaitCount("[data-test=\"task\"]", 3));
    shootBothThemes("upload-view", "upload-compact");
}

}  // namespace
