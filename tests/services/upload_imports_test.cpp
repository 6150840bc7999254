// The upload service's imports: images downloaded from pasted addresses (served by a local image
// server that only the tests' address policy lets through) becoming "remote_url" tasks, and local
// files paired with a pasted HTML page becoming "html_import" tasks, against the site simulator and a
// real task database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/services/upload/service.h"
#include "app/utils/config/datadir.h"
#include "app/utils/files/fingerprint.h"
#include "app/utils/html/extract.h"
#include "tests/services/upload_fixture.h"
#include "tests/utils/remote/image_server.h"

namespace upload {
namespace {

namespace fs = std::filesystem;
using uploadtest::Event;
using utils::json;

// Drives the upload service's import calls and compares four things with what is expected: the
// JSON reply, the recorded events, the rows in the task database and the files on disk. A remote
// batch goes on in the background after its start call has replied, so a test first blocks on the
// event log until "remote_url:complete" and only then reads rows and files. The image server's
// list of requests shows what was really fetched, which is how the refusal cases prove that
// nothing was. Pairing local files with a page needs no download and is checked straight from the
// replies.
std::string lines(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += p + "\n";
    return out;
}

// Puts an image server next to the base fixture and swaps the base's service for one that may
// reach that server. The base TearDown destroys the service before any member goes, so a batch
// still running never outlives the server.
class UploadImports : public uploadtest::UploadTest {
  protected:
    // The base SetUp has to come first: the replacement service is built over the client, database
    // and shell made there. If the image server did not start, the assertion returns before a
    // service is built on its port.
    void SetUp() override {
        UploadTest::SetUp();
        ASSERT_TRUE(images.ok());
        remakeService();
    }

    // A fresh service; the old one first waits for its batch to end.
    void remakeService() {
        // Without this reset, the assignment below would build the new service before destroying
        // the old one, and both would work on the same client and database for a while.
        service.reset();
        // The third argument is what differs from the base fixture's service: an address policy
        // tied to this server's port.
        service = std::make_unique<Service>(*client, &*db, remotetest::onlyServer(images.port()));
        // The shell belongs to one service object, so a new service needs it set again.
        service->SetContext(shell.get());
    }

    // Works on a copy of the log, so it is a snapshot in the order of emission; events that arrive
    // later are missing from it. Wait for the closing event first if the result has to be
    // complete.
    std::vector<json> payloads(const std::string& name) const {
        std::vector<json> out;
        for (const Event& e : events.named(name))
            out.push_back(e.data);
        return out;
    }
    // One address can produce several "remote_url:item" events as it moves on, such as
    // "downloaded" and then "queued_upload", so callers pick the stage they want by status.
    std::vector<json> items(const std::string& status) const {
        std::vector<json> out;
        for (const json& item : payloads("remote_url:item")) {
            if (item["status"] == status) out.push_back(item);
        }
        return out;
    }
    // Blocks until a batch has ended and returns the payload of the first "remote_url:complete" in
    // the log. A test that runs a second batch must clear the log in between, or it gets the first
    // result again. On a timeout the failure is recorded and a null value returned.
    json awaitComplete() {
        EXPECT_TRUE(events.waitUntil([](const std::vector<Event>& all) {
            return std::ranges::any_of(all, [](const Event& e) { return e.name == "remote_url:complete"; });
        }));
        const std::vector<json> done = payloads("remote_url:complete");
        return done.empty() ? json() : done.front();
    }
    // Reverses the store's listing so that index 0 is the task created first, which the order
    // checks rely on. A failed listing is recorded as a test failure and gives an empty vector.
    std::vector<store::UploadTask> tasks() {
        auto listed = db->ListTasks(500);
        EXPECT_TRUE(listed.has_value());
        std::vector<store::UploadTask> out = listed.value_or(std::vector<store::UploadTask>{});
        std::ranges::reverse(out);  // oldest first
        return out;
    }
    static fs::path tempDir() { return fs::path(utils::CacheDir()) / "remote_url"; }

    // Built together with the fixture object, so its port is known when SetUp needs it. GoogleTest
    // makes a new fixture object for each test, so each one starts with its own server.
    remotetest::ImageServer images;
};

// The four rows run in turn against one service, so each call must reflect the site's present
// configuration and not the answer given to the row before.
TEST_F(UploadImports, CapabilityFollowsTheAccountAndTheSiteSwitch) {
    struct Case {
        const char* what;
        json patch;
        const char* siteRefusal;  // served as the configuration reply when set
        bool enabled, vip;
        const char* reason;  // nullptr: no reason key
        const char* message;
    };
    // The two refused accounts each lack exactly one of the two conditions, so both VIP status and
    // the site switch are shown to be necessary. The size limits differ (1234, 0, 99), so a value
    // left over from another row would not match.
    const Case cases[] = {
        {"vip with remote upload",
         {{"is_vip", true}, {"enable_remote_upload", true}, {"max_file_size", 1234}},
         nullptr,
         true,
         true,
         "ok",
         ""},
        {"vip, site switch off",
         {{"is_vip", true}, {"enable_remote_upload", false}, {"max_file_size", 0}},
         nullptr,
         false,
         true,
         "site_disabled",
         "站点未开启远程上传，请联系管理员"},
        {"not vip",
         {{"is_vip", false}, {"enable_remote_upload", true}, {"max_file_size", 99}},
         nullptr,
         false,
         false,
         "not_vip",
         "需要 VIP 才能使用远程转存"},
        {"site error", json::object(),
         R"({"success":false,"message":"账户已冻结","error_code":7,"data":null})", false, false, nullptr,
         "账户已冻结"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        site->uploads().setConfig(c.patch);
        // Two faulted replies are prepared because two calls below have to meet the refusal:
        // RemoteURLCapability, and then StartRemoteURLBatch, which is expected to fail with the
        // same message.
        if (c.siteRefusal != nullptr)
            site->injectFault(
                {.path = "/api/upload/config", .count = 2, .status = 200, .body = c.siteRefusal});

        const json cap = service->RemoteURLCapability();
        EXPECT_EQ(cap["enabled"], c.enabled);
        EXPECT_EQ(cap["is_vip"], c.vip);
        EXPECT_EQ(cap["message"], c.message);
        // The batch limits are the same in every row, even when the site refuses to give its
        // configuration.
        EXPECT_EQ(cap["max_batch"], 500);
        EXPECT_EQ(cap["soft_suggest"], 200);
        EXPECT_EQ(cap["web_max_batch"], 5);
        // With a reason, the reply also echoes the site's switch and size limit. When the
        // configuration could not be read there is nothing to echo, and those keys are absent
        // rather than zero or false.
        if (c.reason != nullptr) {
            EXPECT_EQ(cap["reason"], c.reason);
            EXPECT_EQ(cap["enable_remote_upload"], c.patch["enable_remote_upload"]);
            EXPECT_EQ(cap["max_file_size"], c.patch["max_file_size"]);
        } else {
            EXPECT_FALSE(cap.contains("reason"));
            EXPECT_FALSE(cap.contains("max_file_size"));
        }
        // The enabled row stops here because starting a batch would fetch an image and create a
        // task, and the two checks after the loop expect none.
        if (c.enabled) continue;
        // A refused account downloads nothing.
        const json started = service->StartRemoteURLBatch(images.url("/img.png"), 0, true);
        EXPECT_EQ(started, (json{{"success", false}, {"message", c.message}}));
    }
    // Covers the three refused rows together: their start calls were given a working image
    // address, yet no request reached the server.
    EXPECT_TRUE(images.seen().empty());
    EXPECT_TRUE(tasks().empty());
}

TEST_F(UploadImports, DownloadedImagesBecomeRemoteTasksWhoseFilesGoAfterUpload) {
    // Five lines: four addresses, of which two lead to images, one to text and one to a 404, and
    // one line of plain words. The reply therefore counts total 4 and skipped 1.
    const std::string text = lines({images.url("/img.png"), "hello world", images.url("/photo.php"),
                                    images.url("/text.txt"), images.url("/status/404")});
    const json started = service->StartRemoteURLBatch(text, 0, true);
    EXPECT_EQ(started,
              (json{{"success", true}, {"message", "已开始本机拉取"}, {"total", 4}, {"skipped", 1}}));

    const json complete = awaitComplete();
    EXPECT_EQ(complete["success"], true);
    EXPECT_EQ(complete["ok"], 2);
    EXPECT_EQ(complete["fail"], 2);
    EXPECT_EQ(complete["enqueued"], 2);
    EXPECT_EQ(complete["skipped"], 1);
    EXPECT_EQ(complete["auto_start"], true);
    // Keyed by address because the order in which downloads end is not fixed; comparing the list
    // itself would make the test depend on timing.
    std::map<std::string, std::pair<std::string, std::string>> failures;
    for (const json& f : complete["failures"])
        failures[f["url"]] = {f["code"], f["error"]};
    EXPECT_EQ(failures, (std::map<std::string, std::pair<std::string, std::string>>{
                            {images.url("/text.txt"), {"not_image", "不是支持的图片"}},
                            {images.url("/status/404"), {"network", "HTTP 404"}}}));
    const std::vector<json> progress = payloads("remote_url:progress");
    ASSERT_FALSE(progress.empty());
    // The first progress event comes before any download has ended, so the total is known while
    // all other counters are 0.
    EXPECT_EQ(progress.front(),
              (json{{"phase", "download"}, {"total", 4}, {"done", 0}, {"ok", 0}, {"fail", 0}}));
    // Searches the whole list instead of looking at the last event, so later progress events do
    // not matter. The counters add up: ok 2 + fail 2 = done 4.
    EXPECT_TRUE(std::ranges::any_of(progress, [](const json& p) {
        return p == json{{"phase", "download"}, {"total", 4}, {"done", 4}, {"ok", 2}, {"fail", 2}};
    }));

    // One task per download, named after the temporary file, which lies in the download folder.
    const std::vector<store::UploadTask> created = tasks();
    ASSERT_EQ(created.size(), 2u);
    // Maps each task id to the path announced for it, so that event and database row can be
    // compared task by task, whatever order the downloads ended in.
    std::map<int64_t, std::string> queuedItems;
    for (const json& item : items("queued_upload"))
        queuedItems[item["task_id"]] = item["path"];
    std::set<std::string> derived;
    for (const store::UploadTask& t : created) {
        EXPECT_EQ(t.Source, "remote_url");
        EXPECT_EQ(t.RelativePath, "");
        EXPECT_EQ(fs::path(t.LocalPath).parent_path(), tempDir());
        EXPECT_EQ(fs::path(t.LocalPath).filename(), t.FileName);
        EXPECT_EQ(queuedItems[t.ID], t.LocalPath);
        std::smatch m;
        // The digits before the underscore vary, so they are matched but not compared:
        // "12_img.png" counts as "img.png".
        ASSERT_TRUE(std::regex_match(t.FileName, m, std::regex(R"(\d+_(.+))"))) << t.FileName;
        derived.insert(m[1]);
    }
    // An image served under a name without an image extension gets one appended, hence
    // "photo.php.png"; "img.png" stays as it is.
    EXPECT_EQ(derived, (std::set<std::string>{"img.png", "photo.php.png"}));

    // Started at once; each temporary file is gone after its upload.
    ASSERT_TRUE(events.waitSettled(2));
    for (const Event& e : events.named("upload:complete"))
        EXPECT_EQ(e.data["source"], "remote_url");
    for (const store::UploadTask& t : created) {
        EXPECT_EQ(task(t.ID).Status, "done") << t.FileName;
        EXPECT_FALSE(fs::exists(t.LocalPath)) << t.LocalPath;
    }
}

TEST_F(UploadImports, WithoutStartTheTasksWaitInTheDefaultFolderWithTheirFingerprint) {
    // Set after the service was built, so the service has to pick up the reloaded configuration
    // when the batch runs. The -1 below then resolves to folder 42.
    configure({{"default_parent_id", 42}, {"hash_verify_enabled", true}});
    const json started = service->StartRemoteURLBatch(images.url("/img.png"), -1, false);
    ASSERT_EQ(started["success"], true) << started;
    const json complete = awaitComplete();
    EXPECT_EQ(complete["auto_start"], false);
    EXPECT_EQ(complete["enqueued"], 1);
    // Compares the complete list, so exactly one queue change may be announced for this batch.
    EXPECT_EQ(payloads("upload:queue_changed"), (std::vector<json>{{{"waiting", 1}}}));

    const std::vector<store::UploadTask> created = tasks();
    ASSERT_EQ(created.size(), 1u);
    const store::UploadTask& t = created.front();
    EXPECT_EQ(t.Status, "waiting");
    EXPECT_EQ(t.ParentID, 42);
    ASSERT_TRUE(fs::exists(t.LocalPath));  // kept for the upload the user starts later
    // The expected hash is computed from the file on disk with these arguments, so it equals the
    // row's value only while the service fingerprints the file in an equivalent way.
    auto fp = utils::ComputeInstantHash(t.LocalPath, 4'194'304, 65'536, 7, 262'144);
    ASSERT_TRUE(fp.has_value());
    EXPECT_EQ(t.FileHash, fp->Hash);
    EXPECT_EQ(events.count("upload:progress"), 0u);
}

TEST_F(UploadImports, RefusesBatchesWithoutAddressesOrOverTheLimitBeforeDownloading) {
    std::vector<std::string> many;
    // The differing query makes the 501 addresses distinct, one more than the limit, so dropping
    // repeats cannot bring the list under it.
    for (int i = 0; i < 501; ++i)
        many.push_back(images.url("/img.png?n=" + std::to_string(i)));
    // Holds 551 entries with 50 repeats. The refusal must report 501, which shows that repeats are
    // dropped before the limit is applied.
    std::vector<std::string> manyWithRepeats = many;
    manyWithRepeats.insert(manyWithRepeats.end(), many.begin(), many.begin() + 50);

    struct Case {
        const char* what;
        std::function<json()> start;
        json expected;
    };
    // The calls are wrapped in lambdas so that they run inside the loop, after the table is built.
    // In the first row the text has three lines, but the blank one is not counted as skipped,
    // which leaves 2.
    const Case cases[] = {
        {"words only",
         [&] { return service->StartRemoteURLBatch("just words\n\nmore words", 0, true); },
         {{"success", false}, {"message", "未识别到有效图片 URL"}, {"skipped", 2}}},
        {"501 lines",
         [&] { return service->StartRemoteURLBatch(lines(many), 0, true); },
         {{"success", false}, {"message", "单次最多 500 条，请分批"}, {"count", 501}}},
        {"blank list",
         [&] {
             return service->StartRemoteURLList({" ", "", "\t"}, 0, true);
         },
         {{"success", false}, {"message", "未识别到有效图片 URL"}}},
        {"501 distinct in a longer list",
         [&] { return service->StartRemoteURLList(manyWithRepeats, 0, true); },
         {{"success", false}, {"message", "单次最多 500 条，请分批"}, {"count", 501}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.start(), c.expected) << c.what;
    EXPECT_TRUE(images.seen().empty());
    EXPECT_EQ(events.count("remote_url:progress"), 0u);
}

TEST_F(UploadImports, CancelDeletesWhatWasDownloadedAndCreatesNoTask) {
    // 500 addresses are accepted; one quick image, then downloads that hang until cancelled.
    std::vector<std::string> urls{images.url("/img.png")};
    for (int i = 1; i < 500; ++i)
        urls.push_back(images.url("/slow?n=" + std::to_string(i)));
    // All 500 are accepted, so the limit is inclusive; the refusal test above covers 501.
    const json started = service->StartRemoteURLList(urls, 0, true);
    ASSERT_EQ(started["success"], true) << started;
    EXPECT_EQ(started["total"], 500);
    images.awaitSlowRequests(3);

    // The worker that fetched the image is now on a slow one, so the image is on disk.
    const std::vector<json> downloaded = items("downloaded");
    ASSERT_EQ(downloaded.size(), 1u);
    // The path is taken before the batch is cancelled, because afterwards the test has to look for
    // a file that should no longer exist.
    const std::string path = downloaded.front()["path"];
    EXPECT_TRUE(fs::exists(path));
    // Uses one valid address, so the batch already running is the reason for the refusal, not the
    // input.
    EXPECT_EQ(service->StartRemoteURLList({images.url("/")}, 0, true),
              (json{{"success", false}, {"message", "已有远程转存任务进行中，请先取消或等待完成"}}));

    EXPECT_EQ(service->CancelRemoteURLBatch(), (json{{"success", true}}));
    const json complete = awaitComplete();
    EXPECT_EQ(complete["success"], false);
    EXPECT_EQ(complete["cancelled"], true);
    // The image that did arrive counts neither as ok nor as a failure, since it is thrown away.
    // That is why the failures come to 499 and not 500.
    EXPECT_EQ(complete["ok"], 0);
    EXPECT_EQ(complete["fail"], 499);
    ASSERT_EQ(complete["failures"].size(), 499u);
    for (const json& f : complete["failures"])
        EXPECT_EQ(f["code"], "cancelled") << f;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(tasks().empty());
    EXPECT_TRUE(items("queued_upload").empty());
    // Jobs not started when the batch was cancelled never reach the network.
    const std::vector<std::string> seen = images.seen();
    // Of the 499 slow addresses, the three already hanging are the ones the server saw; the other
    // 496 were reported as cancelled without a request.
    EXPECT_EQ(std::ranges::count(seen, "/slow"), 3);
}

TEST_F(UploadImports, ListDropsBlanksAndRepeatsBeforeDownloading) {
    const std::string png = images.url("/img.png");
    // Five entries: the image address three times, twice with whitespace around it, one empty
    // string and one other address. Trimming before comparing leaves 2, and neither blanks nor
    // repeats are counted as skipped.
    const json started =
        service->StartRemoteURLList({" " + png + " ", png, "", images.url("/"), png + "\t"}, 0, false);
    EXPECT_EQ(started,
              (json{{"success", true}, {"message", "已开始本机拉取"}, {"total", 2}, {"skipped", 0}}));
    EXPECT_EQ(awaitComplete()["enqueued"], 2);
    std::vector<std::string> seen = images.seen();
    // Sorted because the two downloads may reach the server in either order.
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"/", "/img.png"}));
    EXPECT_EQ(tasks().size(), 2u);
}

TEST_F(UploadImports, ParseRemoteURLTextReportsAddressesAndSkippedLines) {
    // Covers a Markdown image, an address in angle brackets and Windows line ends. The blank line
    // is not counted as skipped, only the words are. An address without an image extension is
    // accepted here.
    const json parsed = service->ParseRemoteURLText(
        "![shot](https://a.example.com/x.png)\r\nplain words\r\n\r\n<https://b.example.com/page>");
    EXPECT_EQ(parsed, (json{{"urls", {"https://a.example.com/x.png", "https://b.example.com/page"}},
                            {"count", 2},
                            {"skipped", 1}}));
}

TEST_F(UploadImports, ParseHtmlImportListsAddressesWithTheirFileNames) {
    const std::string html =
        R"html(<div style="background:url('//cdn.example.com/bg/Back.PNG')">)html"
        R"html(<img src="https://shop.example.com/a/Main%20Photo.JPG?x=1" )html"
        R"html(srcset="https://s.example.com/1.jpg 1x, https://s.example.com/2.jpg 2x" )html"
        R"html(data-original="https://s.example.com/lazy.webp">)html"
        R"html(<img src="/relative.jpg"><img src="data:image/png;base64,AAAA"></div>)html";
    const json parsed =
        service->ParseHtmlImport(html, "https://s.example.com/1.jpg\nhttps://extra.example.com/x/Extra.gif")
            .value();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"https://cdn.example.com/bg/Back.PNG", "back.png"},
        {"https://shop.example.com/a/Main%20Photo.JPG?x=1", "main photo.jpg"},
        {"https://s.example.com/1.jpg", "1.jpg"},
        {"https://s.example.com/2.jpg", "2.jpg"},
        {"https://s.example.com/lazy.webp", "lazy.webp"},
        {"https://extra.example.com/x/Extra.gif", "extra.gif"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const json& item : parsed["items"])
        got.emplace_back(item["url"], item["basename"]);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(parsed["count"], 6);
    ASSERT_EQ(parsed["urls"].size(), 6u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(parsed["urls"][i], expected[i].first);

    EXPECT_EQ(service->ParseHtmlImport("  ", "").value(),
              (json{{"urls", json::array()}, {"items", json::array()}, {"count", 0}}));
}

TEST_F(UploadImports, ParseHtmlImportRefusesAPageOverTheParsersLimits) {
    // The refusal is the call's error, which the import view shows as it is.
    const auto parsed =
        service->ParseHtmlImport(std::string(size_t(utils::kHtmlImportMaxBytes) + 1, 'x'), "");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), utils::kHtmlImportTooLargeMessage);
}

TEST_F(UploadImports, MatchedLocalFilesBecomeHtmlImportTasksInOrder) {
    const std::string main = file("pick/Main Photo.jpg", 300, 1);
    // Two files share the name dup.png in different folders; the map has room for one, and the one
    // in folder a is expected. The .tif must be left out, and later.gif lies outside the picked
    // folder.
    const std::string dupA = file("pick/a/dup.png", 200, 2);
    file("pick/b/dup.png", 200, 3);
    file("pick/scan.tif", 100, 4);
    const std::string later = file("other/later.gif", 100, 5);

    const json matched = service->MatchLocalPathsByBasename({(env.root() / "files" / "pick").string()});
    EXPECT_EQ(
        matched,
        (json{{"success", true}, {"map", {{"main photo.jpg", main}, {"dup.png", dupA}}}, {"count", 2}}));

    // Waiting, in the order given, after the paired files were picked.
    configure({{"default_parent_id", 0}});
    // The paths are given in the opposite order to the one the files were made in, so the row
    // checks below show that the argument order decides.
    const json waiting = service->EnqueueMatchedPaths({dupA, main}, -1, false);
    ASSERT_EQ(waiting["success"], true) << waiting;
    EXPECT_EQ(waiting["count"], 2);
    const std::vector<store::UploadTask> created = tasks();
    ASSERT_EQ(created.size(), 2u);
    json expectedTasks = json::array();
    for (const store::UploadTask& t : created) {
        EXPECT_EQ(t.Source, "html_import");
        EXPECT_EQ(t.Status, "waiting");
        expectedTasks.push_back({{"task_id", t.ID}, {"local_path", t.LocalPath}, {"file_name", t.FileName}});
    }
    EXPECT_EQ(waiting["tasks"], expectedTasks);
    EXPECT_EQ(created[0].LocalPath, dupA);
    EXPECT_EQ(created[1].LocalPath, main);
    // A single event announces both tasks, not one event per file.
    EXPECT_EQ(payloads("upload:queue_changed"), (std::vector<json>{{{"waiting", 2}}}));

    // Started at once: uploaded with its source.
    const json now = service->EnqueueMatchedPaths({later}, 0, true);
    ASSERT_EQ(now["success"], true) << now;
    // One ended upload is enough: the two waiting tasks must not be taken along by this start,
    // which the count of completed uploads confirms.
    ASSERT_TRUE(events.waitSettled(1));
    const std::vector<Event> completed = events.named("upload:complete");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].data["local_path"], later);
    EXPECT_EQ(completed[0].data["source"], "html_import");
    EXPECT_EQ(task(now["tasks"][0]["task_id"]).Status, "done");
}

TEST_F(UploadImports, EnqueueMatchedPathsPassesTheQueueRefusalOn) {
    const std::string tif = file("scan.tif", 100, 1);
    site->uploads().setConfig({{"allowed_extensions", {"jpg", "png"}}});
    struct Case {
        std::vector<std::string> paths;
        const char* message;
    };
    // The first path has an allowed extension but no file; the second file exists but its
    // extension is not allowed. Only the second message carries a count, so the user can tell the
    // two apart.
    for (const Case& c : {Case{{(env.root() / "missing.jpg").string()}, "没有可上传的文件"},
                          Case{{tif}, "没有可上传的文件（1 个扩展名不允许）"}}) {
        EXPECT_EQ(service->EnqueueMatchedPaths(c.paths, 0, false),
                  (json{{"success", false}, {"message", c.message}}));
    }
    EXPECT_TRUE(tasks().empty());
}

}  // namespace
}  // namespace upload
