// The upload queue against every fault at every step of an upload: the task ends failed with a
// readable message, nothing is stored twice, and a retry completes it. Real HTTP to the simulator,
// a real task database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/services/upload/service.h"
#include "tests/services/upload_fixture.h"

namespace upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devsite::ChunkFault;
using sitetest::Fault;

// Short, so that a stall costs little; the simulator holds a stalled reply for longer than this.
constexpr std::chrono::milliseconds kExchangeLimit = 800ms;
constexpr int kStallMs = 2500;
constexpr int64_t kChunk = 64 * 1024;
constexpr size_t kFileSize = 4 * kChunk + 1000;  // five chunks, the last one short
constexpr int64_t kLastChunk = 4;

enum class Step { Check, Init, FirstChunk, LastChunk, Merge, StoragePut, Folder };
enum class Kind { ServerError, HtmlPage, Dropped, Stall, Unauthorized, NotJson };

struct Row {
    Step step;
    Kind kind;
};

const char* nameOf(Step s) {
    static constexpr const char* kNames[] = {"Check", "Init",       "FirstChunk", "LastChunk",
                                             "Merge", "StoragePut", "Folder"};
    return kNames[static_cast<int>(s)];
}
const char* nameOf(Kind k) {
    static constexpr const char* kNames[] = {"ServerError", "HtmlPage",     "Dropped",
                                             "Stall",       "Unauthorized", "NotJson"};
    return kNames[static_cast<int>(k)];
}

// One fault as both of the simulator's fault tables spell it. Dropped twice: a request dropped on
// a reused connection is sent once more on a new one. A stalled reply is an error that arrives after
// the client gave up, so the site has done nothing a retry could repeat; a stalled chunk is stored
// once its delay has run out, as a slow site would.
struct Shape {
    Fault::Kind site = Fault::Kind::Status;
    ChunkFault::Kind chunk = ChunkFault::Kind::Fail;
    int status = 0;
    int times = 1;
    int delayMs = 0;
};

Shape shapeOf(Kind kind) {
    switch (kind) {
        case Kind::ServerError:
            return {.status = 503};
        case Kind::HtmlPage:
            return {.site = Fault::Kind::HtmlPage, .chunk = ChunkFault::Kind::HtmlPage};
        case Kind::Dropped:
            return {.site = Fault::Kind::Drop, .chunk = ChunkFault::Kind::Drop, .times = 2};
        case Kind::Stall:
            return {.site = Fault::Kind::Delay,
                    .chunk = ChunkFault::Kind::Delay,
                    .status = 504,
                    .delayMs = kStallMs};
        case Kind::Unauthorized:
            return {.status = 401};
        case Kind::NotJson:
            return {.site = Fault::Kind::NotJson, .chunk = ChunkFault::Kind::NotJson};
    }
    return {};
}

// The fault on every request to the endpoint `path`.
Fault pathFault(const std::string& path, Kind kind) {
    const Shape shape = shapeOf(kind);
    Fault f;
    f.path = path;
    f.kind = shape.site;
    f.status = shape.status;
    f.count = shape.times;
    f.delayMs = shape.delayMs;
    return f;
}

// The fault on chunk `index`, at the site's chunk endpoint or at storage.
ChunkFault chunkFault(int64_t index, ChunkFault::Where where, Kind kind) {
    const Shape shape = shapeOf(kind);
    ChunkFault f;
    f.chunkIndex = index;
    f.where = where;
    f.kind = shape.chunk;
    f.status = shape.status;
    f.times = shape.times;
    f.delayMs = shape.delayMs;
    return f;
}

class UploadFaultMatrix : public sitetest::SiteTest, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        startSite();
        site->uploads().setConfig({{"chunk_size", kChunk}});
        if (GetParam().step == Step::StoragePut) site->uploads().setMode("direct");
        client = std::make_unique<site::Client>(site::ClientOptions{
            .exchangeTimeout = kExchangeLimit, .directUploadLoopbackHosts = {"localhost"}});
        signIn(*client);
        auto opened = store::Store::Open((env.root() / "client.db").string());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        db.emplace(std::move(*opened));
        shell = platform::NewHeadlessShell();
        service = std::make_unique<Service>(*client, &*db);
        service->SetContext(shell.get());
    }
    void TearDown() override { service.reset(); }

    void inject(const Row& row) {
        switch (row.step) {
            case Step::Check:
                return site->injectFault(pathFault("/api/check", row.kind));
            case Step::Init:
                return site->injectFault(pathFault("/api/init", row.kind));
            case Step::Merge:
                return site->injectFault(pathFault("/api/merge", row.kind));
            case Step::Folder:
                return site->injectFault(pathFault("/api?mod=folder&act=create", row.kind));
            case Step::FirstChunk:
                return site->uploads().addChunkFault(chunkFault(0, ChunkFault::Where::Site, row.kind));
            case Step::LastChunk:
                return site->uploads().addChunkFault(
                    chunkFault(kLastChunk, ChunkFault::Where::Site, row.kind));
            case Step::StoragePut:
                return site->uploads().addChunkFault(chunkFault(1, ChunkFault::Where::Storage, row.kind));
        }
    }

    // How often the site stored a file of that name, and the bytes of the last one stored.
    std::pair<int, std::string> stored(const std::string& name) {
        int count = 0;
        std::string bytes;
        for (const devsite::UploadTaskReport& t : site->uploads().report().tasks) {
            if (t.filename != name || !t.merged) continue;
            ++count;
            bytes = testsupport::ReadFile(t.assembledPath);
        }
        return {count, bytes};
    }

    store::UploadTask only() {
        auto tasks = db->ListTasks(10);
        EXPECT_TRUE(tasks.has_value() && tasks->size() == 1u);
        return tasks && !tasks->empty() ? tasks->front() : store::UploadTask{};
    }

    uploadtest::EventLog events;
    std::unique_ptr<site::Client> client;
    std::optional<store::Store> db;
    std::unique_ptr<platform::Shell> shell;
    std::unique_ptr<Service> service;
};

// A check that fails reads as "no instant match", and a storage PUT that fails is sent through the
// site instead: the upload goes on. Storage answers by status alone, so a 200 that stored nothing is
// only found out by the merge. Every other step's fault fails the task.
bool failsTheTask(const Row& row) {
    if (row.step == Step::StoragePut) return row.kind == Kind::NotJson;
    return row.step != Step::Check;
}

TEST_P(UploadFaultMatrix, TheTaskFailsReadablyIsStoredOnceAndARetryCompletesIt) {
    const Row row = GetParam();
    const std::string rel = row.step == Step::Folder ? "Trip/x/a.jpg" : "a.jpg";
    const fs::path path = env.root() / "files" / rel;
    const std::string content = uploadtest::randomBytes(kFileSize, 7);
    testsupport::WriteFile(path, content);
    const std::string added =
        row.step == Step::Folder ? (env.root() / "files" / "Trip").string() : path.string();
    ASSERT_TRUE(service->AddFiles({added}, 0).has_value());
    inject(row);

    std::string firstMessage;
    if (row.step == Step::Folder) {
        // The folders are made before any task is queued: the start is refused and the file waits.
        const utils::json started = service->StartUpload(0);
        EXPECT_EQ(started["success"], false);
        firstMessage = started["message"];
        EXPECT_TRUE(firstMessage.starts_with("创建目录失败：Trip/x（")) << firstMessage;
        EXPECT_EQ(service->WaitingCount(), 1);
        if (row.kind == Kind::Unauthorized) signIn(*client);
        ASSERT_EQ(service->StartUpload(0)["success"], true);
        ASSERT_TRUE(events.waitSettled(1));
    } else {
        ASSERT_EQ(service->StartUpload(0)["success"], true);
        ASSERT_TRUE(events.waitSettled(1));
        const store::UploadTask first = only();
        firstMessage = first.ErrorMsg;
        if (failsTheTask(row)) {
            EXPECT_EQ(first.Status, store::kStatusFailed);
            EXPECT_EQ(stored("a.jpg").first, 0);
            if (row.kind == Kind::Unauthorized) signIn(*client);
            ASSERT_TRUE(service->RetryTask(first.ID).has_value());
            ASSERT_TRUE(events.waitSettled(2));
        }
    }
    // A message for the task list: a reply that is not JSON shows only its start, never a whole page.
    EXPECT_LE(firstMessage.size(), 300u) << firstMessage;
    if (failsTheTask(row)) {
        EXPECT_FALSE(firstMessage.empty());
    }

    const store::UploadTask last = only();
    EXPECT_EQ(last.Status, store::kStatusDone) << last.ErrorMsg;
    const auto [count, bytes] = stored("a.jpg");
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(bytes == content) << "the stored file differs from the local one";
    if (row.step == Step::Folder) {
        std::map<std::string, int> made;
        for (const devsite::LibraryFolder& f : site->libraryFolders())
            ++made[f.name];
        EXPECT_EQ(made["Trip"], 1);
        EXPECT_EQ(made["x"], 1);
    }
    if (row.step == Step::StoragePut) {
        const auto tasks = site->uploads().report().tasks;
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].siteChunks, 1) << "the refused chunk goes through the site";
    }
    const std::string shown = firstMessage.substr(0, firstMessage.find('\n'));
    std::printf("[ matrix   ] %-10s %-12s -> %s; then %s\n", nameOf(row.step), nameOf(row.kind),
                shown.empty() ? "completed at once" : shown.c_str(), last.Status.c_str());
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (Step s : {Step::Check, Step::Init, Step::FirstChunk, Step::LastChunk, Step::Merge, Step::StoragePut,
                   Step::Folder})
        for (Kind k : {Kind::ServerError, Kind::HtmlPage, Kind::Dropped, Kind::Stall, Kind::Unauthorized,
                       Kind::NotJson})
            rows.push_back({s, k});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryStepAndFault, UploadFaultMatrix, ::testing::ValuesIn(allRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(nameOf(info.param.step)) + "_" + nameOf(info.param.kind);
                         });

}  // namespace
}  // namespace upload
