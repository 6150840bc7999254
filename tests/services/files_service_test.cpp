/*
 * Runs the files service against the site simulator: thumbnail jobs, opening addresses in the
 * browser, and folder and file operations. Most job tests queue canned replies for the start path
 * and the status path, call MaterializeThumbs, then count the status requests the simulator saw.
 * Replies queued for one path are used in the order they were added, so the order of the set-up
 * lines is the script of the job. Tests that check several jobs clear the recorded requests in
 * between, since the poll count covers everything since the last clearing.
 */
#include "app/services/files/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/services/service_fixture.h"

namespace files {
namespace {

using Fault = devsite::Server::Fault;
using Seen = devsite::Server::Seen;

constexpr const char* kMaterializePath = "/api?mod=file&act=materialize-thumbs";
constexpr const char* kJobStatusPath = "/api?mod=file&act=materialize-thumbs-status";

// Short waits so that a job that never finishes ends within the test; production waits 180 s.
constexpr ServiceOptions kQuick{.materializeDeadline = std::chrono::milliseconds(300),
                                .materializePoll = std::chrono::milliseconds(5)};

// The service is built with the short waits of kQuick, so a job that does not finish costs about
// 300 ms.
class FilesServiceTest : public servicetest::ServiceTest {
  protected:
    // The base set-up comes first because the service is built on the client it prepares.
    void SetUp() override {
        ServiceTest::SetUp();
        service = std::make_unique<Service>(*client, kQuick);
    }

    // Searches for the full status action, since the start action is a prefix of it and a shorter
    // search would count the start request too.
    size_t statusPolls() {
        return std::ranges::count_if(site->requests(), [](const Seen& s) {
            return s.query.find("act=materialize-thumbs-status") != std::string::npos;
        });
    }

    // Finds a top-level folder by name and gathers its files over all pages. Subfolders are not
    // searched.
    std::vector<site::FileItem> filesIn(const std::string& folderName) {
        int64_t id = 0;
        const std::vector<site::FolderNode> roots = service->FolderTree().value();
        for (const site::FolderNode& n : roots) {
            if (n.Name == folderName) id = n.ID;
        }
        // Zero stands for a name that was not found. This is an EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_NE(id, 0) << folderName;
        std::vector<site::FileItem> out;
        // The end is recognised by an empty page, so a listing costs one request more than it has
        // filled pages.
        for (int64_t page = 1;; ++page) {
            const site::FileListResult r = service->ListFiles(id, "", page).value();
            if (r.Files.empty()) return out;
            out.insert(out.end(), r.Files.begin(), r.Files.end());
        }
    }

    std::unique_ptr<Service> service;
};

TEST_F(FilesServiceTest, MaterializeWaitsForTheSimulatorsJobToFinish) {
    std::vector<std::string> ids;
    for (const site::FileItem& f : filesIn("商品主图")) {
        // Takes files whose thumbnails are still missing, so the second listing below can show
        // that the job made them.
        if (f.ThumbsReady == 0 && ids.size() < 7) ids.push_back(f.FileID);
    }
    ASSERT_EQ(ids.size(), 7u);

    utils::Result<site::MaterializeJobResult> job = service->MaterializeThumbs(ids, false);
    ASSERT_TRUE(job.has_value()) << job.error().message();
    EXPECT_EQ(job->Status, "done");
    EXPECT_EQ(job->Total, 7);
    EXPECT_EQ(job->Success, 7);
    EXPECT_EQ(job->Percent, 100);
    EXPECT_FALSE(job->JobID.empty());
    // Seven files finish as 3, 6 and then 7, so the third status request is the one that reports
    // "done".
    EXPECT_EQ(statusPolls(), 3u);  // three thumbnails per poll
    // Lists the folder again to check the site's own state, not just the counts in the job's
    // reply.
    for (const site::FileItem& f : filesIn("商品主图")) {
        if (std::ranges::find(ids, f.FileID) != ids.end()) {
            EXPECT_EQ(f.ThumbsReady, 1) << f.FileName;
        }
    }
}

// A job with failures still ends as "done" and is a successful call. Done counts both outcomes: 3
// made plus 1 failed gives 4.
TEST_F(FilesServiceTest, MaterializePassesFailedCountsOnAsTheSiteReportsThem) {
    // The detail shots include a damaged scan whose thumbnails can never be made.
    const std::vector<site::FileItem> details = [&] {
        // Copied into a local because the result it is read from is a temporary that ends with
        // this statement.
        const site::FolderNode main = service->FolderTree().value()[0];
        int64_t id = main.Children.at(0).Children.at(0).Children.at(0).ID;  // 商品主图/2024春季/连衣裙/细节图
        return service->ListFiles(id, "", 1).value().Files;
    }();
    std::vector<std::string> ids;
    for (const site::FileItem& f : details)
        ids.push_back(f.FileID);
    ASSERT_EQ(ids.size(), 4u);

    utils::Result<site::MaterializeJobResult> job = service->MaterializeThumbs(ids, true);
    ASSERT_TRUE(job.has_value()) << job.error().message();
    EXPECT_EQ(job->Status, "done");
    EXPECT_EQ(job->Success, 3);
    EXPECT_EQ(job->Failed, 1);
    EXPECT_EQ(job->Done, 4);
}

// Without a job id there is nothing to poll, so the start reply itself is the answer. A missing
// id, an id of spaces and null data are treated alike.
TEST_F(FilesServiceTest, MaterializeReturnsAStartReplyWithoutJobIdAtOnce) {
    for (const std::string& data :
         {std::string(R"({"status":"queued","total":2})"),
          std::string(R"({"job_id":"   ","status":"queued","total":2})"), std::string("null")}) {
        site->clearRequests();
        answerData(kMaterializePath, data);
        utils::Result<site::MaterializeJobResult> job = service->MaterializeThumbs({"f1"}, false);
        ASSERT_TRUE(job.has_value()) << job.error().message();
        // Null data gives a result with default fields, hence the empty status.
        EXPECT_EQ(job->Status, data == "null" ? "" : "queued");
        EXPECT_EQ(statusPolls(), 0u) << data;
    }
    // Nothing to start: the site is never asked.
    site->clearRequests();
    // Blank ids are dropped first. With both gone the list is empty, and the call fails before a
    // request is sent.
    EXPECT_EQ(service->MaterializeThumbs({" ", ""}, true).error().message(), "empty file ids");
    EXPECT_TRUE(site->requests().empty());
}

// The status is trimmed and compared without regard to case to decide the end, but returned
// untouched. The status replies carry no job id, so the one from the start reply is filled in.
TEST_F(FilesServiceTest, MaterializeEndsOnDoneInAnyCaseAndFillsTheJobId) {
    answerData(kMaterializePath, R"({"job_id":"  j7 ","status":"queued"})");
    answerData(kJobStatusPath, R"({"status":"running","percent":50})");
    // The percentage arrives as text here and must still be read as the number 100.
    answerData(kJobStatusPath, R"({"status":"  DONE ","percent":"100","success":2,"message":"完成"})");

    utils::Result<site::MaterializeJobResult> job = service->MaterializeThumbs({"a", "b"}, false);
    ASSERT_TRUE(job.has_value()) << job.error().message();
    EXPECT_EQ(job->JobID, "j7");
    EXPECT_EQ(job->Status, "  DONE ");  // passed on as the site wrote it
    EXPECT_EQ(job->Percent, 100);
    EXPECT_EQ(job->Success, 2);
    EXPECT_EQ(job->Message, "完成");
    EXPECT_EQ(statusPolls(), 2u);
    for (const Seen& s : site->requests()) {
        if (s.query.find("materialize-thumbs-status") != std::string::npos) {
            // The id is sent trimmed, "j7" and not "  j7 ". The recorded query has its parameters
            // in alphabetical order, which differs from the order in the path constants.
            EXPECT_EQ(s.query, "act=materialize-thumbs-status&job_id=j7&mod=file");
        }
    }
}

TEST_F(FilesServiceTest, MaterializeKeepsPollingUntilTheDeadlineUnlessDone) {
    // A failure status is not an end: only "done" is.
    for (const std::string status : {"running", "failed", "done-ish"}) {
        site->clearRequests();
        // The previous round's status reply has most of its count left and would otherwise answer
        // this round's polls.
        site->clearFaults();
        answerData(kMaterializePath, R"({"job_id":"j1","status":"queued"})");
        // The count is far above what fits into the deadline: 300 ms at one poll per 5 ms is at
        // most about 60 requests.
        answerData(kJobStatusPath, R"({"status":")" + status + R"("})", 1000000);
        utils::Result<site::MaterializeJobResult> job = service->MaterializeThumbs({"a"}, false);
        ASSERT_FALSE(job.has_value()) << status;
        EXPECT_EQ(job.error().message(), "materialize timeout");
        // A low bound keeps the check independent of how fast the machine is, while still proving
        // that polling went on after the first reply.
        EXPECT_GE(statusPolls(), 2u) << status;
    }
}

// One failed status request ends the wait, and its message and code become the result of the whole
// call.
TEST_F(FilesServiceTest, MaterializeEndsWithAStatusRequestsFailure) {
    answerData(kMaterializePath, R"({"job_id":"j1","status":"queued"})");
    answerData(kJobStatusPath, R"({"status":"running"})");
    site->injectFault({.path = kJobStatusPath,
                       .count = 1,
                       .status = 200,
                       .kind = Fault::Kind::Status,
                       .body = R"({"success":false,"message":"任务不存在","error_code":404})"});
    // This reply must stay unused. A service that retried after the failure would reach it and
    // report success, and the poll count would be 3.
    answerData(kJobStatusPath, R"({"status":"done"})");

    utils::Result<site::MaterializeJobResult> job = service->MaterializeThumbs({"a"}, false);
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error().message(), "任务不存在");
    EXPECT_EQ(job.error().apiCode(), 404);
    EXPECT_EQ(statusPolls(), 2u);
}

// Targets are trimmed first. A path starting with one slash is joined to the site's address, while
// a full address must have an accepted host: the site domain set by the fixture, its image host or
// the simulator itself.
TEST_F(FilesServiceTest, OpenInBrowserOpensOnlyCheckedAddresses) {
    servicetest::ShellTexts opened("shell:open_url");
    const std::string base = site->baseURL();
    struct Case {
        std::string target;
        std::string opens;  // "" = refused
        std::string error;
    };
    for (const Case& c : {
             Case{"/file/abc", base + "/file/abc", ""},
             Case{"  /file/abc?x=1 ", base + "/file/abc?x=1", ""},
             Case{"https://korvex.test/f/1", "https://korvex.test/f/1", ""},
             Case{"https://img.korvex.test/i/2.png", "https://img.korvex.test/i/2.png", ""},
             Case{base + "/file/z", base + "/file/z", ""},
             Case{"", "", "empty url"},
             Case{" \t ", "", "empty url"},
             Case{"https://evil.example/x", "", "url host not allowed"},
             Case{"https://korvex.test.evil.example/x", "", "url host not allowed"},
             Case{"http://evil.example/x", "", "http url host not allowed"},
             Case{"ftp://korvex.test/x", "", "unsupported url scheme"},
             Case{"javascript:alert(1)", "", "invalid url"},
             Case{"//evil.example/x", "", "invalid url"},
         }) {
        utils::Status s = service->OpenInBrowser(c.target);
        if (c.error.empty()) {
            ASSERT_TRUE(s.has_value()) << c.target << ": " << s.error().message();
            // take() empties the record, so each case is checked for exactly one opened page of
            // its own.
            EXPECT_EQ(opened.take(), std::vector<std::string>{c.opens}) << c.target;
        } else {
            ASSERT_FALSE(s.has_value()) << c.target;
            EXPECT_EQ(s.error().message(), c.error) << c.target;
            EXPECT_TRUE(opened.take().empty()) << c.target;
        }
    }
    // Opening a page is not a sign-in hand-over: the site is not asked for one.
    EXPECT_TRUE(site->requests().empty());
}

// Walks one folder through its life, each step relying on the one before: create, rename, move
// files in, rename a file, find it, delete.
TEST_F(FilesServiceTest, ForwardsTheLibraryOperations) {
    const std::vector<site::FolderNode> tree = service->FolderTree().value();
    ASSERT_EQ(tree.size(), 3u);
    utils::Result<int64_t> folder = service->CreateFolder(" 待整理 ", 0);
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    ASSERT_TRUE(service->RenameFolder(*folder, "已整理").has_value());

    std::vector<std::string> ids;
    for (const site::FileItem& f : filesIn("详情页"))
        ids.push_back(f.FileID);
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(service->BatchMove(ids, *folder).has_value());
    ASSERT_TRUE(service->RenameFile(ids[0], "首页.jpg").has_value());
    utils::Result<site::ShareLinks> links = service->ShareLinks(ids[0]);
    ASSERT_TRUE(links.has_value()) << links.error().message();
    // The share code is built from the current name, so the rename has to show up in the alt text.
    EXPECT_NE(links->HTMLCode.find("alt=\"首页.jpg\""), std::string::npos);

    // Two files were moved in and the search word matches just the renamed one. Page 0 is answered
    // as page 1.
    const site::FileListResult moved = service->ListFiles(*folder, "首页", 0).value();
    ASSERT_EQ(moved.Files.size(), 1u);
    EXPECT_EQ(moved.Page, 1);
    ASSERT_TRUE(service->DeleteFiles(ids).has_value());
    EXPECT_TRUE(service->ListFiles(*folder, "", 1).value().Files.empty());
    // The same ids a second time give the site's "file does not exist" message, which shows that
    // the first call really removed them.
    EXPECT_EQ(service->DeleteFiles(ids).error().message(), "文件不存在");
}

}  // namespace
}  // namespace files
