// The upload view end to end: files added through the file dialog and pasted from the X clipboard,
// uploaded against the simulator with a chunk fault retried, every link copied to the X clipboard, and
// a remote-address batch downloaded from an image server standing for a host on the internet.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ui_fixture.h"
#include "tests/support/test_network.h"
#include "tests/utils/remote/image_server.h"
#include "tools/devsite/uploads.h"

namespace {

using e2etest::lines;
using e2etest::UiEndToEnd;
using webdriver::Json;
namespace fs = std::filesystem;

class UploadView : public UiEndToEnd {
  protected:
    Json tasks() { return bridge("upload.Service.ListTasks")["result"]; }

    static std::string task(const std::string& status) {
        return "[data-test=\"task\"][data-status=\"" + status + "\"]";
    }
};

TEST_F(UploadView, FilesFromTheDialogAndTheClipboardUploadAndTheirLinksAreCopied) {
    signIn();
    ASSERT_TRUE(awaitPresent("[data-test=\"upload-view\"]"));
    expectRealGlyphs("[data-test=\"upload-view\"]");
    EXPECT_TRUE(awaitPresent("[data-test=\"upload-start\"].is-disabled")) << "nothing is waiting yet";

    const fs::path a = image("shoe-a.png", 10), b = image("shoe-b.png", 120), c = image("shoe-c.png", 230);
    ASSERT_EQ(bridge("shell.SetDialogResult", {"files", {a.string(), b.string()}})["error"], nullptr);
    click("[data-test=\"upload-pick-files\"]");
    ASSERT_TRUE(awaitCount(task("waiting"), 2));
    EXPECT_TRUE(
        awaitText("[data-test=\"upload-waiting-count\"]", "待上传：2 个文件（点击「开始上传」后才会传输）"));
    // Previews are made from the local files.
    EXPECT_TRUE(awaitCount("img[data-test=\"task-thumb\"][src^=\"data:image/jpeg;base64,\"]", 2));

    // Ctrl+V outside any text field takes the files a file manager put on the clipboard.
    copyFiles({c});
    auto zone = find("[data-test=\"upload-dropzone-pick\"]");
    ASSERT_TRUE(zone);
    ASSERT_TRUE(driver_->SendKeys(*zone, e2etest::kCtrlV));
    ASSERT_TRUE(awaitCount(task("waiting"), 3));

    // The first chunk to arrive is refused: that file fails, the others finish.
    devsite::ChunkFault refused;
    refused.times = 1;
    site_.uploads().addChunkFault(refused);
    click("[data-test=\"upload-start\"]");
    ASSERT_TRUE(awaitCount(task("failed"), 1));
    ASSERT_TRUE(awaitCount(task("done"), 2));
    EXPECT_TRUE(awaitPresent("[data-test=\"upload-retry-all\"]"));
    const std::string failedID =
        script("return document.querySelector('" + task("failed") + "').dataset.taskId;").get<std::string>();
    click("[data-test=\"task-actions\"][data-task-id=\"" + failedID + "\"] [data-test=\"task-retry\"]");
    ASSERT_TRUE(awaitCount(task("done"), 3));
    EXPECT_TRUE(awaitPresent("[data-test=\"upload-retry-all\"]", false));
    EXPECT_TRUE(
        awaitText("[data-test=\"upload-waiting-count\"]", "待上传：0 个文件（点击「开始上传」后才会传输）"));

    // Every file reached the site once, whole.
    const devsite::UploadReport report = site_.uploads().report();
    int merged = 0;
    for (const auto& t : report.tasks)
        merged += t.merged ? 1 : 0;
    EXPECT_EQ(merged, 3);

    click("[data-test=\"upload-copy-all\"]");
    EXPECT_TRUE(awaitText(".el-message--success .el-message__content", "已复制 3 条直链"));
    std::vector<std::string> links;
    for (const Json& t : tasks())
        links.push_back(t["external_link"].get<std::string>().empty()
                            ? t["direct_link"].get<std::string>()
                            : t["external_link"].get<std::string>());
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(clipboardText(), links[0] + "\n" + links[1] + "\n" + links[2]);
}

TEST_F(UploadView, AddressesPastedInTheDialogAreDownloadedIntoTheWaitingList) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root, to put the image server in a network namespace";
    testsupport::TestNetwork net;
    if (!net.up()) GTEST_SKIP() << "skipped: `ip netns` / veth pairs are not available here";
    remotetest::ImageServer images(net.nsAddress(), [&net] { return net.enter(); });
    ASSERT_TRUE(images.ok());

    signIn();
    ASSERT_TRUE(awaitPresent("[data-test=\"upload-view\"]"));
    click("[data-test=\"upload-remote-url\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"remote-url-text\"]"));
    type("[data-test=\"remote-url-text\"]",
         lines({images.url("/size/300"), "![detail](" + images.url("/size/500") + ")",
                images.url("/status/404"), "not an address"}));
    EXPECT_TRUE(awaitText("[data-test=\"remote-url-count\"]", "有效链接：3"));
    click("[data-test=\"remote-url-start\"]");
    EXPECT_TRUE(awaitText(".el-message--success .el-message__content",
                          "本机拉取完成：入队 2，失败 1。请点击「开始上传」"));
    ASSERT_TRUE(awaitCount(task("waiting"), 2));
    EXPECT_TRUE(awaitPresent("[data-test=\"remote-url-text\"]", false)) << "the dialog closes when done";
    for (const Json& t : tasks())
        EXPECT_EQ(t["source"], "remote_url");
}

}  // namespace
