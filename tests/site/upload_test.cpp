#include "app/site/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "app/site/auth.h"
#include "app/utils/config/config.h"
#include "app/utils/core/encoding.h"
#include "tests/site/site_fixture.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"
#include "tools/devsite/server.h"
#include "tools/devsite/uploads.h"

namespace site {
namespace {

using devsite::ChunkFault;
using sitetest::Fault;
using sitetest::Seen;

constexpr int64_t kMiB2 = 2097152;
// Deliberately not a multiple of the chunk size: 5000000 - 2 * 2097152 leaves 805696 bytes, so
// there are three chunks and the one with index 2 is short.
constexpr int64_t kFiveMillion = 5000000;

// The same seed gives the same bytes on each run. Content matters because the site recognises
// files by fingerprint: an upload that should really send chunks needs bytes the site does not
// hold yet.
std::string randomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

// What the callbacks of one upload saw.
struct Calls {
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<std::string> taskIDs;
    // The callbacks capture this, so the object must stay alive and in place until the upload
    // returns. Entries are appended, so an object used for two uploads holds the calls of both.
    TaskIDFunc onTaskID() {
        return [this](const std::string& id) { taskIDs.push_back(id); };
    }
    ProgressFunc onProgress() {
        return [this](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    }
};

// The simulator on a loopback port, a signed-in client, and local files in a fresh directory.
class Upload : public sitetest::SimulatorTest {
  protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        // A fatal failure in the base SetUp() only leaves that function, so without this check the
        // sign-in would run against a simulator that never came up.
        if (!HasFatalFailure()) signInDemo();
    }

    // Options are given at construction, so a test that needs others builds its own client here
    // and signs it in; the fixture's client is left as it is.
    std::unique_ptr<Client> signedInClient(const ClientOptions& options) {
        auto c = std::make_unique<Client>(options);
        signInDemo(*c);
        return c;
    }

    // The name counts as well as the bytes: the site judges the extension, and the result's
    // Filename is normally this name.
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = env.root() / "files" / name;
        testsupport::WriteFile(path, bytes);
        return path.string();
    }

    // Returns a copy of the state at this moment, so it has to be called again after further
    // uploads. An unknown id is recorded as a failure without stopping the test, and the caller
    // goes on with an empty report.
    devsite::UploadTaskReport taskReport(const std::string& taskID) {
        for (const devsite::UploadTaskReport& t : srv.uploads().report().tasks) {
            if (t.taskID == taskID) return t;
        }
        ADD_FAILURE() << "the site has no task " << taskID;
        return {};
    }

    // The file the site assembled for the task, byte for byte.
    std::string assembled(const std::string& taskID) {
        const devsite::UploadTaskReport t = taskReport(taskID);
        // This check is what protects the empty file: with no assembled path the function returns
        // "", which would otherwise equal the expected content of a file of zero bytes.
        EXPECT_TRUE(t.merged) << taskID;
        return t.assembledPath.empty() ? "" : testsupport::ReadFile(t.assembledPath);
    }

    // A non-empty previous is the saved id of a task to resume, and a null through means the
    // fixture's client. Folder 7 is fixed here, and the check of the init body relies on it.
    utils::Result<UploadResult> upload(const std::string& path, Calls& calls, std::string_view previous = "",
                                       Client* through = nullptr) {
        return UploadFileAutoEx(through ? *through : *client, path, 7, "", previous, calls.onTaskID(),
                                calls.onProgress());
    }

    // The index counts from zero and times is the number of arrivals of that chunk to spoil, so
    // with 2 the third arrival gets through. The route can be narrowed to storage alone, which
    // leaves the same chunk free to pass through the site.
    void failChunk(int64_t index, int times, ChunkFault::Where where = ChunkFault::Where::Any,
                   ChunkFault::Kind kind = ChunkFault::Kind::Fail) {
        ChunkFault f;
        f.chunkIndex = index;
        f.times = times;
        f.where = where;
        f.kind = kind;
        srv.uploads().addChunkFault(f);
    }
};

TEST_F(Upload, SplitsFilesIntoChunksAndReportsProgressAfterEach) {
    struct Case {
        int64_t size;
        std::vector<int64_t> progress;
        const char* hashMode;
    };
    // The sizes sit on the edges of the split. An empty file still has one chunk and reports 0
    // once, exactly 2097152 bytes make one chunk with no empty one after it, and one byte more
    // makes a second chunk of a single byte. Only the largest file is big enough for a sampled
    // fingerprint.
    for (const Case& c :
         {Case{kFiveMillion, {kMiB2, 2 * kMiB2, kFiveMillion}, "sample_v1"}, Case{0, {0}, "full"},
          Case{kMiB2, {kMiB2}, "full"}, Case{kMiB2 + 1, {kMiB2, kMiB2 + 1}, "full"}}) {
        SCOPED_TRACE(c.size);
        const std::string bytes = randomBytes(static_cast<size_t>(c.size), static_cast<uint64_t>(c.size));
        const std::string path = writeFile("photo-" + std::to_string(c.size) + ".png", bytes);
        Calls calls;
        srv.clearRequests();
        utils::Result<UploadResult> r = upload(path, calls);
        ASSERT_TRUE(r.has_value()) << r.error().message();

        std::vector<std::pair<int64_t, int64_t>> want;
        for (int64_t done : c.progress)
            want.emplace_back(done, c.size);
        EXPECT_EQ(calls.progress, want);
        // The task id is announced exactly once and is the same id the result carries.
        ASSERT_EQ(calls.taskIDs, std::vector<std::string>{r->TaskID});
        EXPECT_FALSE(r->InstantUpload);
        EXPECT_EQ(r->Size, c.size);
        EXPECT_EQ(r->Filename, "photo-" + std::to_string(c.size) + ".png");
        EXPECT_FALSE(r->FileID.empty());
        EXPECT_FALSE(r->DirectLink.empty());

        const std::vector<Seen> inits = seen("POST", "/api/init");
        ASSERT_EQ(inits.size(), 1u);
        const utils::json init = utils::ParseJSON(inits[0].body).value();
        EXPECT_EQ(init.at("chunk_size"), kMiB2);
        EXPECT_EQ(init.at("total_chunks"), static_cast<int64_t>(c.progress.size()));
        EXPECT_EQ(init.at("hash_mode"), c.hashMode);
        EXPECT_EQ(init.at("folder_id"), 7);
        // An empty file has no leading slice to hash, so the member is left out of the body.
        EXPECT_EQ(init.contains("slice_md5"), c.size > 0);
        EXPECT_EQ(seen("POST", "/api/upload/chunk").size(), c.progress.size());

        const devsite::UploadTaskReport t = taskReport(r->TaskID);
        // Chunks are counted by the route they took; in the simulator's default mode they all pass
        // through the site.
        EXPECT_EQ(t.siteChunks, static_cast<int64_t>(c.progress.size()));
        EXPECT_EQ(t.storageChunks, 0);
        EXPECT_EQ(assembled(r->TaskID), bytes);
    }
}

TEST_F(Upload, AFileTheSiteHoldsIsNotSentAgain) {
    const std::string bytes = randomBytes(300000, 1);
    const std::string path = writeFile("again.jpg", bytes);
    Calls first;
    utils::Result<UploadResult> stored = upload(path, first);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();

    srv.clearRequests();
    Calls second;
    utils::Result<UploadResult> r = upload(path, second);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->InstantUpload);
    EXPECT_EQ(r->FileID, stored->FileID);
    EXPECT_EQ(r->HashMode, "full");
    // The link is put together from the base address and the file id.
    EXPECT_EQ(r->ExternalLink, srv.baseURL() + "/api?act=file-download&id=" + stored->FileID);
    // An instant upload reports progress once, as complete. No task is opened, so the task id
    // callback stays silent, and a caller must not wait for it.
    EXPECT_EQ(second.progress, (std::vector<std::pair<int64_t, int64_t>>{{300000, 300000}}));
    EXPECT_TRUE(second.taskIDs.empty());
    EXPECT_TRUE(seen("POST", "/api/init").empty());
    EXPECT_TRUE(seen("POST", "/api/upload/chunk").empty());

    // The site's loose "exists": "1"; the id is escaped as a query component in the guessed link.
    srv.injectFault({.path = "/api/check",
                     .status = 200,
                     .kind = Fault::Kind::Status,
                     .body = R"({"success":true,"data":{"exists":"1","file_id":"a b/ü&1"}})"});
    Calls third;
    // The site has never seen these ten bytes, so the match can come only from the planted reply.
    r = upload(writeFile("other.png", randomBytes(10, 2)), third);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->InstantUpload);
    // The space becomes +, the slash %2F, the ü its two UTF-8 bytes %C3%BC and the ampersand %26.
    // Left bare, the ampersand would end the id and start another query parameter.
    EXPECT_EQ(r->ExternalLink, srv.baseURL() + "/api?act=file-download&id=a+b%2F%C3%BC%261");
    EXPECT_TRUE(seen("POST", "/api/init").empty());
}

TEST_F(Upload, AFailedCheckIsNotAnErrorAndInitMayStillMatch) {
    const std::string path = writeFile("held.png", randomBytes(5000, 3));
    Calls calls;
    ASSERT_TRUE(upload(path, calls).has_value());

    // The check is lost; "/api/init" recognises the file and answers with it.
    srv.injectFault({.path = "/api/check", .kind = Fault::Kind::Drop, .body = ""});
    // This empties the log but leaves the planted fault waiting, which is why init is reached
    // below at all.
    srv.clearRequests();
    Calls again;
    utils::Result<UploadResult> r = upload(path, again);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->InstantUpload);
    EXPECT_EQ(r->InstantScope, "user");
    EXPECT_EQ(r->HashMode, "full");
    EXPECT_FALSE(r->ExternalLink.empty());
    EXPECT_EQ(seen("POST", "/api/init").size(), 1u);
    EXPECT_TRUE(seen("POST", "/api/upload/chunk").empty());
    EXPECT_TRUE(again.taskIDs.empty());

    // A new file after a failed check: uploaded normally.
    srv.injectFault({.path = "/api/check", .kind = Fault::Kind::HtmlPage, .body = ""});
    // Different bytes from the file above, so init cannot recognise them and the upload has to run
    // in full.
    r = upload(writeFile("new.png", randomBytes(5000, 4)), again);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_FALSE(r->InstantUpload);
}

TEST_F(Upload, ARetryResumesAndSendsOnlyTheMissingChunks) {
    const std::string bytes = randomBytes(kFiveMillion, 5);
    const std::string path = writeFile("big.png", bytes);
    // Two failures spoil one upload each, so both the first and the second call fail. A repeat
    // inside a single upload would use up both at once and let the second call through.
    failChunk(2, 2);

    Calls first;
    utils::Result<UploadResult> r = upload(path, first);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "分片写入失败");
    ASSERT_EQ(first.taskIDs.size(), 1u);
    // The callback delivers the id before the chunks are sent. A failed result carries only an
    // error, so this is where a caller gets the id it needs for resuming.
    const std::string saved = first.taskIDs[0];
    // Progress counts chunks that arrived: two entries for the two stored chunks and none for the
    // one that failed.
    EXPECT_EQ(first.progress,
              (std::vector<std::pair<int64_t, int64_t>>{{kMiB2, kFiveMillion}, {2 * kMiB2, kFiveMillion}}));

    // Each retry carries the saved id; the second one gets through.
    Calls second;
    r = upload(path, second, saved);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "分片写入失败");
    Calls third;
    srv.clearRequests();
    // Blanks around the saved id are trimmed before it is used.
    r = upload(path, third, "  " + saved + " ");
    ASSERT_TRUE(r.has_value()) << r.error().message();

    EXPECT_EQ(r->TaskID, saved);
    EXPECT_EQ(third.taskIDs, std::vector<std::string>{saved});
    // A resumed upload reports the chunks already stored as well, so progress again starts at
    // 2097152 although only the last chunk is sent.
    EXPECT_EQ(third.progress,
              (std::vector<std::pair<int64_t, int64_t>>{
                  {kMiB2, kFiveMillion}, {2 * kMiB2, kFiveMillion}, {kFiveMillion, kFiveMillion}}));
    EXPECT_TRUE(seen("POST", "/api/init").empty());
    EXPECT_EQ(seen("POST", "/api/upload/chunk").size(), 1u);
    const std::vector<Seen> merges = seen("POST", "/api/merge");
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ(utils::ParseJSON(merges[0].body).value(), (utils::json{{"task_id", saved}}));

    const devsite::UploadTaskReport t = taskReport(saved);
    EXPECT_EQ(t.chunksReceived, (std::vector<int64_t>{0, 1, 2}));
    // One refusal for each failed attempt. Together with the single task below, it shows that the
    // retries continued the old task and opened no new one.
    EXPECT_EQ(t.refusedChunks, 2);
    EXPECT_EQ(srv.uploads().report().tasks.size(), 1u);
    EXPECT_EQ(assembled(saved), bytes);
}

TEST_F(Upload, AConnectionLostUnderAChunkFailsWithTheTransportError) {
    const std::string path = writeFile("drop.png", randomBytes(3 * kMiB2, 6));
    // Twice: curl itself re-sends once when a kept-alive connection dies before any reply.
    failChunk(1, 2, ChunkFault::Where::Any, ChunkFault::Kind::Drop);
    Calls first;
    utils::Result<UploadResult> r = upload(path, first);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("EOF"), std::string::npos) << r.error().message();
    ASSERT_EQ(first.taskIDs.size(), 1u);

    // The first upload has used up both drops, its own send and the repeat by curl, so this one
    // meets no fault and fills in what is missing.
    Calls second;
    r = upload(path, second, first.taskIDs[0]);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(taskReport(first.taskIDs[0]).chunksReceived, (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(Upload, ASavedTaskThatNoLongerMatchesTheFileStartsFresh) {
    struct Case {
        const char* what;
        // Runs between the failed attempt and the retry, and receives both the bytes and the
        // server so that one table can hold edits to the file and changes on the site.
        std::function<void(std::string& bytes, devsite::Server& srv)> change;
    };
    // Flipping the first byte keeps the size, so only the content can give that edit away. Halving
    // the chunk size to 1048576 turns three chunks into five, and the pieces already stored no
    // longer fit the new split.
    const std::vector<Case> cases = {
        {"edited in place", [](std::string& b, devsite::Server&) { b[0] = static_cast<char>(~b[0]); }},
        {"grown", [](std::string& b, devsite::Server&) { b += "tail"; }},
        {"site chunk size changed",
         [](std::string&, devsite::Server& s) {
             s.uploads().setConfig({{"chunk_size", 1048576}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows start from the same bytes, so a file or task left by an earlier row could be
        // recognised and hide the case under test. After the reset a newly signed-in client takes
        // the place of the old one.
        srv.reset();
        client = signedInClient({});
        std::string bytes = randomBytes(kFiveMillion, 7);
        const std::string path = writeFile("edit.png", bytes);
        failChunk(2, 1);
        Calls first;
        ASSERT_FALSE(upload(path, first).has_value());
        ASSERT_EQ(first.taskIDs.size(), 1u);

        c.change(bytes, srv);
        testsupport::WriteFile(path, bytes);
        srv.clearRequests();
        Calls second;
        utils::Result<UploadResult> r = upload(path, second, first.taskIDs[0]);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        // A task that does not match is no error: the saved id is dropped, init runs once and a
        // new id is announced, which replaces the one the caller had saved.
        EXPECT_EQ(seen("POST", "/api/init").size(), 1u);
        ASSERT_EQ(second.taskIDs.size(), 1u);
        EXPECT_NE(second.taskIDs[0], first.taskIDs[0]);
        EXPECT_EQ(r->TaskID, second.taskIDs[0]);
        EXPECT_EQ(assembled(r->TaskID), bytes);
    }
}

TEST_F(Upload, ASavedTaskTheSiteNoLongerListsStartsFresh) {
    const std::string path = writeFile("gone.png", randomBytes(1000, 8));
    Calls calls;
    // An id the site does not list is treated like having none, so the upload goes through init
    // and succeeds.
    utils::Result<UploadResult> r = upload(path, calls, "upl-forgotten");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(seen("POST", "/api/init").size(), 1u);
    ASSERT_EQ(calls.taskIDs.size(), 1u);
    EXPECT_NE(calls.taskIDs[0], "upl-forgotten");
}

TEST_F(Upload, DirectModeSendsChunksStraightToStorageWithoutCookies) {
    srv.uploads().setMode("direct");
    ClientOptions options;
    // The simulated storage is reached through localhost, which is accepted only when listed here.
    // Without the entry the upload would still succeed, but through the site, and the storage
    // counts below would be 0.
    options.directUploadLoopbackHosts = {"localhost"};
    std::unique_ptr<Client> direct = signedInClient(options);
    const std::string bytes = randomBytes(kFiveMillion, 9);
    Calls calls;
    utils::Result<UploadResult> r = upload(writeFile("direct.png", bytes), calls, "", direct.get());
    ASSERT_TRUE(r.has_value()) << r.error().message();

    const devsite::UploadTaskReport t = taskReport(r->TaskID);
    EXPECT_EQ(t.storageChunks, 3);
    EXPECT_EQ(t.siteChunks, 0);
    EXPECT_EQ(calls.progress.back(), std::make_pair(kFiveMillion, kFiveMillion));
    EXPECT_EQ(assembled(r->TaskID), bytes);
    const std::vector<Seen> puts = seen("PUT", "/storage/put");
    ASSERT_EQ(puts.size(), 3u);
    for (const Seen& put : puts) {
        // Storage is a different host from the site, so the session cookies must not travel with
        // the chunks.
        EXPECT_TRUE(put.cookies.empty());
        EXPECT_EQ(put.contentType, "application/octet-stream");
    }
    EXPECT_TRUE(seen("POST", "/api/upload/chunk").empty());
}

TEST_F(Upload, DirectModeFallsBackToTheSiteChunkByChunk) {
    struct Case {
        const char* what;
        bool allowLoopback;
        ChunkFault::Kind kind;  // spoils storage chunk 1 when allowed
        int times;
        int64_t viaStorage;
        size_t puts;
    };
    // The file has three chunks and only chunk 1 is spoiled, so two reach storage and one goes
    // through the site. A refusal or redirect costs one PUT for each chunk, three in all. A
    // dropped connection is sent again by curl, which makes 1 + 2 + 1 = 4. With the host not
    // allowed, no PUT is made.
    for (const Case& c : {Case{"host not allowed", false, ChunkFault::Kind::Fail, 0, 0, 0},
                          Case{"storage refuses", true, ChunkFault::Kind::Fail, 1, 2, 3},
                          Case{"storage redirects", true, ChunkFault::Kind::Redirect, 1, 2, 3},
                          Case{"storage drops the connection", true, ChunkFault::Kind::Drop, 2, 2, 4}}) {
        SCOPED_TRACE(c.what);
        srv.reset();
        srv.uploads().setMode("direct");
        ClientOptions options;
        if (c.allowLoopback) options.directUploadLoopbackHosts = {"localhost"};
        std::unique_ptr<Client> direct = signedInClient(options);
        // Limited to the storage route, because the same chunk then has to get through the site.
        // In the row with the host not allowed, times is 0 and nothing is spoiled.
        failChunk(1, c.times, ChunkFault::Where::Storage, c.kind);
        const std::string bytes = randomBytes(kFiveMillion, 10);
        Calls calls;
        utils::Result<UploadResult> r = upload(writeFile("fallback.png", bytes), calls, "", direct.get());
        ASSERT_TRUE(r.has_value()) << r.error().message();

        const devsite::UploadTaskReport t = taskReport(r->TaskID);
        EXPECT_EQ(t.storageChunks, c.viaStorage);
        EXPECT_EQ(t.siteChunks, 3 - c.viaStorage);
        EXPECT_EQ(assembled(r->TaskID), bytes);
        // A redirect counts as a refusal. Following it would send file data to an address that
        // never passed the host check.
        EXPECT_EQ(srv.uploads().report().followedRedirects, 0);
        EXPECT_EQ(seen("PUT", "/storage/put").size(), c.puts);
    }
}

TEST_F(Upload, TheSiteRefusesFilesOverItsLimitsBeforeAnyChunk) {
    struct Case {
        const char* name;
        utils::json config;
        const char* message;
    };
    // Zero turns the size limit off, so the rows that use it can be refused for their type alone.
    const utils::json noLimit = {{"max_file_size", 0}};
    for (const Case& c :
         {Case{"large.png", utils::json{{"max_file_size", 4000}}, "文件大小超过限制"},
          Case{"tool.exe", noLimit, "不支持的文件类型"}, Case{"noext", noLimit, "不支持的文件类型"}}) {
        SCOPED_TRACE(c.name);
        srv.uploads().setConfig(c.config);
        srv.clearRequests();
        Calls calls;
        utils::Result<UploadResult> r = upload(writeFile(c.name, randomBytes(5000, 11)), calls);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
        // The refusal comes before a task id is announced, so a caller has nothing to save or
        // resume.
        EXPECT_TRUE(calls.taskIDs.empty());
        EXPECT_TRUE(seen("POST", "/api/upload/chunk").empty());
    }
    // With the extension list open ("*") and no limit the same files go through.
    srv.uploads().setConfig({{"max_file_size", 0}, {"allowed_extensions", {"*"}}});
    Calls calls;
    EXPECT_TRUE(upload(writeFile("tool.exe", randomBytes(5000, 12)), calls).has_value());
}

TEST_F(Upload, ReadsTheSiteConfiguration) {
    // The values mix ordinary settings with ones that need care: a size too large for 32 bits, and
    // zero or negative numbers where only a positive one is usable.
    srv.uploads().setConfig({{"max_file_size", 123456789012},
                             {"chunk_size", 0},
                             {"allowed_extensions", {".PNG", "jpg"}},
                             {"max_concurrent_files", 4},
                             {"max_queue_size", 50},
                             {"enable_remote_upload", false},
                             {"instant_sample_threshold", -1},
                             {"instant_sample_chunk", 1024},
                             {"instant_slice_bytes", 0},
                             {"is_vip", false},
                             {"vip_level", 0}});
    utils::Result<UploadConfig> cfg = GetUploadConfig(*client);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->MaxFileSize, 123456789012);
    // A chunk size of 0 cannot split a file, so the default of 2097152 takes its place.
    EXPECT_EQ(cfg->ChunkSize, kMiB2);
    // The list is kept as sent, with its dots and capitals; any comparison with a file name has to
    // allow for both.
    EXPECT_EQ(cfg->AllowedExtensions, (std::vector<std::string>{".PNG", "jpg"}));
    EXPECT_EQ(cfg->MaxConcurrentFiles, 4);
    EXPECT_EQ(cfg->MaxQueueSize, 50);
    EXPECT_FALSE(cfg->EnableRemoteUpload);
    EXPECT_FALSE(cfg->IsVIP);

    // Each parameter is judged on its own: the threshold of -1 and the slice of 0 give way to the
    // defaults, while the chunk of 1024 is kept. The pointer refers to the value inside cfg and is
    // good only while cfg lives.
    const utils::InstantHashParams p = InstantHashParamsFromConfig(&*cfg);
    EXPECT_EQ(p.Threshold, utils::kInstantSampleThreshold);
    EXPECT_EQ(p.Chunk, 1024);
    EXPECT_EQ(p.Slice, utils::kInstantSliceBytes);
    // A null configuration is accepted and yields defaults.
    const utils::InstantHashParams none = InstantHashParamsFromConfig(nullptr);
    EXPECT_EQ(none.Chunk, utils::kInstantSampleChunk);

    srv.uploads().setConfig({{"chunk_size", "big"}});
    EXPECT_FALSE(GetUploadConfig(*client).has_value());
    Calls calls;
    // Unlike a failed check, an unreadable configuration ends the upload, and it does so before
    // the site is asked about the file.
    EXPECT_FALSE(upload(writeFile("a.png", "x"), calls).has_value());
    EXPECT_TRUE(seen("POST", "/api/check").empty());
}

// A short run keeps the configuration it read first: threads that ask at once share one request, a
// failed request is asked again, and a sign-out forgets what was kept.
TEST_F(Upload, AKeptConfigurationIsAskedForOnceUntilTheSessionEnds) {
    KeepUploadConfig(*client);
    const auto asked = [&] { return seen("GET", "/api/upload/config").size(); };
    srv.injectFault({.path = "/api/upload/config", .kind = Fault::Kind::HtmlPage, .body = ""});
    EXPECT_FALSE(GetUploadConfig(*client).has_value());
    const size_t failed = asked();

    srv.uploads().setConfig({{"max_concurrent_files", 3}});
    std::vector<int64_t> answers(8);
    {
        std::vector<std::jthread> threads;
        for (int64_t& answer : answers)
            threads.emplace_back(
                [&] { answer = GetUploadConfig(*client).value_or(UploadConfig{}).MaxConcurrentFiles; });
    }
    EXPECT_EQ(answers, std::vector<int64_t>(8, 3));
    EXPECT_EQ(asked(), failed + 1);

    srv.uploads().setConfig({{"max_concurrent_files", 5}});
    EXPECT_EQ(GetUploadConfig(*client).value_or(UploadConfig{}).MaxConcurrentFiles, 3);
    client->ClearSession();
    EXPECT_EQ(GetUploadConfig(*client).value_or(UploadConfig{}).MaxConcurrentFiles, 5);
    EXPECT_EQ(asked(), failed + 2);
}

TEST_F(Upload, UsesTheSiteFingerprintParametersAndChunkSize) {
    // A threshold below the file's size turns the fingerprint into samples; the site checks the
    // merged bytes with the same parameters.
    srv.uploads().setConfig(
        {{"instant_sample_threshold", 1000000}, {"instant_sample_chunk", 4096}, {"chunk_size", 1000000}});
    // Chunks of 1000000 bytes make three, the last of 500000; the default chunk size would make
    // two. The count of three therefore shows that the site's setting is in use.
    const std::string bytes = randomBytes(2500000, 13);
    Calls calls;
    utils::Result<UploadResult> r = upload(writeFile("sampled.png", bytes), calls);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const utils::json init = utils::ParseJSON(seen("POST", "/api/init").at(0).body).value();
    EXPECT_EQ(init.at("hash_mode"), "sample_v1");
    EXPECT_EQ(init.at("total_chunks"), 3);
    EXPECT_EQ(calls.progress.size(), 3u);
    EXPECT_EQ(assembled(r->TaskID), bytes);
}

TEST_F(Upload, MergeLinksFallBackToTheDownloadAddress) {
    srv.injectFault({.path = "/api/merge",
                     .status = 200,
                     .kind = Fault::Kind::Status,
                     .body = R"({"success":true,"data":{"file_id":12,"filename":"  ",)"
                             R"("download_url":"https://dl.example/12"}})"});
    Calls calls;
    utils::Result<UploadResult> r = upload(writeFile("links.png", "abc"), calls);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The numeric id 12 is turned into text, the blank file name is replaced by the local one, and
    // both links take the download address because the reply offers no other.
    EXPECT_EQ(r->FileID, "12");
    EXPECT_EQ(r->Filename, "links.png");
    EXPECT_EQ(r->ExternalLink, "https://dl.example/12");
    EXPECT_EQ(r->DirectLink, "https://dl.example/12");
    // The merge reply names no task, so the id comes from the earlier init.
    EXPECT_FALSE(r->TaskID.empty());
}

TEST_F(Upload, FailuresEndTheUploadWithTheirText) {
    Calls calls;
    utils::Result<UploadResult> r = upload((env.root() / "missing.png").string(), calls);
    ASSERT_FALSE(r.has_value());
    // The file system's own text: "No such file or directory", "File not found." on Windows.
    std::string text = r.error().message();
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(text.find(testsys::kWindows ? "not found" : "no such file or directory"), std::string::npos)
        << text;
    EXPECT_NE(text.find("missing.png"), std::string::npos) << text;

    srv.injectFault({.path = "/api/init",
                     .status = 200,
                     .kind = Fault::Kind::Status,
                     .body = R"({"success":true,"data":{"upload_mode":"proxy"}})"});
    r = upload(writeFile("noid.png", "abc"), calls);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "init 未返回 task_id");

    srv.injectFault({.path = "/api/merge", .kind = Fault::Kind::Status, .body = ""});
    r = upload(writeFile("merge.png", "abcd"), calls);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "simulated failure");
}

TEST_F(Upload, AFileCutDuringTheUploadIsNotReportedAsDone) {
    const std::string path = writeFile("shrinks.png", randomBytes(kFiveMillion, 14));
    // Cut right after the first chunk went out: the second can no longer be read whole.
    bool cut = false;
    const auto cutOnce = [&](int64_t done, int64_t) {
        // The callback runs after each chunk, so the flag limits the cut to the first report of
        // real progress.
        if (done == 0 || cut) return;
        // The second chunk should cover bytes 2097152 to 4194303, but a file of 3000000 bytes
        // leaves only 902848 of them.
        std::filesystem::resize_file(path, 3000000);
        cut = true;
    };
    // The task id callback may be null when the caller has no use for the id.
    utils::Result<UploadResult> r = UploadFileAutoEx(*client, path, 0, "", "", nullptr, cutOnce);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "file changed during upload");
    // Stopping before the merge keeps the site from assembling a file out of two different states.
    EXPECT_TRUE(seen("POST", "/api/merge").empty());
}

// The file is opened once: a copy saved over it while the upload runs (after the fingerprint, before
// the chunks) changes nothing of what is sent, so the site stores the bytes that were fingerprinted.
TEST_F(Upload, TheFingerprintAndEveryChunkComeFromTheFileAsOpened) {
    const std::string original = randomBytes(kFiveMillion, 15);
    const std::string path = writeFile("swapped.png", original);
    const auto swapBeforeTheChunks = [&](const std::string&) {
        const std::string other = writeFile("other.png", randomBytes(kFiveMillion, 16));
        // Windows may refuse to replace a file that is open: then nothing changed, as it should.
        std::error_code refused;
        std::filesystem::rename(other, path, refused);
    };
    utils::Result<UploadResult> r = UploadFileAutoEx(*client, path, 0, "", "", swapBeforeTheChunks, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(assembled(r->TaskID), original);
}

// The identity the queue recorded when it admitted the file: an upload of anything else sends nothing.
TEST_F(Upload, AFileThatIsNotTheAdmittedOneIsNeverSent) {
    const std::string path = writeFile("admitted.png", randomBytes(1000, 17));
    const utils::Result<utils::FileIdentity> admitted = utils::IdentifyFile(path);
    ASSERT_TRUE(admitted.has_value()) << admitted.error().message();
    const UploadControl control{.admitted = *admitted};
    std::filesystem::rename(writeFile("saved-over.png", randomBytes(1000, 18)), path);
    srv.clearRequests();
    utils::Result<UploadResult> r = UploadFileAutoEx(*client, path, 0, "", "", nullptr, nullptr, control);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "文件已被修改或替换，请重新添加");
    EXPECT_TRUE(srv.requests().empty()) << "not even the upload configuration was asked for";
}

TEST_F(Upload, FindsPendingTasksInEitherListMember) {
    // An id of nothing but blanks is refused as empty, with a different message from an id that is
    // simply not listed.
    EXPECT_EQ(FindPendingUploadTask(*client, "  ").error().message(), "empty task_id");
    EXPECT_EQ(FindPendingUploadTask(*client, "nope").error().message(), "task not found: nope");

    for (const char* member : {"data", "list"}) {
        SCOPED_TRACE(member);
        srv.injectFault({.path = "/api/task/list",
                         .status = 200,
                         .kind = Fault::Kind::Status,
                         .body = std::string(R"({"success":true,"data":{")") + member +
                                 R"(":[{"task_id":"a"},{"task_id":"b","file_id":3,"filename":"x.png",)"
                                 R"("size":"42","hash":"h","status":"uploading","total_chunks":2.9,)"
                                 R"("uploaded_chunks":["1",0]}]}})"});
        // The id is trimmed before the comparison, and the wanted task is second in the list, so
        // the search has to go past the first entry.
        utils::Result<RemoteUploadTask> t = FindPendingUploadTask(*client, " b ");
        ASSERT_TRUE(t.has_value()) << t.error().message();
        EXPECT_EQ(t->TaskID, "b");
        EXPECT_EQ(t->FileID, "3");
        // Task entries are read leniently: the text "42" becomes 42, 2.9 is cut to 2, the text "1"
        // counts as a chunk index, and the numeric file id 3 becomes text. The chunk order is kept
        // as sent.
        EXPECT_EQ(t->Size, 42);
        EXPECT_EQ(t->TotalChunks, 2);
        EXPECT_EQ(t->UploadedChunks, (std::vector<int64_t>{1, 0}));
    }
}

TEST(DirectUploadURL, AllowsOnlyTheServiceAndObjectStorageHosts) {
    // The site's own domain and its subdomains are among the allowed hosts, so the test sets a
    // known domain first.
    utils::OverrideSiteURL("https://www.korvex.test");
    utils::OverrideSiteDomain("korvex.test");
    testsupport::TempEnv env;
    ClientOptions options;
    options.directUploadLoopbackHosts = {"localhost", "evil.example"};
    Client c(options);
    struct Case {
        const char* url;
        const char* error;  // "" = allowed
    };
    // Outer blanks and the case of the host do not matter. The domain must be the end of the host,
    // so korvex.test.evil.example fails. For the cloud providers the shared ending is not enough:
    // the name has to be one of object storage, and s3-evil-1.us-east-1.elb.amazonaws.com is
    // refused despite its beginning. An allowed host with the wrong scheme is refused for the
    // scheme.
    for (const Case& k : {
             Case{"https://up.korvex.test/x?sig=1", ""},
             Case{" https://KORVEX.TEST:8443/x ", ""},
             Case{"https://www.korvex.test/x", ""},
             Case{"https://bucket.s3.amazonaws.com/k", ""},
             Case{"https://bucket.s3.us-west-2.amazonaws.com/k", ""},
             Case{"https://s3-eu-west-1.amazonaws.com/b/k", ""},
             Case{"https://bucket.s3.dualstack.eu-west-1.amazonaws.com/k", ""},
             Case{"https://bucket.s3.cn-north-1.amazonaws.com.cn/k", ""},
             Case{"https://bucket.oss-cn-hangzhou.aliyuncs.com/k", ""},
             Case{"https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/k", ""},
             Case{"https://acct.r2.cloudflarestorage.com/b/k", ""},
             Case{"http://localhost:8080/storage", ""},
             Case{"https://ec2-1-2-3-4.compute-1.amazonaws.com/k", "direct upload host not allowed"},
             Case{"https://s3-evil-1.us-east-1.elb.amazonaws.com/k", "direct upload host not allowed"},
             Case{"https://fc.cn-hangzhou.fc.aliyuncs.com/k", "direct upload host not allowed"},
             Case{"https://korvex.test.evil.example/k", "direct upload host not allowed"},
             Case{"https://evil.example/k", "direct upload host not allowed"},
             Case{"http://127.0.0.1:9/k", "direct upload host not allowed"},
             Case{"ftp://up.korvex.test/k", "direct upload scheme not allowed"},
             Case{"https://", "invalid direct upload url"},
             Case{"https://bad host/k", "invalid direct upload url"},
         }) {
        SCOPED_TRACE(k.url);
        utils::Status st = validateDirectUploadURL(c, k.url);
        // An allowed address is turned into an empty text, so one comparison covers acceptance and
        // the exact reason for a refusal.
        EXPECT_EQ(st.has_value() ? "" : st.error().message(), k.error);
    }
    // Without a file id there is no link at all, rather than an address with an empty id.
    EXPECT_EQ(guessDownloadLink(c, ""), "");
}

}  // namespace
}  // namespace site
