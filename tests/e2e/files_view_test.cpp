// The files view end to end against the simulator's demo library: browsing folders, searching and
// paging; renaming, creating, moving and deleting, each checked in the site's own state afterwards;
// exporting links to the X clipboard; opening an image's variants; and how the view looks.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::meanBrightness;
using e2etest::UiEndToEnd;
using webdriver::Json;

// Answers true once the centre of the first match of arguments[0] is the element itself (nothing stands
// over it), false after arguments[1] ms.
constexpr const char* kAwaitUncovered = R"(
const done = arguments[arguments.length - 1];
const until = performance.now() + arguments[1];
(function frame(css) {
    const el = document.querySelector(css);
    if (el) {
        const box = el.getBoundingClientRect();
        const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        if (top && el.contains(top)) return done(true);
    }
    if (performance.now() > until) return done(false);
    requestAnimationFrame(() => frame(css));
})(arguments[0]);
)";

constexpr int64_t kMainImages = 1;  // 商品主图: 45 files, 20 to a page
constexpr int64_t kDetailPage = 2;  // 详情页: 2 files
constexpr int64_t kBanner = 9;      // Banner: 2 files

class FilesView : public UiEndToEnd {
  protected:
    void openFiles() {
        signIn();
        openView("/files", "files-view");
        ASSERT_TRUE(awaitCount(rows(), 3)) << "the root holds logo.png, 营业执照.pdf and welcome.gif";
    }

    static std::string rows() { return "[data-test=\"files-row\"]"; }
    static std::string row(const std::string& name) {
        return "[data-test=\"files-row\"][data-name=\"" + name + "\"]";
    }
    static std::string folder(int64_t id) {
        return "[data-test=\"files-tree\"] [data-test=\"files-folder\"][data-folder-id=\"" +
               std::to_string(id) + "\"]";
    }
    static std::string menuItem(const std::string& action) {
        return "[data-test=\"files-context-menu\"] [data-action=\"" + action + "\"]";
    }

    void openFolder(int64_t id, int count) {
        click(folder(id));
        ASSERT_TRUE(awaitPresent(folder(id) + ".is-current"));
        ASSERT_TRUE(awaitCount(rows(), count));
    }

    std::string idOf(const std::string& name) {
        return script("return document.querySelector(arguments[0]).dataset.fileId;", Json::array({row(name)}))
            .get<std::string>();
    }

    // Toasts stand over the top of the list until they time out, and a closing dialog's overlay fades
    // out over it: a user waits until the element is no longer covered.
    void closeToasts() {
        script("document.querySelectorAll('.el-message').forEach((m) => m.remove()); return true;");
    }
    void awaitUncovered(const std::string& css) {
        closeToasts();
        const Json free = driver_->ExecuteAsyncScript(kAwaitUncovered, Json::array({css, e2etest::kAwaitMs}))
                              .value_or(Json());
        EXPECT_EQ(free, true) << css << " stays covered";
    }
    // The row's menu through its more button, then one of its entries.
    void rowAction(const std::string& name, const std::string& action) {
        const std::string more = "[data-test=\"files-row-more\"][data-file-id=\"" + idOf(name) + "\"]";
        awaitUncovered(more);
        click(more);
        click(menuItem(action));
        EXPECT_TRUE(awaitPresent("[data-test=\"files-context-menu\"]", false));
    }

    // A right button press on the element: the page's own context menu opens at the pointer.
    void rightClick(const std::string& css) {
        script(R"(const el = document.querySelector(arguments[0]);
const box = el.getBoundingClientRect();
el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2}));
return true;)",
               Json::array({css}));
        ASSERT_TRUE(awaitPresent("[data-test=\"files-context-menu\"]"));
    }

    // Answers an open prompt (rename) with `text`, replacing what it was filled with.
    void answerPrompt(const std::string& text) {
        const std::string input = ".el-message-box__input input";
        ASSERT_TRUE(await({{"css", input}, {"settled", true}}));
        // The prompt comes filled with the current name, all of it selected to be typed over.
        script("const el = document.querySelector(arguments[0]); el.focus(); el.select(); return true;",
               Json::array({input}));
        type(input, text);
        EXPECT_EQ(script("return document.querySelector(arguments[0]).value;", Json::array({input})), text);
        click(".el-message-box__btns .el-button--primary");
        EXPECT_TRUE(awaitPresent(".el-message-box__input", false));
    }

    void confirmBox() {
        click(".el-message-box__btns .el-button--primary");
        EXPECT_TRUE(awaitPresent(".el-overlay.is-message-box", false));
    }

    void check(const std::string& name) {
        const std::string box =
            row(name) + " .el-checkbox, .el-table__row:has(" + row(name) + ") .el-checkbox";
        awaitUncovered(box);
        click(box);
    }

    std::optional<devsite::LibraryFile> siteFile(const std::string& name) {
        for (const devsite::LibraryFile& f : site_.libraryFiles())
            if (f.name == name) return f;
        return std::nullopt;
    }
    std::optional<devsite::LibraryFolder> siteFolder(const std::string& name) {
        for (const devsite::LibraryFolder& f : site_.libraryFolders())
            if (f.name == name) return f;
        return std::nullopt;
    }
};

TEST_F(FilesView, OpensAFolderSearchesAndPages) {
    openFiles();
    expectRealGlyphs("[data-test=\"files-view\"]");
    EXPECT_TRUE(awaitPresent(folder(0) + ".is-current"));
    EXPECT_TRUE(awaitCount("[data-test=\"files-tree\"] [data-test=\"files-folder\"]", 10))
        << "root and 9 folders";

    openFolder(kMainImages, 20);
    EXPECT_TRUE(awaitPresent(row("main-045-pink.jpg"))) << "newest first";
    EXPECT_TRUE(awaitText("[data-test=\"files-pager\"] .el-pagination__total", "共 45 条"));

    click("[data-test=\"files-pager\"] .btn-next");
    ASSERT_TRUE(awaitPresent(row("main-025-pink.jpg")));
    EXPECT_TRUE(awaitCount(rows(), 20));
    EXPECT_TRUE(awaitPresent(row("main-045-pink.jpg"), false));
    click("[data-test=\"files-pager\"] .btn-next");
    ASSERT_TRUE(awaitCount(rows(), 5));
    EXPECT_TRUE(awaitPresent(row("main-001-red.jpg")));

    // The search runs on Enter, from the first page: every fifth file is red.
    type("input[data-test=\"files-search\"]", "RED\xEE\x80\x87");
    ASSERT_TRUE(awaitCount(rows(), 9));
    EXPECT_TRUE(awaitText("[data-test=\"files-pager\"] .el-pagination__total", "共 9 条"));
    const auto searched = std::ranges::count_if(site_.requests(), [](const devsite::Server::Seen& s) {
        return s.query.find("keyword=RED") != std::string::npos &&
               s.query.find("page=1") != std::string::npos;
    });
    EXPECT_EQ(searched, 1);
}

TEST_F(FilesView, RenamesCreatesMovesAndDeletes) {
    openFiles();

    // A file renamed through its row menu.
    rowAction("logo.png", "rename");
    answerPrompt("brand-logo.png");
    ASSERT_TRUE(awaitPresent(row("brand-logo.png")));
    EXPECT_TRUE(siteFile("brand-logo.png").has_value());
    EXPECT_FALSE(siteFile("logo.png").has_value());

    // A folder renamed through the tree's context menu.
    rightClick(folder(kBanner));
    click(menuItem("renameFolder"));
    answerPrompt("首页横幅");
    ASSERT_TRUE(awaitText(folder(kBanner), "首页横幅"));
    ASSERT_TRUE(siteFolder("首页横幅").has_value());
    EXPECT_EQ(siteFolder("首页横幅")->id, kBanner);

    // A new folder inside the one shown.
    openFolder(kDetailPage, 2);
    click("[data-test=\"files-new-folder\"]");
    ASSERT_TRUE(await({{"css", "input[data-test=\"files-new-folder-name\"]"}, {"settled", true}}));
    type("input[data-test=\"files-new-folder-name\"]", "2025 新品");
    click("[data-test=\"files-new-folder-create\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"files-tree\"] [data-test=\"files-folder\"][title=\"2025 新品\"]"));
    const auto created = siteFolder("2025 新品");
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->parentID, kDetailPage);

    // Both files of the folder moved into the new one through the batch bar.
    check("detail-page-01.jpg");
    check("detail-page-02.jpg");
    ASSERT_TRUE(awaitText("[data-test=\"files-batch-count\"]", "已选择 2 项"));
    click("[data-test=\"files-batch-move\"]");
    click("[data-test=\"files-move-tree\"] [data-test=\"files-folder\"][data-folder-id=\"" +
          std::to_string(created->id) + "\"]");
    click("[data-test=\"files-move-confirm\"]");
    ASSERT_TRUE(awaitCount(rows(), 0));
    EXPECT_TRUE(awaitPresent("[data-test=\"files-batch-bar\"]", false));
    EXPECT_EQ(siteFile("detail-page-01.jpg")->folderID, created->id);
    EXPECT_EQ(siteFile("detail-page-02.jpg")->folderID, created->id);

    // One file deleted from its menu, then two at once.
    awaitUncovered(folder(0));
    click(folder(0));
    ASSERT_TRUE(awaitPresent(row("brand-logo.png")));
    rowAction("brand-logo.png", "delete");
    EXPECT_TRUE(awaitPresent(".el-message-box__message"));
    confirmBox();
    ASSERT_TRUE(awaitCount(rows(), 2));
    EXPECT_FALSE(siteFile("brand-logo.png").has_value());
    check("welcome.gif");
    check("营业执照.pdf");
    click("[data-test=\"files-batch-delete\"]");
    EXPECT_TRUE(awaitText(".el-message-box__message", "确定将选中的 2 项移入回收站吗？"));
    confirmBox();
    ASSERT_TRUE(awaitCount(rows(), 0));
    EXPECT_FALSE(siteFile("welcome.gif").has_value());
    EXPECT_FALSE(siteFile("营业执照.pdf").has_value());
    EXPECT_EQ(site_.libraryFiles().size(), 69u);
}

TEST_F(FilesView, ExportsLinksToTheClipboardAndOpensAnImagesVariants) {
    openFiles();
    openFolder(kBanner, 2);
    check("banner-1920x600.jpg");
    check("banner-mobile.png");
    click("[data-test=\"files-batch-links\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"files-links-output\"]"));
    EXPECT_TRUE(awaitText(".files-links .el-dialog__title", "批量外链（2 个文件）"));
    click("[data-test=\"files-links-tabs\"] #tab-export");
    ASSERT_TRUE(awaitPresent("[data-test=\"files-links-choices\"] [data-choice=\"csv\"]"));
    const std::string shown =
        script("return document.querySelector('textarea[data-test=\"files-links-output\"]').value;")
            .get<std::string>();
    ASSERT_NE(shown.find("banner-mobile.png\thttp"), std::string::npos) << shown;
    EXPECT_EQ(std::ranges::count(shown, '\n'), 1) << shown;
    click("[data-test=\"files-links-copy\"]");
    EXPECT_TRUE(awaitText(".el-message--success .el-message__content", "已复制"));
    EXPECT_EQ(clipboardText(), shown);
    click("[data-test=\"files-links-close\"]");
    EXPECT_TRUE(awaitHidden("[data-test=\"files-links-output\"]"));

    click("[data-test=\"files-batch-clear\"]");
    rowAction("banner-mobile.png", "variant");
    EXPECT_TRUE(awaitPresent("[data-test=\"variant-dialog\"]"));
}

TEST_F(FilesView, LooksRightInBothThemesAndLayouts) {
    openFiles();
    // Thumbnails on, and a folder with a page of images.
    rowAction("logo.png", "toggleThumbs");
    EXPECT_EQ(script("return localStorage.getItem('korvex_files_show_thumbs');"), "1");
    openFolder(6, 8);  // 连衣裙
    // The simulator serves no thumbnail images: each one fails to load and its row falls back to the
    // type icon in the thumbnail's box.
    ASSERT_TRUE(awaitCount("[data-test=\"files-thumb-icon\"]", 8));
    EXPECT_TRUE(awaitCount("img[data-test=\"files-thumb\"]", 0));

    const auto shootBoth = [&](const std::string& name) {
        const bool dark = script("return document.documentElement.classList.contains('dark');") == true;
        expectRealGlyphs("[data-test=\"files-view\"]");
        auto first = screenshot(name + (dark ? "-dark" : "-light"));
        click("[data-test=\"top-bar\"] [data-test=\"theme-button\"]");
        ASSERT_TRUE(awaitPresent("html.dark", !dark));
        auto second = screenshot(name + (dark ? "-light" : "-dark"));
        ASSERT_TRUE(first && second);
        EXPECT_LT(meanBrightness(dark ? *first : *second) + 60, meanBrightness(dark ? *second : *first))
            << name;
    };
    shootBoth("files-standard");

    click("[data-test=\"layout-button\"]");
    ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
    awaitWindow(390, 700);
    ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false)) << "the switch has settled";
    ASSERT_TRUE(awaitPresent("[data-test=\"files-folder-select\"]"));
    ASSERT_TRUE(awaitCount("[data-test=\"files-cards\"] [data-test=\"files-row\"]", 8));
    shootBoth("files-compact");
}

}  // namespace
