// The import view end to end: a pasted product page analysed, its images paired with local files by
// name, uploaded on their own while another file keeps waiting, and the page rewritten to the new links
// and copied to the X clipboard.

#include <filesystem>
#include <string>

#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::UiEndToEnd;
using webdriver::Json;
namespace fs = std::filesystem;

using ImportView = UiEndToEnd;

std::string row(const std::string& status) {
    return "[data-test=\"import-row\"][data-status=\"" + status + "\"]";
}

TEST_F(ImportView, PastedHtmlIsMatchedUploadedAndRewrittenToTheNewLinks) {
    signIn();
    // A file the user left waiting in the upload view: the import must neither start nor move it.
    const fs::path waiting = image("left-waiting.png", 40);
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{waiting.string()}, 0})["error"], nullptr);
    const fs::path one = image("shoe-1.png", 60), two = image("shoe-2.png", 160);

    openView("/html-import", "html-import-view");
    expectRealGlyphs("[data-test=\"html-import-view\"]");
    const std::string page = R"(<p><img src="https://cdn.shop.test/img/shoe-1.png"></p>)"
                             R"(<p><img src="//cdn.shop.test/img/shoe-2.png" alt="side"></p>)";
    type("[data-test=\"import-html\"]", page);
    click("[data-test=\"import-analyze\"]");
    ASSERT_TRUE(awaitCount(row("pending"), 2));
    EXPECT_TRUE(awaitText(".el-message--success .el-message__content", "共解析到 2 个图片链接"));
    // A pasted address is never loaded by the page: the rows show file-type icons until a file is local.
    EXPECT_EQ(
        script("return Array.from(document.images).filter((i) => i.src.includes('cdn.shop.test')).length;"),
        0);

    ASSERT_EQ(bridge("shell.SetDialogResult", {"files", {one.string(), two.string()}})["error"], nullptr);
    click("[data-test=\"import-match-files\"]");
    ASSERT_TRUE(awaitCount(row("matched"), 2));
    EXPECT_TRUE(awaitCount("img[data-test=\"import-row-thumb\"][src^=\"data:image/jpeg;base64,\"]", 2));

    click("[data-test=\"import-upload-matched\"]");
    ASSERT_TRUE(awaitCount(row("ok"), 2));
    EXPECT_TRUE(awaitText(".el-message--success .el-message__content", "完成：成功 2，失败 0"));
    ASSERT_TRUE(awaitPresent("[data-test=\"import-analyze\"]:not(.is-disabled)")) << "the import has ended";

    const Json tasks = bridge("upload.Service.ListTasks")["result"];
    ASSERT_EQ(tasks.size(), 3u);
    for (const Json& t : tasks) {
        if (t["file_name"] == "left-waiting.png") {
            EXPECT_EQ(t["status"], "waiting");
            EXPECT_EQ(t["parent_id"], 0);
        } else {
            EXPECT_EQ(t["status"], "done");
            EXPECT_EQ(t["source"], "html_import");
        }
    }

    click("[data-test=\"import-replace\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"import-result\"]"));
    const Json result = script("return document.querySelector('[data-test=\"import-result-html\"]').value;");
    ASSERT_TRUE(result.is_string());
    const std::string replaced = result.get<std::string>();
    EXPECT_EQ(replaced.find("cdn.shop.test"), std::string::npos) << replaced;
    EXPECT_NE(replaced.find("alt=\"side\""), std::string::npos) << replaced;
    for (const Json& t : tasks) {
        if (t["status"] != "done") continue;
        EXPECT_NE(replaced.find(t["external_link"].get<std::string>()), std::string::npos) << t["file_name"];
    }

    click("[data-test=\"import-copy-html\"]");
    EXPECT_TRUE(awaitText(".el-message--success .el-message__content", "已复制"));
    EXPECT_EQ(clipboardText(), replaced);
}

}  // namespace
