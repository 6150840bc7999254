// The upload service's admission, waiting list, folder uploads, events, link copying and the answers
// without a task database, against the site simulator over loopback HTTP and a real SQLite file.
#include "app/services/upload/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/site/files.h"
#include "app/utils/config/datadir.h"
#include "app/utils/files/fingerprint.h"
#include "tests/services/upload_fixture.h"

namespace upload {
namespace {

using uploadtest::Event;
namespace fs = std::filesystem;

// Keeps the order of the tasks, so comparing the result with a list checks which files were
// admitted and in what sequence.
std::vector<std::string> names(const std::vector<store::UploadTask>& tasks) {
    std::vector<std::string> out;
    for (const store::UploadTask& t : tasks)
        out.push_back(t.FileName);
    return out;
}

class UploadAdmission : public uploadtest::UploadTest {};

TEST_F(UploadAdmission, RefusesWhenTheQueueIsFullAndDropsWhatDoesNotFit) {
    // The site's 50 is raised to the floor of 100; 95 + 3 + 2 fill it.
    site->uploads().setConfig({{"max_queue_size", 50}});
    // The rows go straight into the task table with paths under /nowhere, so the queue can be
    // filled without creating a hundred files or passing through the admission being tested.
    for (int i = 0; i < 95; ++i)
        row("/nowhere/w" + std::to_string(i), "waiting");
    for (int i = 0; i < 3; ++i)
        row("/nowhere/q" + std::to_string(i), "queued");
    for (int i = 0; i < 2; ++i)
        row("/nowhere/u" + std::to_string(i), "uploading");
    row("/nowhere/done", "done");  // finished rows take no place

    const std::string a = file("a.jpg", 10, 1);
    // With 100 places taken even a single valid file is refused, and the message quotes the raised
    // limit of 100 rather than the configured 50.
    auto full = service->AddFiles({a}, 0);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(), "上传队列已满（最多 100 个），请先上传或清空后再添加");

    // Four places free: the first four of ten, in order, and no word about the rest.
    ASSERT_TRUE(db->DeleteByStatus("waiting").has_value());
    // Clearing the waiting rows leaves 3 queued and 2 uploading; 91 new ones make 96, so 100 - 96
    // = 4 places remain.
    for (int i = 0; i < 91; ++i)
        row("/nowhere/w" + std::to_string(i), "waiting");
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(file("ten/" + std::to_string(i) + ".jpg", 10, 100 + i));
    auto added = service->AddFiles(ten, 0);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    EXPECT_EQ(names(*added), (std::vector<std::string>{"0.jpg", "1.jpg", "2.jpg", "3.jpg"}));
    // 91 rows plus the 4 admitted files. The 5 queued and uploading rows take places in the queue
    // but are not part of this count.
    EXPECT_EQ(service->WaitingCount(), 95);
}

TEST_F(UploadAdmission, SizeAndExtensionRefusalsAreCountedInTheMessage) {
    // One extension has a dot and capitals and the other has neither. big1.jpg is later refused
    // for its size and not its extension, which shows that ".JPG" also matches "jpg".
    site->uploads().setConfig({{"max_file_size", 1000}, {"allowed_extensions", {".JPG", "png"}}});
    const std::string big1 = file("big1.jpg", 1001, 1), big2 = file("big2.png", 5000, 2);
    // ok.JPG is exactly 1000 bytes and is admitted further down, while 1001 bytes is refused, so
    // the size limit is inclusive.
    const std::string gif = file("c.gif", 10, 3), small = file("ok.JPG", 1000, 4);
    // An empty directory whose name ends in an allowed extension; it must not be taken for a
    // picture.
    fs::create_directories(env.root() / "files" / "dir.jpg");

    struct Case {
        std::vector<std::string> paths;
        const char* error;  // nullptr: admitted
    };
    for (const Case& c : {
             // Two oversized files give the count 2. When both kinds of refusal occur, as in the
             // next case, the message mentions the size count alone. Missing files, blank paths
             // and empty directories add to neither count, and one good file among refused ones
             // turns the call into a success that says nothing of the others.
             Case{{big1, big2}, "没有可上传的文件（2 个超过单文件大小限制）"},
             Case{{gif, big1}, "没有可上传的文件（1 个超过单文件大小限制）"},
             Case{{gif}, "没有可上传的文件（1 个扩展名不允许）"},
             Case{{}, "没有可上传的文件"},
             Case{{(env.root() / "files" / "missing.jpg").string(), "  ",
                   (env.root() / "files" / "dir.jpg").string()},
                  "没有可上传的文件"},
             Case{{big1, small, gif}, nullptr},
         }) {
        auto got = service->AddFiles(c.paths, 0);
        if (c.error == nullptr) {
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_EQ(names(*got), std::vector<std::string>{"ok.JPG"});
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message(), c.error);
        }
    }

    // A folder whose only file lies too deep yields no entry at all.
    file("Deep/1/2/3/x.jpg", 10, 5);
    // The chosen folder counts as the first level: Deep, 1 and 2 are the three allowed, and x.jpg
    // sits in the fourth, so nothing is left to admit.
    auto deep = service->AddFiles({(env.root() / "files" / "Deep").string()}, 0);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), "没有可上传的文件");
}

// A path with a NUL (or another control character) is refused with its reason at every way in: the
// page's lists, the imports' matching, and the folder dialog's answer. Nothing is queued.
TEST_F(UploadAdmission, PathsWithControlCharactersAreRefusedAtEveryEntry) {
    site->uploads().setConfig({{"allowed_extensions", {"png"}}});
    const std::string notes = file("x/notes.txt", 10, 1);
    const std::string folder = (env.root() / "files" / "x").string();
    file("x/a.png", 10, 2);
    const std::string hostile = notes + std::string(1, '\0') + ".png";
    const std::string message = "路径含有控制字符，无法添加：" + notes + "\\x00.png";
    const std::string folderMessage = "路径含有控制字符，无法添加：" + folder + "\\x00";
    const auto error = [](const utils::Result<std::vector<store::UploadTask>>& r) {
        return r ? std::string("admitted") : r.error().message();
    };
    EXPECT_EQ(error(service->AddFiles({hostile}, 0)), message);
    EXPECT_EQ(error(service->AddFiles({folder, hostile}, 0)), message) << "one such path refuses the list";
    EXPECT_EQ(error(service->EnqueueFiles({hostile}, 0, "clipboard")), message);
    EXPECT_EQ(service->EnqueueMatchedPaths({hostile}, 0, true),
              (utils::json{{"success", false}, {"message", message}}));
    EXPECT_EQ(service->MatchLocalPathsByBasename({hostile}),
              (utils::json{{"success", false}, {"message", message}}));
    platform::headless::SetDialogResult(*shell, "folder", folder + std::string(1, '\0'));
    EXPECT_EQ(service->AddFolderToQueue(0),
              (utils::json{{"success", false}, {"message", folderMessage}, {"count", 0}}));
    platform::headless::SetDialogResult(*shell, "folder", folder + std::string(1, '\0'));
    EXPECT_EQ(service->PickFolder().error().message(), folderMessage);
    EXPECT_EQ(service->WaitingCount(), 0);
    EXPECT_TRUE(db->ListTasks(0).value().empty());
}

TEST_F(UploadAdmission, StoresRowsWithFingerprintFolderAndRelativePathAndTellsTheUI) {
    // The default parent matters here because the call below passes -1, which stands for "use the
    // configured folder"; the stored row must then carry 7.
    configure({{"default_parent_id", 7}, {"hash_verify_enabled", true}});
    const std::string loose = file("loose.png", 70000, 1);
    file("Trip/a.jpg", 10, 2);
    // Trip, x and y are within three levels and z is the fourth, so this file is dropped and z is
    // the name reported in the event.
    file("Trip/x/y/z/deep.jpg", 10, 3);

    auto added = service->AddFiles({loose, (env.root() / "files" / "Trip").string()}, -1);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    ASSERT_EQ(added->size(), 2u);
    const store::UploadTask& first = (*added)[0];
    EXPECT_EQ(first.LocalPath, loose);
    // A file chosen on its own has no relative path, whereas one found through a folder keeps the
    // path starting at that folder's own name, as in Trip/a.jpg.
    EXPECT_EQ(first.RelativePath, "");
    EXPECT_EQ(first.ParentID, 7);
    EXPECT_EQ(first.Status, "waiting");
    EXPECT_EQ(first.Source, "manual");
    // The expected fingerprint is computed from the same file instead of being written out, so
    // this checks that the row holds that function's result for these arguments.
    EXPECT_EQ(first.FileHash, utils::ComputeInstantHash(loose, 4194304, 65536, 7, 262144)->Hash);
    EXPECT_EQ((*added)[1].RelativePath, "Trip/a.jpg");

    // Both rows are announced by one queue_changed event, and the depth notice follows it. The
    // size check must stay an assertion because the lines below index into the list.
    const std::vector<Event> seen = events.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "upload:queue_changed");
    EXPECT_EQ(seen[0].data, (utils::json{{"waiting", 2}}));
    EXPECT_EQ(seen[1].name, "upload:dir_limit");
    // The count of 2 is the number of files admitted, not the number of folders skipped, which is
    // one.
    EXPECT_EQ(seen[1].data, (utils::json{{"message", "目录最多 3 层，已跳过更深层：z"}, {"count", 2}}));

    // Hash verification off: no fingerprint.
    configure({{"hash_verify_enabled", false}});
    auto plain = service->AddFiles({file("plain.png", 10, 4)}, 0);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ((*plain)[0].FileHash, "");
}

// Only the UI's own sources are taken as given; clipboard and sync tasks start at once.
TEST_F(UploadAdmission, EnqueueFilesKeepsKnownSourcesAndStartsClipboardAndSyncAtOnce) {
    struct Case {
        const char* source;
        const char* stored;
        const char* status;
    };
    // Gives each file its own name and its own content, so no two cases share a file.
    int seed = 0;
    // An unknown source is stored as "manual" and waits, and so is "remote_url", although that
    // value exists on stored rows elsewhere. A caller therefore cannot pick an arbitrary source
    // string.
    for (const Case& c : {Case{"manual", "manual", "waiting"}, Case{"html_import", "html_import", "waiting"},
                          Case{"remote_url", "manual", "waiting"}, Case{"../../etc", "manual", "waiting"},
                          Case{"clipboard", "clipboard", "queued"}, Case{"sync", "sync", "queued"}}) {
        const std::string name = std::string("src") + std::to_string(seed) + ".png";
        auto got = service->EnqueueFiles({file(name, 100, ++seed)}, 0, c.source);
        ASSERT_TRUE(got.has_value()) << c.source;
        EXPECT_EQ((*got)[0].Source, c.stored) << c.source;
        // The status is read from the rows returned by the call, so it still says "queued" even if
        // the upload has already moved on in the meantime.
        EXPECT_EQ((*got)[0].Status, c.status) << c.source;
    }
    // The clipboard and sync tasks upload in the background, so the summary is stable only after
    // both have settled. The other four stay waiting because nothing starts them.
    ASSERT_TRUE(events.waitSettled(2));
    EXPECT_EQ(service->QueueSummary(),
              (std::map<std::string, int64_t>{
                  {"done", 2}, {"failed", 0}, {"queued", 0}, {"uploading", 0}, {"waiting", 4}}));
}

class UploadWaitingList : public uploadtest::UploadTest {
  protected:
    // Searches one level below the parent and returns the first folder with that name. The result
    // is 0 when the folder is absent or the listing failed, and 0 is also what callers pass for
    // the top level, so a result must be checked before it is trusted as a real folder.
    int64_t childID(int64_t parent, const std::string& name) {
        auto folders = site::ListFolders(*client, parent);
        EXPECT_TRUE(folders.has_value());
        for (const site::FolderNode& f : folders.value_or(std::vector<site::FolderNode>{})) {
            if (f.Name == name) return f.ID;
        }
        return 0;
    }
};

TEST_F(UploadWaitingList, FolderUploadRecreatesItsStructureOnTheSite) {
    file("Trip/a.jpg", 3000, 1);
    file("Trip/x/b.jpg", 3000, 2);
    file("Trip/x/c.jpg", 3000, 3);
    const int64_t target = childID(0, "详情页");
    // The trailing space checks that the path from the dialog is trimmed before it is used.
    platform::headless::SetDialogResult(*shell, "folder", (env.root() / "files" / "Trip").string() + " ");

    const utils::json added = service->AddFolderToQueue(target);
    EXPECT_EQ(added, (utils::json{{"success", true}, {"count", 3}, {"message", "已加入队列 3 个文件"}}));
    EXPECT_EQ(service->WaitingCount(), 3);

    // The files have only been waiting until now; this call creates the missing folders under the
    // target and then releases the three tasks for upload.
    const utils::json started = service->StartUpload(target);
    EXPECT_EQ(started, (utils::json{{"success", true}, {"message", "开始上传"}, {"count", 3}}));
    // The simulator's report is complete only once the three uploads have settled, so the checks
    // below must come after this wait.
    ASSERT_TRUE(events.waitSettled(3));

    const int64_t trip = childID(target, "Trip");
    const int64_t x = childID(trip, "x");
    // Without this check a missing folder would show up as 0 and the comparison below would be
    // misleading.
    ASSERT_NE(x, 0);
    std::map<std::string, int64_t> folderOf;
    for (const devsite::UploadTaskReport& t : report().tasks) {
        EXPECT_TRUE(t.merged) << t.filename;
        folderOf[t.filename] = t.folderID;
    }
    // b.jpg and c.jpg must land in the same x, which shows that a folder shared by several files
    // is created once and reused.
    EXPECT_EQ(folderOf, (std::map<std::string, int64_t>{{"a.jpg", trip}, {"b.jpg", x}, {"c.jpg", x}}));
    const std::vector<Event> startedEvents = events.named("upload:started");
    ASSERT_EQ(startedEvents.size(), 1u);
    EXPECT_EQ(startedEvents[0].data, (utils::json{{"count", 3}, {"folder_id", target}}));
}

TEST_F(UploadWaitingList, AFailedFolderChainPromotesNothing) {
    file("Trip/x/b.jpg", 10, 1);
    ASSERT_TRUE(service->AddFiles({(env.root() / "files" / "Trip").string()}, 0).has_value());
    // Makes the folder creation calls answer with status 500, so the chain Trip/x cannot be built.
    site->injectFault({.path = "/api?mod=folder&act=create", .count = 5, .status = 500, .body = "down"});

    const utils::json got = service->StartUpload(0);
    EXPECT_EQ(got["success"], false);
    EXPECT_EQ(got["count"], 0);
    // The message names the whole chain. Only its beginning is compared, since the detail after
    // the bracket comes from the failed request.
    EXPECT_TRUE(got["message"].get<std::string>().starts_with("创建目录失败：Trip/x（")) << got;
    // The row keeps its waiting status and no start is announced, so the user can simply start
    // again.
    EXPECT_EQ(service->WaitingCount(), 1);
    EXPECT_EQ(events.count("upload:started"), 0u);
}

TEST_F(UploadWaitingList, StartClearAndFolderDialogAnswers) {
    configure({{"default_parent_id", 5}});
    EXPECT_EQ(service->StartUpload(-1),
              (utils::json{{"success", false}, {"message", "队列中没有待上传文件"}, {"count", 0}}));

    ASSERT_TRUE(service->AddFiles({file("a.png", 10, 1), file("b.png", 10, 2)}, 9).has_value());
    EXPECT_EQ(db->ListByStatus("waiting")->front().ParentID, 9);
    // A negative folder becomes 0 here, not the configured default of 5, unlike the -1 given to
    // AddFiles.
    ASSERT_TRUE(service->SetWaitingFolder(-3).has_value());
    EXPECT_EQ(db->ListByStatus("waiting")->front().ParentID, 0);
    EXPECT_EQ(service->ClearWaiting(), (utils::json{{"success", true}, {"count", 2}}));
    // Adding the two files already sent an event of this name, so the last one is the one caused
    // by clearing.
    EXPECT_EQ(events.named("upload:queue_changed").back().data, (utils::json{{"waiting", 0}}));
    EXPECT_EQ(service->WaitingCount(), 0);

    // The folder dialog: cancelled, empty folder, and the limits note on success.
    platform::headless::SetDialogResult(*shell, "folder", "");
    // An empty dialog result means the user cancelled. The message is empty and the extra
    // "cancelled" key lets the UI stay silent, while an empty folder gets a real message.
    EXPECT_EQ(service->AddFolderToQueue(0),
              (utils::json{{"success", false}, {"message", ""}, {"count", 0}, {"cancelled", true}}));
    fs::create_directories(env.root() / "empty");
    platform::headless::SetDialogResult(*shell, "folder", (env.root() / "empty").string());
    EXPECT_EQ(service->AddFolderToQueue(0),
              (utils::json{{"success", false}, {"message", "所选文件夹中没有可上传的文件"}, {"count", 0}}));
    file("Shop/a.png", 10, 3);
    // Shop, 1 and 2 are allowed and 3 is skipped, so one file is queued and the note names folder
    // 3. The note appears both inside the message and separately as a warning.
    file("Shop/1/2/3/b.png", 10, 4);
    platform::headless::SetDialogResult(*shell, "folder", (env.root() / "files" / "Shop").string());
    const std::string note = "目录最多 3 层，已跳过更深层：3";
    EXPECT_EQ(service->AddFolderToQueue(0), (utils::json{{"success", true},
                                                         {"count", 1},
                                                         {"message", "已加入队列 1 个文件。" + note},
                                                         {"warning", note}}));

    // Without a shell: no dialog at all.
    Service bare(*client, &*db);
    EXPECT_EQ(bare.AddFolderToQueue(0),
              (utils::json{{"success", false}, {"message", "未就绪"}, {"count", 0}}));
    // The pickers answer with an empty list rather than an error when there is no shell, the same
    // as after a cancelled dialog.
    EXPECT_EQ(bare.PickFiles().value(), std::vector<std::string>{});
    EXPECT_EQ(bare.PickFolder().value(), std::vector<std::string>{});
}

TEST_F(UploadWaitingList, PickersAnswerWithTheChosenPaths) {
    const std::string a = file("Pick/a.png", 10, 1);
    const std::string hidden = file("Pick/.b.png", 10, 2);
    const std::string deep = file("Pick/1/2/3/4/c.png", 10, 3);
    platform::headless::SetDialogResult(*shell, "files", {a, hidden});
    EXPECT_EQ(service->PickFiles().value(), (std::vector<std::string>{a, hidden}));
    // A dialog result set on the shell is used up by one call, so the second call behaves as
    // cancelled.
    EXPECT_EQ(service->PickFiles().value(), std::vector<std::string>{});  // cancelled
    platform::headless::SetDialogResult(*shell, "folder", " " + (env.root() / "files" / "Pick").string());
    // The folder is expanded into files: the hidden .b.png is left out although the file picker
    // passes it through, and c.png is kept in spite of its depth, so the three-level limit is not
    // applied here. The folder 1 sorts before a.png, and the leading space is trimmed.
    EXPECT_EQ(service->PickFolder().value(), (std::vector<std::string>{deep, a}));
}

TEST_F(UploadWaitingList, LimitsAndSummaryForTheUI) {
    // The five statuses are present with zero even when the table is empty, so the UI need not
    // handle missing keys.
    EXPECT_EQ(service->QueueSummary(),
              (std::map<std::string, int64_t>{
                  {"done", 0}, {"failed", 0}, {"queued", 0}, {"uploading", 0}, {"waiting", 0}}));
    // A site limit of 0 is raised to 1, because otherwise no file could ever be uploaded.
    site->uploads().setConfig({{"max_concurrent_files", 0}, {"is_vip", false}, {"vip_level", 0}});
    EXPECT_EQ(service->SiteUploadLimits(),
              (utils::json{{"max_concurrent_files", 1}, {"is_vip", false}, {"vip_level", 0}}));
    site->uploads().setConfig({{"max_concurrent_files", 4}, {"is_vip", true}, {"vip_level", 3}});
    EXPECT_EQ(service->SiteUploadLimits(),
              (utils::json{{"max_concurrent_files", 4}, {"is_vip", true}, {"vip_level", 3}}));
    // When the request fails the answer falls back to one file and no VIP status; the values 4,
    // true and 3 read just before are not reused.
    site->injectFault({.path = "/api/upload/config", .count = 1, .status = 500, .body = ""});
    EXPECT_EQ(service->SiteUploadLimits(),
              (utils::json{{"max_concurrent_files", 1}, {"is_vip", false}, {"vip_level", 0}}));
}

// Every queue operation needs the task database; without one each says so instead of failing oddly.
TEST_F(UploadWaitingList, WithoutADatabaseEveryOperationAnswersClearly) {
    Service none(*client, nullptr);
    // The shell is attached so that the answers below are caused by the absent database and not by
    // an absent window.
    none.SetContext(shell.get());
    const std::string a = file("a.png", 10, 1);
    const utils::json failed = {{"success", false}, {"message", kNoStoreMessage}, {"count", 0}};

    EXPECT_EQ(none.AddFiles({a}, 0).error().message(), kNoStoreMessage);
    EXPECT_EQ(none.EnqueueFiles({a}, 0, "clipboard").error().message(), kNoStoreMessage);
    EXPECT_EQ(none.StartUpload(0), failed);
    EXPECT_EQ(none.ClearWaiting(), failed);
    // A folder is really chosen here; otherwise the call would return the cancelled answer and the
    // database check would go untested.
    platform::headless::SetDialogResult(*shell, "folder", (env.root() / "files").string());
    EXPECT_EQ(none.AddFolderToQueue(0), failed);
    EXPECT_EQ(none.WaitingCount(), 0);
    EXPECT_EQ(none.RetryTask(1).error().message(), kNoStoreMessage);
    EXPECT_EQ(none.RetryAllFailed().error().message(), kNoStoreMessage);
    EXPECT_EQ(none.RemoveTask(1).error().message(), kNoStoreMessage);
    EXPECT_EQ(none.SetWaitingFolder(1).error().message(), kNoStoreMessage);
    EXPECT_EQ(none.ListTasks().error().message(), kNoStoreMessage);
    EXPECT_EQ(none.CopyTaskLink(1).error().message(), kNoStoreMessage);
    // This answer has no count key, unlike the shared failure object used above.
    EXPECT_EQ(none.CopySuccessfulLinks(false),
              (utils::json{{"success", false}, {"message", kNoStoreMessage}}));
    // The map is empty here, not filled with zeros as it is for an empty database.
    EXPECT_TRUE(none.QueueSummary().empty());
    // Resuming and shutting down must both be harmless without a database, and must not announce
    // an idle queue.
    none.ResumePending();
    none.Shutdown();
    EXPECT_EQ(events.count("upload:queue_idle"), 0u);
    EXPECT_EQ(events.count("shell:clipboard"), 0u);
}

class UploadLinks : public uploadtest::UploadTest {
  protected:
    // Puts a finished task in place without uploading anything. The row is inserted first and its
    // links are filled in by a second update; an empty string stands for a link the task does not
    // have.
    int64_t doneRow(const std::string& name, std::string_view source, const std::string& external,
                    const std::string& direct) {
        const int64_t id = row("/x/" + name, "done", source);
        EXPECT_TRUE(db->UpdateTask(id, "done", 100, "f" + name, external, direct, "", "").has_value());
        return id;
    }
    // Reads the copied texts from the recorded clipboard events, oldest first, so a test can check
    // both what was copied and how often.
    std::vector<std::string> clipboard() {
        std::vector<std::string> out;
        for (const Event& e : events.named("shell:clipboard"))
            out.push_back(e.data.get<std::string>());
        return out;
    }
};

TEST_F(UploadLinks, CopyTaskLinkUsesTheDefaultFormat) {
    const int64_t both = doneRow("a.png", "manual", "https://e/a", "https://d/a");
    const int64_t externalOnly = doneRow("b.png", "manual", "https://e/b", "");
    const int64_t none = row("/x/c.png", "failed");
    struct Case {
        const char* format;
        int64_t id;
        const char* want;
    };
    // The direct link is preferred and the external one is used when it is empty. Format names
    // ignore case, as "HTML" shows, and "bbcode" gives the bare link. A task with no link yields
    // an empty string, not an error.
    for (const Case& c :
         {Case{"direct", both, "https://d/a"}, Case{"HTML", both, R"(<img src="https://d/a" alt="a.png" />)"},
          Case{"md", externalOnly, "![b.png](https://e/b)"}, Case{"bbcode", externalOnly, "https://e/b"},
          Case{"direct", none, ""}}) {
        configure({{"default_link_format", c.format}});
        // Earlier iterations also wrote to the clipboard; clearing the events lets the check below
        // expect exactly one write.
        events.clear();
        auto got = service->CopyTaskLink(c.id);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.want) << c.format;
        EXPECT_EQ(clipboard(), std::vector<std::string>{c.want}) << c.format;  // copied even when empty
    }
    // An unknown id is an error, in contrast to the known task without links above, which succeeds
    // with empty text.
    EXPECT_FALSE(service->CopyTaskLink(9999).has_value());
}

TEST_F(UploadLinks, CopySuccessfulLinksTakesFinishedTasksNewestFirst) {
    EXPECT_EQ(service->CopySuccessfulLinks(false),
              (utils::json{{"success", false}, {"message", "没有可复制的直链"}, {"count", 0}}));
    doneRow("a.png", "manual", "https://e/a", "https://d/a");
    doneRow("b.png", "remote_url", "", "https://d/b");
    doneRow("c.png", "manual", "", "");  // no link at all
    row("/x/d.png", "failed", "remote_url");
    doneRow("e.png", "remote_url", "https://e/e", "");

    // With true only tasks from "remote_url" count: e.png then b.png, newest first. d.png has that
    // source but failed, so it is left out.
    EXPECT_EQ(service->CopySuccessfulLinks(true),
              (utils::json{{"success", true}, {"count", 2}, {"text", "https://e/e\nhttps://d/b"}}));
    // a.png gives its external link although it also has a direct one, the reverse of the
    // preference in CopyTaskLink; b.png falls back to its direct link. c.png has neither and is
    // not counted, hence 3.
    EXPECT_EQ(
        service->CopySuccessfulLinks(false),
        (utils::json{{"success", true}, {"count", 3}, {"text", "https://e/e\nhttps://d/b\nhttps://e/a"}}));
    // Two entries for three calls: the first call found no links and left the clipboard alone.
    EXPECT_EQ(clipboard(), (std::vector<std::string>{"https://e/e\nhttps://d/b",
                                                     "https://e/e\nhttps://d/b\nhttps://e/a"}));

    // Ids follow insertion order from 1, so 2 and 5 are b.png and e.png. What remains with a link
    // is a.png, which is manual and does not count for the remote filter. Adding a row earlier in
    // the test would shift these ids.
    ASSERT_TRUE(db->DeleteTask(2).has_value());
    ASSERT_TRUE(db->DeleteTask(5).has_value());
    EXPECT_EQ(service->CopySuccessfulLinks(true),
              (utils::json{{"success", false}, {"message", "没有可复制的直链"}, {"count", 0}}));
}

TEST_F(UploadLinks, ARefusedClipboardWriteIsReportedNotCopied) {
    const int64_t id = doneRow("a.png", "manual", "https://e/a", "https://d/a");
    platform::headless::SetClipboardWriteError(*shell, "clipboard held by another program");
    const std::string refused = "复制到剪贴板失败：clipboard held by another program";

    // The count still says how many links were found, but the text is left out because it never
    // reached the clipboard.
    EXPECT_EQ(service->CopySuccessfulLinks(false),
              (utils::json{{"success", false}, {"message", refused}, {"count", 1}}));
    auto one = service->CopyTaskLink(id);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().message(), refused);
    EXPECT_TRUE(clipboard().empty());

    // Without a window there is nothing to copy to; the text is still answered.
    upload::Service windowless(*client, &*db);
    EXPECT_EQ(windowless.CopySuccessfulLinks(false),
              (utils::json{{"success", true}, {"count", 1}, {"text", "https://e/a"}}));
}

}  // namespace
}  // namespace upload
