// Queue runs against the site simulator: bounded parallelism, the events of an upload in order, the
// automatic copy and notices, failures and retries, resuming, start requests racing the end of a run,
// and the downloaded files of remote-URL tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/services/upload/service.h"
#include "app/utils/config/datadir.h"
#include "tests/services/upload_fixture.h"

namespace upload {
namespace {

using devsite::ChunkFault;
using uploadtest::Event;
namespace fs = std::filesystem;

// Runs the upload queue with 64 KiB chunks, so that files of a few hundred KiB already give
// several chunks and progress steps. A test puts rows in the database through the service or
// directly, starts a run, blocks on the event log until the uploads have ended, and then compares
// rows, events and the site's own report. Faults on chunks delay or fail chosen arrivals, which
// holds an upload in a known state without sleeping in the test. The log counts from its last
// clear, so a second wait needs either a clear or a higher number.
constexpr int64_t kChunk = 64 * 1024;

class UploadQueue : public uploadtest::UploadTest {
  protected:
    // The chunk size is set after the base SetUp because the site exists only from then on. File
    // sizes and expected percentages in the tests are derived from the same constant.
    void SetUp() override {
        UploadTest::SetUp();
        site->uploads().setConfig({{"chunk_size", kChunk}});
    }

    // Every chunk of every task waits `ms` at the site, so that uploads overlap in time.
    void slowChunks(int ms, int times = 1000) { chunkFault(-1, times, ChunkFault::Kind::Delay, ms); }

    // Keeps the order of emission across queue and shell events, so a test can check, for example,
    // that the clipboard is written after the upload is reported complete.
    std::vector<std::string> eventNames(const std::string& prefix = "") {
        std::vector<std::string> out;
        for (const Event& e : events.all()) {
            if (e.name.starts_with(prefix)) out.push_back(e.name);
        }
        return out;
    }

    // Returns a copy of the first site task with this name, or nothing if the site has no such
    // task, which is how a test shows that a file was not sent. The loop runs over a data member
    // of the temporary report, which keeps that report alive until the loop ends.
    std::optional<devsite::UploadTaskReport> siteTask(const std::string& filename) {
        for (const devsite::UploadTaskReport& t : report().tasks) {
            if (t.filename == filename) return t;
        }
        return std::nullopt;
    }
};

TEST_F(UploadQueue, ParallelUploadsAreBoundedByTheSiteOrTheSetting) {
    struct Case {
        int64_t setting;
        int64_t site;
        int64_t want;
    };
    int seed = 0;
    // A site limit of 0 leaves the user's setting in force (3 gives 3). A positive site limit
    // replaces the setting in both directions: it lowers 3 to 1 and raises 1 to 2.
    for (const Case& c : {Case{3, 0, 3}, Case{3, 1, 1}, Case{1, 2, 2}}) {
        configure({{"concurrency", c.setting}});
        // The reset clears the uploads of the previous round, so the report below counts five
        // tasks again. It must come before the configuration and the delay, which are set anew for
        // each round.
        site->uploads().reset();
        site->uploads().setConfig({{"chunk_size", kChunk}, {"max_concurrent_files", c.site}});
        slowChunks(150);
        // Without this, the five uploads of the previous round would satisfy waitSettled at once.
        events.clear();
        std::vector<std::string> paths;
        for (int i = 0; i < 5; ++i) {
            // The seed runs on across rounds, so names and contents stay different. A file with
            // contents the site already has would be finished without sending chunks, and there
            // would be nothing to measure.
            ++seed;
            paths.push_back(file("par" + std::to_string(seed) + ".png", 3 * kChunk, seed));
        }
        ASSERT_TRUE(service->EnqueueFiles(paths, 0, "sync").has_value());
        ASSERT_TRUE(events.waitSettled(paths.size()));

        const devsite::UploadReport r = report();
        // Checks for equality, so the limit must be reached and not just respected; five files of
        // three slow chunks give enough overlap. Comparing chunks with a limit on files works
        // because one upload sends its chunks one after another.
        EXPECT_EQ(r.maxParallelChunks, c.want) << "setting " << c.setting << ", site " << c.site;
        EXPECT_EQ(r.tasks.size(), paths.size());
        EXPECT_EQ(events.count("upload:complete"), paths.size());
    }
}

TEST_F(UploadQueue, OneUploadTellsTheUIEveryStepInOrderAndCopiesItsLink) {
    // Three full chunks and 5 bytes make four chunks, the last one tiny, so that rounding near the
    // end shows in the percentages.
    const std::string path = file("shoe.png", 3 * kChunk + 5, 7);
    auto added = service->AddFiles({path}, 0);
    ASSERT_TRUE(added.has_value());
    const int64_t id = (*added)[0].ID;
    ASSERT_EQ(service->StartUpload(0)["count"], 1);
    ASSERT_TRUE(events.waitSettled(1));

    // Six progress events: one at the start, one after each of the four chunks, and the closing
    // one with status "done". Copy and notice follow the completion, and idle comes last.
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{"upload:queue_changed", "upload:started", "upload:progress",
                                        "upload:progress", "upload:progress", "upload:progress",
                                        "upload:progress", "upload:progress", "upload:complete",
                                        "shell:clipboard", "shell:notify", "upload:queue_idle"}));
    const std::vector<Event> progress = events.named("upload:progress");
    std::vector<int64_t> percents;
    // Leaves out the last progress event, which has other keys. Writing i + 1 on the left avoids
    // subtracting from an unsigned size, which would wrap around if the list were empty.
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].data["status"], "uploading");
        EXPECT_EQ(progress[i].data["fileName"], "shoe.png");
        EXPECT_EQ(progress[i].data["id"], id);
        percents.push_back(progress[i].data["progress"].get<int64_t>());
    }
    // Percentages are rounded down: after three chunks 196608 of 196613 bytes are sent, which
    // shows as 99. Only the last 5 bytes bring 100.
    EXPECT_EQ(percents, (std::vector<int64_t>{0, 33, 66, 99, 100}));

    // The ids and links are made by the site, so the row is read first and then used as the
    // expected value for the event payloads below.
    const store::UploadTask done = task(id);
    EXPECT_EQ(done.Status, "done");
    EXPECT_EQ(done.Progress, 100);
    EXPECT_FALSE(done.RemoteID.empty());
    EXPECT_FALSE(done.DirectLink.empty());
    EXPECT_FALSE(done.UploadID.empty());
    EXPECT_EQ(progress.back().data, (utils::json{{"id", id},
                                                 {"status", "done"},
                                                 {"progress", 100},
                                                 {"remote_id", done.RemoteID},
                                                 {"external_link", done.ExternalLink},
                                                 {"direct_link", done.DirectLink}}));
    EXPECT_EQ(events.named("upload:complete")[0].data, (utils::json{{"id", id},
                                                                    {"name", "shoe.png"},
                                                                    {"file_id", done.RemoteID},
                                                                    {"external_link", done.ExternalLink},
                                                                    {"direct_link", done.DirectLink},
                                                                    {"local_path", path},
                                                                    {"source", "manual"}}));
    // Defaults: the direct link, as "name<TAB>link".
    EXPECT_EQ(events.named("shell:clipboard")[0].data, "shoe.png\t" + done.DirectLink);
    EXPECT_EQ(events.named("shell:notify")[0].data,
              (utils::json{{"title", "上传完成"}, {"message", "shoe.png"}}));

    const std::optional<devsite::UploadTaskReport> onSite = siteTask("shoe.png");
    ASSERT_TRUE(onSite.has_value());
    // Compares the bytes the site put together with the local file, so chunks lost or written in
    // the wrong place would show.
    EXPECT_EQ(testsupport::ReadFile(onSite->assembledPath), testsupport::ReadFile(path));
}

TEST_F(UploadQueue, AutomaticCopyAndNoticesFollowTheSettings) {
    struct Case {
        utils::json upload, system;
        const char* clipboard;  // with N for the name and L for the link; nullptr: nothing copied
        bool notice;
    };
    int seed = 100;
    // The last row turns off copying and still expects the notice, and the third does the reverse,
    // so the two settings are shown to be independent.
    for (const Case& c : {
             Case{{{"copy_as_tsv", false}, {"default_link_format", "markdown"}}, {}, "![N](L)", true},
             Case{{{"copy_as_tsv", false}, {"default_link_format", "html"}},
                  {},
                  "<img src=\"L\" alt=\"N\" />",
                  true},
             Case{{{"copy_as_tsv", true}, {"default_link_format", "direct"}},
                  {{"notify_upload_done", false}},
                  "N\tL",
                  false},
             Case{{{"auto_copy_on_complete", false}}, {}, nullptr, true},
         }) {
        // An empty pair of braces in the table makes a null value, not an empty object; configure
        // writes its second argument as it is, so null is turned into an object here.
        configure(c.upload, c.system.is_null() ? utils::json::object() : c.system);
        events.clear();
        const std::string name = "copy" + std::to_string(++seed) + ".png";
        ASSERT_TRUE(service->EnqueueFiles({file(name, 1000, seed)}, 0, "clipboard").has_value());
        ASSERT_TRUE(events.waitSettled(1));
        const std::string link = events.named("upload:complete")[0].data["direct_link"];
        const std::vector<Event> copied = events.named("shell:clipboard");
        if (c.clipboard == nullptr) {
            EXPECT_TRUE(copied.empty()) << name;
        } else {
            std::string want = c.clipboard;
            // The name is filled in first on purpose. In the HTML form the link stands before the
            // name, so a capital N inside a link already inserted would be found instead of the
            // placeholder. The names used here contain no capital L.
            want.replace(want.find('N'), 1, name);
            want.replace(want.find('L'), 1, link);
            ASSERT_EQ(copied.size(), 1u);
            EXPECT_EQ(copied[0].data, want);
        }
        EXPECT_EQ(events.count("shell:notify"), c.notice ? 1u : 0u) << name;
    }
}

// A failed task keeps its site task; the retry resumes it from the chunks already there.
TEST_F(UploadQueue, FailedUploadKeepsItsTaskAndTheRetryResumesIt) {
    const std::string path = file("fail.png", 5 * kChunk, 9);
    // Chunk 2 fails once, so chunks 0 and 1 are already on the site when the upload stops. One
    // failed arrival is enough to end the attempt.
    chunkFault(2, 1);
    auto added = service->EnqueueFiles({path}, 0, "sync");
    ASSERT_TRUE(added.has_value());
    const int64_t id = (*added)[0].ID;
    ASSERT_TRUE(events.waitSettled(1));

    const store::UploadTask failed = task(id);
    EXPECT_EQ(failed.Status, "failed");
    EXPECT_EQ(failed.ErrorMsg, "分片写入失败");
    EXPECT_EQ(failed.Progress, 0);  // the value it had when the attempt began
    // This id links the row to the unfinished upload on the site; losing it would force the retry
    // to begin again.
    ASSERT_FALSE(failed.UploadID.empty());
    EXPECT_EQ(events.named("upload:failed")[0].data,
              (utils::json{{"id", id}, {"error", "分片写入失败"}, {"fileName", "fail.png"}}));
    EXPECT_EQ(events.named("upload:progress").back().data,
              (utils::json{{"id", id}, {"status", "failed"}, {"error", "分片写入失败"}}));
    EXPECT_EQ(events.named("shell:notify")[0].data,
              (utils::json{{"title", "上传失败"}, {"message", "fail.png: 分片写入失败"}}));

    events.clear();
    // No start request follows: retrying a task also gets the queue running.
    ASSERT_TRUE(service->RetryTask(id).has_value());
    ASSERT_TRUE(events.waitSettled(1));
    const store::UploadTask done = task(id);
    EXPECT_EQ(done.Status, "done");
    EXPECT_EQ(done.UploadID, failed.UploadID);
    // The first event of the retry shows 0, the value in the row, although two chunks are already
    // there.
    EXPECT_EQ(events.named("upload:progress")[0].data["progress"], 0);
    const devsite::UploadReport r = report();
    // One site task holding chunks 0 to 4 shows that the retry filled the old task instead of
    // opening a second one.
    ASSERT_EQ(r.tasks.size(), 1u);
    EXPECT_EQ(r.tasks[0].chunksReceived, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(testsupport::ReadFile(r.tasks[0].assembledPath), testsupport::ReadFile(path));
}

TEST_F(UploadQueue, RetryAllFailedRequeuesOnlyFailedTasks) {
    // Each file is 100 bytes and so consists of chunk 0 alone. Two faults on that chunk fail both
    // uploads once and are then used up, so the retries succeed.
    chunkFault(0, 2);
    configure({{"concurrency", 1}});
    site->uploads().setConfig({{"max_concurrent_files", 0}});
    auto added = service->EnqueueFiles({file("f1.png", 100, 1), file("f2.png", 100, 2)}, 0, "sync");
    ASSERT_TRUE(added.has_value());
    ASSERT_TRUE(events.waitSettled(2));
    // This row names the same file as a failed one, so it could be uploaded if it were picked up;
    // its status alone has to keep it out.
    const int64_t waiting = row((env.root() / "files" / "f1.png").string(), "waiting");
    EXPECT_EQ(service->QueueSummary()["failed"], 2);

    events.clear();
    ASSERT_TRUE(service->RetryAllFailed().has_value());
    ASSERT_TRUE(events.waitSettled(2));
    // The summary is compared as a whole, and states without tasks are listed with 0 instead of
    // being left out.
    EXPECT_EQ(service->QueueSummary(),
              (std::map<std::string, int64_t>{
                  {"done", 2}, {"failed", 0}, {"queued", 0}, {"uploading", 0}, {"waiting", 1}}));
    EXPECT_EQ(task(waiting).Status, "waiting");
}

// The site's upload configuration is asked for once by admission and once by the run, however many
// files the run uploads, and the run's uploads follow it (its chunk size).
TEST_F(UploadQueue, ARunAsksForTheUploadConfigurationOnce) {
    site->uploads().setConfig({{"chunk_size", 64 * 1024}, {"max_concurrent_files", 2}});
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(file("c" + std::to_string(i) + ".png", 3 * 64 * 1024 + 5, 30 + i));
    site->clearRequests();
    ASSERT_TRUE(service->EnqueueFiles(paths, 0, "sync").has_value());
    ASSERT_TRUE(events.waitSettled(4));
    const auto asked = [&](const std::string& path) {
        return std::ranges::count_if(site->requests(), [&](const auto& seen) { return seen.path == path; });
    };
    EXPECT_EQ(asked("/api/upload/config"), 2);
    EXPECT_EQ(asked("/api/upload/chunk"), 4 * 4);
    EXPECT_EQ(service->QueueSummary()["done"], 4);
}

// A long history: the figures count every task, and a failure older than the newest 600 rows is
// retried like any other, resuming with its saved upload id.
TEST_F(UploadQueue, SummaryAndRetryAllCoverTheWholeHistory) {
    const std::string path = file("old.png", 5000, 9);
    const int64_t oldFailure = row(path, "failed");
    ASSERT_TRUE(db->UpdateTask(oldFailure, "failed", 40, "", "", "", "网络错误", "up-old"));
    for (int i = 0; i < 600; ++i)
        row("/done/" + std::to_string(i) + ".png", "done");
    EXPECT_EQ(service->QueueSummary(),
              (std::map<std::string, int64_t>{
                  {"done", 600}, {"failed", 1}, {"queued", 0}, {"uploading", 0}, {"waiting", 0}}));

    ASSERT_TRUE(service->RetryAllFailed().has_value());
    ASSERT_TRUE(events.waitSettled(1));
    const store::UploadTask retried = task(oldFailure);
    EXPECT_EQ(retried.Status, "done");
    EXPECT_EQ(service->QueueSummary()["done"], 601);
}

TEST_F(UploadQueue, AnInstantUploadStoresTheLinksWithoutAnUploadID) {
    const std::string bytes = uploadtest::randomBytes(200000, 11);
    testsupport::WriteFile(env.root() / "files" / "one.png", bytes);
    testsupport::WriteFile(env.root() / "files" / "two.png", bytes);
    // The first upload must be finished before the second is queued, because the site has to hold
    // the contents before it can recognise them.
    ASSERT_TRUE(service->EnqueueFiles({(env.root() / "files" / "one.png").string()}, 0, "sync").has_value());
    ASSERT_TRUE(events.waitSettled(1));
    auto second = service->EnqueueFiles({(env.root() / "files" / "two.png").string()}, 0, "sync");
    ASSERT_TRUE(second.has_value());
    // The log was not cleared, so the first upload still counts and the number to wait for is 2.
    ASSERT_TRUE(events.waitSettled(2));

    const store::UploadTask instant = task((*second)[0].ID);
    EXPECT_EQ(instant.Status, "done");
    EXPECT_EQ(instant.Progress, 100);
    EXPECT_FALSE(instant.DirectLink.empty());
    EXPECT_EQ(instant.UploadID, "");
    EXPECT_EQ(report().tasks.size(), 1u);  // no second chunked task on the site
}

TEST_F(UploadQueue, ResumePendingContinuesInterruptedRowsAndLeavesTheWaitingListAlone) {
    // The row is written without an upload id, as if the program had stopped before the site gave
    // one, so resuming must also work with nothing to continue from.
    const int64_t interrupted = row(file("was-uploading.png", 2 * kChunk, 1), "uploading");
    const int64_t queued = row(file("was-queued.png", 100, 2), "queued");
    const int64_t waiting = row(file("waiting.png", 100, 3), "waiting");

    service->ResumePending();
    // Two of the three rows are expected to end. Idle has to follow, so a waiting row wrongly
    // taken up would have been handled by the checks below.
    ASSERT_TRUE(events.waitSettled(2));
    EXPECT_EQ(task(interrupted).Status, "done");
    EXPECT_EQ(task(queued).Status, "done");
    EXPECT_EQ(task(waiting).Status, "waiting");
}

// A start request that arrives while a run is finishing must not be lost: every task started here ends
// without any further request.
TEST_F(UploadQueue, StartRequestsWhileRunsFinishAreNeverLost) {
    constexpr int kRounds = 40;
    std::vector<std::string> paths;
    // Sizes and seeds differ for each file, so no upload is recognised as already present and the
    // site ends up with 80 tasks.
    for (int i = 0; i < 2 * kRounds; ++i)
        paths.push_back(file("race/" + std::to_string(i) + ".png", 64 + i, 1000 + i));
    std::atomic<int> failures{0};
    // One thread takes the even indexes and the other the odd ones, so no path is added twice,
    // while their start requests fall at arbitrary moments of each other's runs.
    const auto hammer = [&](int first) {
        for (int i = first; i < 2 * kRounds; i += 2) {
            if (!service->AddFiles({paths[i]}, 0)) ++failures;
            service->StartUpload(0);
        }
    };
    std::thread a(hammer, 0), b(hammer, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);

    // Waits for all 80 completions first, so that a lost start request fails here with the number
    // of tasks still queued in the message. The wait after it makes sure that the run has gone
    // idle too.
    ASSERT_TRUE(events.waitUntil([&](const std::vector<Event>& seen) {
        return std::ranges::count(seen, std::string("upload:complete"), &Event::name) == 2 * kRounds;
    })) << service->QueueSummary()["queued"]
        << " tasks were left queued";
    ASSERT_TRUE(events.waitSettled(2 * kRounds));
    EXPECT_EQ(service->QueueSummary()["done"], 2 * kRounds);
    EXPECT_EQ(report().tasks.size(), static_cast<size_t>(2 * kRounds));
}

// The window itself: each time a run reports idle (after its last read of the rows, before it ends),
// a row is queued and a start requested. Every one of them must be uploaded.
TEST_F(UploadQueue, AStartRequestedAsARunEndsIsTakenUpByThatRun) {
    constexpr int kRounds = 15;
    std::vector<std::string> paths;
    for (int i = 0; i < kRounds; ++i)
        paths.push_back(file("late/" + std::to_string(i) + ".png", 100 + i, 2000 + i));
    // Starts at 1 because the test queues path 0 itself. It is atomic because the hook runs on
    // whichever thread emits the event.
    std::atomic<int> next{1};
    // Each idle report queues the next file: the one after path 0 adds path 1, and so on up to
    // path 14. The idle report after that draws 15 and returns, which ends the chain.
    events.setHook([&](const std::string& name) {
        if (name != "upload:queue_idle") return;
        const int i = next++;
        if (i >= kRounds) return;
        // Written straight into the table because the hook must not emit events, and adding a file
        // through the service would announce a queue change.
        row(paths[i], "queued");
        service->startQueue();
    });
    row(paths[0], "queued");
    service->startQueue();

    const bool all = events.waitUntil(
        [&](const std::vector<Event>& seen) {
            return std::ranges::count(seen, std::string("upload:complete"), &Event::name) == kRounds;
        },
        std::chrono::seconds(60));
    // The hook refers to local variables of this test, so it is removed before the assertion
    // below, which may return early.
    events.setHook({});
    ASSERT_TRUE(all) << service->QueueSummary()["queued"] << " tasks were left queued";
    ASSERT_TRUE(events.waitSettled(kRounds));
    EXPECT_EQ(service->QueueSummary()["done"], kRounds);
}

// Retrying the task that is uploading would reset a row that is about to be done and send the file
// twice: the request is ignored.
TEST_F(UploadQueue, RetryLeavesAnUploadingTaskAlone) {
    // First the case without a running upload: the row's status alone must make the retry do
    // nothing. The progress of 40 set next would show if the row were reset.
    const int64_t stale = row("/nowhere/stale.png", "uploading");
    ASSERT_TRUE(db->UpdateTask(stale, "uploading", 40, "", "", "", "", "t-1").has_value());
    ASSERT_TRUE(service->RetryTask(stale).has_value());
    EXPECT_EQ(task(stale).Progress, 40);
    EXPECT_EQ(task(stale).Status, "uploading");
    // Removed so that busy.png is the only task in the second half.
    ASSERT_TRUE(db->DeleteTask(stale).has_value());

    slowChunks(100);
    auto added = service->EnqueueFiles({file("busy.png", 6 * kChunk, 5)}, 0, "sync");
    ASSERT_TRUE(added.has_value());
    const int64_t id = (*added)[0].ID;
    // With six equal chunks the progress goes 0, 16, 33, so this wait ends after the second chunk,
    // and four delayed chunks are still to come when the retry is requested.
    ASSERT_TRUE(events.waitUntil([&](const std::vector<Event>& seen) {
        return std::ranges::any_of(seen, [&](const Event& e) {
            return e.name == "upload:progress" && e.data["id"] == id &&
                   e.data["progress"].get<int64_t>() > 30;
        });
    }));
    ASSERT_TRUE(service->RetryTask(id).has_value());
    ASSERT_TRUE(events.waitSettled(1));

    EXPECT_EQ(task(id).Status, "done");
    // A retry that had been accepted would lead to a second completion, or to a second task in the
    // site's report below.
    EXPECT_EQ(events.count("upload:complete"), 1u);
    const devsite::UploadReport r = report();
    ASSERT_EQ(r.tasks.size(), 1u);
    EXPECT_EQ(r.tasks[0].chunksReceived, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

// A removed task is not uploaded once its turn comes, and removing a running one changes no row later.
TEST_F(UploadQueue, RemovedTasksAreNotSent) {
    // With one upload at a time and no limit from the site, the second file has to wait while the
    // first is running.
    configure({{"concurrency", 1}});
    site->uploads().setConfig({{"max_concurrent_files", 0}});
    slowChunks(100);
    auto added =
        service->EnqueueFiles({file("first.png", 4 * kChunk, 1), file("second.png", 100, 2)}, 0, "sync");
    ASSERT_TRUE(added.has_value());
    const int64_t first = (*added)[0].ID, second = (*added)[1].ID;
    // Progress for the first task proves that it is under way, so the removals below hit one
    // running task and one still queued.
    ASSERT_TRUE(events.waitUntil([&](const std::vector<Event>& seen) {
        return std::ranges::any_of(
            seen, [&](const Event& e) { return e.name == "upload:progress" && e.data["id"] == first; });
    }));
    ASSERT_TRUE(service->RemoveTask(second).has_value());
    ASSERT_TRUE(service->RemoveTask(first).has_value());
    // One upload ends, not two: the running one goes on to its end and reports completion although
    // its row is gone.
    ASSERT_TRUE(events.waitSettled(1));

    // The finishing upload still has a result to store, and this must not bring the deleted row
    // back.
    EXPECT_FALSE(db->GetTask(first).has_value());
    EXPECT_EQ(events.named("upload:complete")[0].data["id"], first);
    EXPECT_FALSE(siteTask("second.png").has_value());
    EXPECT_TRUE(service->ListTasks()->empty());
}

// A downloaded file belongs to its task until the upload succeeds; only files in the download folder
// are ever deleted.
TEST_F(UploadQueue, RemoteURLFilesAreDeletedOnlyAfterSuccessAndOnlyFromTheirFolder) {
    const fs::path temp = fs::path(utils::CacheDir()) / "remote_url";
    // No download has run in this test, so the folder has to be made by hand.
    fs::create_directories(temp);
    const std::string ok = (temp / "1_ok.png").string();
    const std::string failing = (temp / "2_bad.png").string();
    const std::string own = file("mine.png", 300, 3);
    testsupport::WriteFile(ok, uploadtest::randomBytes(300, 1));
    testsupport::WriteFile(failing, uploadtest::randomBytes(5 * kChunk, 2));
    // The text of this path begins with the download folder, but its ".." parts lead to the folder
    // above. A comparison of the text alone would take it for a downloaded file; the path has to
    // be resolved first.
    const std::string sneaky = (temp / ".." / "remote_url" / ".." / "sneaky.png").string();
    testsupport::WriteFile(sneaky, uploadtest::randomBytes(300, 4));
    // The other files are 300 bytes and have chunk 0 only, so a fault on chunk 3 can hit just the
    // file of five chunks, whatever the order of the uploads.
    chunkFault(3, 1);

    // All four rows have the same source, so the location of the file and the outcome of the
    // upload are what decides about deletion.
    const int64_t okID = row(ok, "queued", "remote_url");
    const int64_t badID = row(failing, "queued", "remote_url");
    row(own, "queued", "remote_url");
    row(sneaky, "queued", "remote_url");
    service->startQueue();
    ASSERT_TRUE(events.waitSettled(4));

    EXPECT_EQ(task(okID).Status, "done");
    EXPECT_FALSE(fs::exists(ok));
    EXPECT_EQ(task(badID).Status, "failed");
    // Still needed: the retry below reads the file again, and only its success removes it.
    EXPECT_TRUE(fs::exists(failing));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(sneaky));

    events.clear();
    ASSERT_TRUE(service->RetryTask(badID).has_value());
    ASSERT_TRUE(events.waitSettled(1));
    EXPECT_EQ(task(badID).Status, "done");
    EXPECT_FALSE(fs::exists(failing));
}

// Shutdown ends the run and its workers promptly; the cut-short upload is resumed by the next start.
TEST_F(UploadQueue, ShutdownStopsTheRunAndTheNextStartResumesTheUpload) {
    slowChunks(100);
    const std::string path = file("long.png", 30 * kChunk, 21);
    auto added = service->EnqueueFiles({path, file("next.png", 100, 22)}, 0, "sync");
    ASSERT_TRUE(added.has_value());
    const int64_t id = (*added)[0].ID;
    ASSERT_TRUE(awaitProgress(id, 10));
    service->Shutdown();

    const store::UploadTask cut = task(id);
    EXPECT_EQ(cut.Status, "uploading");
    EXPECT_FALSE(cut.UploadID.empty());
    EXPECT_LT(cut.Progress, 100);
    EXPECT_EQ(events.count("upload:failed"), 0u);

    restartAndResume();
    ASSERT_TRUE(events.waitSettled(1));
    EXPECT_EQ(task(id).Status, "done");
    EXPECT_EQ(task(id).UploadID, cut.UploadID);
}

}  // namespace
}  // namespace upload
