#include "app/services/clipboard/upload_queue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/services/upload/service.h"
#include "app/utils/imaging/image.h"
#include "platform/headless/input.h"
#include "tests/services/upload_fixture.h"

namespace clipboard {
namespace {

// The clipboard service wired to the real upload queue, its task database and the simulator.
class ClipboardUpload : public uploadtest::UploadTest {
  protected:
    // The base set-up comes first, since it provides the upload service that QueueFor refers to.
    void SetUp() override {
        UploadTest::SetUp();
        platform::headless::ClearClipboard();
        clip = std::make_unique<Service>(QueueFor(*service));
        clip->SetContext(shell.get());
    }
    // Reverse order: the clipboard service goes before the upload service it is wired to.
    void TearDown() override {
        clip.reset();
        UploadTest::TearDown();
    }

    std::unique_ptr<Service> clip;
};

TEST_F(ClipboardUpload, TheClipboardImageIsUploadedAtOnce) {
    const std::filesystem::path png = env.root() / "copied.png";
    testsupport::WriteFile(png, utils::EncodePNG(utils::MakeImage(16, 9, 200, 40, 10)).value());
    ASSERT_TRUE(platform::headless::SetClipboardImage(png.string()).has_value());

    const utils::json result = clip->UploadClipboardImage();
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["count"], 1);
    // The upload goes on after the reply, so the status is read only once it has settled.
    ASSERT_TRUE(events.waitSettled(1));
    const std::vector<store::UploadTask> tasks = service->ListTasks().value();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Source, "clipboard");
    EXPECT_EQ(tasks[0].Status, "done");
    EXPECT_EQ(tasks[0].LocalPath, result["path"]);
}

TEST_F(ClipboardUpload, APastedFolderJoinsTheWaitingListFileByFile) {
    file("shots/a.png", 1200, 1);
    file("shots/b.jpg", 3400, 2);
    platform::headless::SetClipboardFiles({(env.root() / "files" / "shots").string()});

    const utils::json result = clip->PasteToWaitingQueue(-1);
    // The real queue counts the files found in the folder, 2, not the single path pasted.
    EXPECT_EQ(result, (utils::json{{"success", true}, {"message", "已加入待上传队列"}, {"count", 2}}));
    std::vector<store::UploadTask> tasks = service->ListTasks().value();
    ASSERT_EQ(tasks.size(), 2u);
    for (const store::UploadTask& t : tasks) {
        EXPECT_EQ(t.Status, "waiting") << t.FileName;
        EXPECT_EQ(t.Source, "manual") << t.FileName;
    }
    // The queue tells the view first, then the clipboard service, with the same count.
    const auto changed = events.named("upload:queue_changed");
    // Both senders may be heard, so only the last event is compared.
    ASSERT_GE(changed.size(), 2u);
    EXPECT_EQ(changed.back().data, (utils::json{{"waiting", 2}}));
}

// A copied file list naming a path with a NUL (a URI list's "%00" decoded by a careless owner) is
// refused with the reason: the text file before the NUL is never queued.
TEST_F(ClipboardUpload, APastedPathHoldingANulIsRefused) {
    site->uploads().setConfig({{"allowed_extensions", {"png"}}});
    const std::string notes = file("x/notes.txt", 10, 1);
    platform::headless::SetClipboardFiles({notes + std::string(1, '\0') + ".png"});
    EXPECT_EQ(clip->PasteToWaitingQueue(-1),
              (utils::json{{"success", false},
                           {"message", "路径含有控制字符，无法添加：" + notes + "\\x00.png"},
                           {"count", 0}}));
    EXPECT_TRUE(service->ListTasks().value().empty());
}

}  // namespace
}  // namespace clipboard
