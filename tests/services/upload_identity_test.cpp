// The queue uploads the very file that was added, and nothing else: a file replaced, changed or turned
// into a link after it joined the queue is never read for the site, and the task says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/services/upload/service.h"
#include "tests/services/upload_fixture.h"
#include "tests/system.h"

namespace upload {
namespace {

namespace fs = std::filesystem;
using uploadtest::Event;

constexpr int64_t kChunk = 64 * 1024;
const std::string kSecret = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot for anyone else\n";

class UploadIdentity : public uploadtest::UploadTest {
  protected:
    void SetUp() override {
        UploadTest::SetUp();
        site->uploads().setConfig({{"chunk_size", kChunk}});
        secret = env.root() / "home" / ".ssh" / "id_ed25519";
        testsupport::WriteFile(secret, kSecret);
    }

    // Whether any request the site received carried the secret's bytes.
    bool secretReachedTheSite() {
        for (const sitetest::Seen& s : site->requests()) {
            if (s.body.find("not for anyone else") != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> siteFilenames() {
        std::vector<std::string> out;
        for (const devsite::UploadTaskReport& t : report().tasks)
            out.push_back(t.filename);
        return out;
    }

    fs::path secret;
};

void appendTo(const std::string& path, const std::string& bytes) {
    std::ofstream(utils::FsPath(path), std::ios::binary | std::ios::app) << bytes;
}

// The files of a folder others can write to were added to the waiting list; before Start, each was
// replaced in its own way. Only the one left alone reaches the site.
TEST_F(UploadIdentity, AFileReplacedAfterItWasAddedIsNeverSent) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> replace;  // false: this system cannot do it
    };
    const std::vector<Case> cases = {
        {"a link to the user's private key",
         [&](const std::string& p) {
             if (testsys::kWindows) return false;  // links need a privilege there
             fs::remove(utils::FsPath(p));
             fs::create_symlink(secret, utils::FsPath(p));
             return true;
         }},
        {"another file saved over it",
         [&](const std::string& p) {
             testsupport::WriteFile(utils::FsPath(p + ".new"), kSecret);
             fs::rename(utils::FsPath(p + ".new"), utils::FsPath(p));
             return true;
         }},
        {"changed in place",
         [&](const std::string& p) {
             appendTo(p, kSecret);
             return true;
         }},
        {"a pipe in its place",
         [&](const std::string& p) {
             if (testsys::kWindows) return false;  // no FIFOs there
             fs::remove(utils::FsPath(p));
             return testsys::MakeFifo(utils::FsPath(p));
         }},
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < cases.size(); ++i)
        paths.push_back(file("shared/product-" + std::to_string(i) + ".png", 3 * kChunk, i));
    paths.push_back(file("shared/untouched.png", 3 * kChunk, 99));
    auto added = service->AddFiles(paths, 0);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    ASSERT_EQ(added->size(), paths.size());

    std::vector<bool> replaced;
    for (size_t i = 0; i < cases.size(); ++i)
        replaced.push_back(cases[i].replace(paths[i]));
    ASSERT_EQ(service->StartUpload(0)["success"], true);
    ASSERT_TRUE(events.waitSettled(paths.size()));

    std::vector<std::string> sent;  // the files left as they were, in the order they were added
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!replaced[i]) {
            sent.push_back("product-" + std::to_string(i) + ".png");
            continue;
        }
        const store::UploadTask t = task((*added)[i].ID);
        EXPECT_EQ(t.Status, "failed") << cases[i].name;
        EXPECT_EQ(t.ErrorMsg, "文件已被修改或替换，请重新添加") << cases[i].name;
        EXPECT_TRUE(t.UploadID.empty()) << cases[i].name << ": nothing was begun on the site";
    }
    EXPECT_EQ(task(added->back().ID).Status, "done");
    sent.push_back("untouched.png");
    std::vector<std::string> onSite = siteFilenames();
    std::ranges::sort(onSite);
    EXPECT_EQ(onSite, sent);
    EXPECT_FALSE(secretReachedTheSite());
    const std::vector<Event> failed = events.named("upload:failed");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0].data["error"], "文件已被修改或替换，请重新添加");
}

// A task cut short keeps resuming after a restart only while its file is the one admitted: a file
// changed in between is not completed from the old chunks and the new bytes.
TEST_F(UploadIdentity, AnInterruptedUploadDoesNotResumeOnceItsFileChanged) {
    chunkFault(-1, 1000, devsite::ChunkFault::Kind::Delay, 100);
    const std::string path = file("long.png", 30 * kChunk, 21);
    auto added = service->EnqueueFiles({path}, 0, "sync");
    ASSERT_TRUE(added.has_value());
    const int64_t id = (*added)[0].ID;
    ASSERT_TRUE(awaitProgress(id, 10));
    service->Shutdown();
    ASSERT_EQ(task(id).Status, "uploading");
    const size_t chunksBefore = report().tasks.at(0).chunksReceived.size();

    appendTo(path, "more");
    restartAndResume();
    ASSERT_TRUE(events.waitSettled(1));
    EXPECT_EQ(task(id).Status, "failed");
    EXPECT_EQ(task(id).ErrorMsg, "文件已被修改或替换，请重新添加");
    EXPECT_EQ(report().tasks.at(0).chunksReceived.size(), chunksBefore)
        << "no chunk was sent after the change";
    EXPECT_FALSE(report().tasks.at(0).merged);
}

// Rows of a database made before identities were kept are read only from a regular file named
// directly (no link in the path's last part, no pipe); a file added through a link today is its target,
// and uploads while the link leads there.
TEST_F(UploadIdentity, RowsWithoutAnIdentityAndFilesAddedThroughLinks) {
    const int64_t plain = row(file("old-plain.png", 100, 1), "queued");
    std::vector<int64_t> refused;
    int64_t picked = 0;
    if (!testsys::kWindows) {
        const fs::path link = env.root() / "files" / "old-link.png";
        fs::create_symlink(secret, link);
        refused.push_back(row(utils::PathText(link), "queued"));
        const fs::path pipe = env.root() / "files" / "old-pipe.png";
        ASSERT_TRUE(testsys::MakeFifo(pipe));
        refused.push_back(row(utils::PathText(pipe), "queued"));

        const fs::path pickedLink = env.root() / "files" / "picked-link.png";
        fs::create_symlink(utils::FsPath(file("target.png", 100, 2)), pickedLink);
        auto added = service->AddFiles({utils::PathText(pickedLink)}, 0);
        ASSERT_TRUE(added.has_value()) << added.error().message();
        picked = added->at(0).ID;
        ASSERT_EQ(db->PromoteStatus("waiting", "queued").value_or(0), 1);
    }

    service->ResumePending();
    ASSERT_TRUE(events.waitSettled(1 + refused.size() + (picked != 0 ? 1 : 0)));
    EXPECT_EQ(task(plain).Status, "done");
    for (int64_t id : refused) {
        EXPECT_EQ(task(id).Status, "failed") << task(id).LocalPath;
        EXPECT_EQ(task(id).ErrorMsg, "文件已被修改或替换，请重新添加") << task(id).LocalPath;
    }
    if (picked != 0) {
        EXPECT_EQ(task(picked).Status, "done");
    }
    EXPECT_FALSE(secretReachedTheSite());
}

}  // namespace
}  // namespace upload
