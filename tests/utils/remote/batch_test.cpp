#include "app/utils/remote/batch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/utils/files/file_io.h"
#include "tests/support/temp_env.h"
#include "tests/utils/remote/image_server.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using remotetest::ImageServer;
using remotetest::onlyServer;

// Every event of a batch, in the order emitted, and the tasks it asked for.
class Recorder {
  public:
    RemoteBatchHooks hooks(bool taskFails = false) {
        return RemoteBatchHooks{
            .emit =
                [this](std::string_view name, const json& payload) {
                    std::lock_guard lock(mu_);
                    events_.emplace_back(std::string(name), payload);
                    cv_.notify_all();
                },
            .createTask = [this, taskFails](const RemoteDownload& d) -> Result<int64_t> {
                std::lock_guard lock(mu_);
                tasks_.push_back(d);
                if (taskFails && tasks_.size() == 1) return Fail("database is locked");
                return static_cast<int64_t>(100 + tasks_.size());
            },
            .afterTasks =
                [this](int64_t created) {
                    std::lock_guard lock(mu_);
                    afterTasks_.push_back(created);
                },
        };
    }

    std::vector<json> named(std::string_view name) const {
        std::lock_guard lock(mu_);
        std::vector<json> out;
        for (const auto& [n, payload] : events_) {
            if (n == name) out.push_back(payload);
        }
        return out;
    }
    std::vector<json> items(std::string_view status) const {
        std::vector<json> out;
        for (const json& item : named("remote_url:item")) {
            if (item["status"] == status) out.push_back(item);
        }
        return out;
    }
    // Waits until `count` events named `name` have arrived.
    void await(std::string_view name, size_t count) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] {
            return static_cast<size_t>(std::ranges::count_if(
                       events_, [&](const auto& e) { return e.first == name; })) >= count;
        });
    }
    std::vector<RemoteDownload> tasks() const {
        std::lock_guard lock(mu_);
        return tasks_;
    }
    std::vector<int64_t> afterTasks() const {
        std::lock_guard lock(mu_);
        return afterTasks_;
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, json>> events_;  // guarded by mu_
    std::vector<RemoteDownload> tasks_;                 // guarded by mu_
    std::vector<int64_t> afterTasks_;                   // guarded by mu_
};

class RemoteBatch : public ::testing::Test {
  protected:
    RemoteBatch() { remotetest::clearProxyVariables(vars); }

    RemoteBatchRequest request(const std::vector<std::string>& paths) const {
        RemoteBatchRequest r;
        for (const std::string& p : paths)
            r.urls.push_back(server.url(p));
        r.skipped = 2;
        r.startNow = true;
        r.sizeLimit = 1000;
        return r;
    }
    // Compared as paths: Windows reads "/" and "\\" alike.
    std::vector<fs::path> tempFiles() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(env.dataDir() / "cache" / "remote_url", ec)) {
            out.push_back(e.path());
        }
        return out;
    }

    testsupport::TempEnv env;
    testsupport::ScopedEnv vars;
    ImageServer server;
    Recorder rec;
};

TEST_F(RemoteBatch, DownloadsReportsEachJobAndHandsFilesOverForTasks) {
    const Cancellation cancel;
    const RemoteBatchRequest req = request({"/img.png", "/status/404", "/photo.php", "/size/1001"});
    const RemoteBatchOutcome out = RunRemoteURLBatch(req, rec.hooks(), cancel, onlyServer(server.port()));

    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.ok, 2);
    EXPECT_EQ(out.fail, 2);
    EXPECT_EQ(out.enqueued, 2);
    const std::vector<json> progress = rec.named("remote_url:progress");
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.front(),
              (json{{"phase", "download"}, {"total", 4}, {"done", 0}, {"ok", 0}, {"fail", 0}}));
    EXPECT_EQ(progress.back()["done"], 4);
    EXPECT_EQ(rec.items("downloading").size(), 4u);

    const std::vector<RemoteDownload> tasks = rec.tasks();
    ASSERT_EQ(tasks.size(), 2u);
    std::set<std::string> names;
    for (const RemoteDownload& t : tasks) {
        EXPECT_EQ(testsupport::ReadFile(t.path), remotetest::pngBytes());
        names.insert(fs::path(t.path).filename().string().substr(20));
    }
    EXPECT_EQ(names, (std::set<std::string>{"img.png", "photo.php.png"}));
    EXPECT_EQ(rec.items("queued_upload").size(), 2u);
    EXPECT_EQ(rec.items("queued_upload")[0]["task_id"], 101);
    EXPECT_EQ(rec.afterTasks(), std::vector<int64_t>{2});

    const std::vector<json> failed = rec.items("failed");
    ASSERT_EQ(failed.size(), 2u);
    const std::vector<json> complete = rec.named("remote_url:complete");
    ASSERT_EQ(complete.size(), 1u);
    const json& c = complete[0];
    EXPECT_EQ(c["success"], true);
    EXPECT_EQ(c["ok"], 2);
    EXPECT_EQ(c["fail"], 2);
    EXPECT_EQ(c["enqueued"], 2);
    EXPECT_EQ(c["skipped"], 2);
    EXPECT_EQ(c["auto_start"], true);
    std::set<std::string> codes;
    for (const json& f : c["failures"])
        codes.insert(f["code"].get<std::string>() + " " + f["error"].get<std::string>());
    EXPECT_EQ(codes, (std::set<std::string>{"network HTTP 404", "too_large 超出大小限制"}));
}

TEST_F(RemoteBatch, ARejectedTaskLosesItsFileAndTheRestGoOn) {
    const Cancellation cancel;
    const RemoteBatchOutcome out = RunRemoteURLBatch(request({"/img.png", "/photo.php"}), rec.hooks(true),
                                                     cancel, onlyServer(server.port()));
    EXPECT_EQ(out.ok, 2);
    EXPECT_EQ(out.enqueued, 1);
    const std::vector<RemoteDownload> tasks = rec.tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_FALSE(fs::exists(FsPath(tasks[0].path)));
    EXPECT_TRUE(fs::exists(FsPath(tasks[1].path)));
    EXPECT_EQ(tempFiles(), std::vector<fs::path>{FsPath(tasks[1].path)});
    EXPECT_EQ(rec.afterTasks(), std::vector<int64_t>{1});
}

TEST_F(RemoteBatch, CancelDeletesDownloadsAndCreatesNoTask) {
    RemoteURLBatches batches(onlyServer(server.port()));
    // Three downloads hang, so the last job has not started when the batch is cancelled.
    ASSERT_TRUE(batches.Start(request({"/img.png", "/slow", "/slow", "/slow", "/photo.php"}), rec.hooks()));
    server.awaitSlowRequests(3);
    ASSERT_EQ(rec.items("downloaded").size(), 1u);
    ASSERT_EQ(tempFiles().size(), 1u);
    batches.Cancel();
    batches.Wait();

    EXPECT_FALSE(batches.Running());
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_TRUE(rec.tasks().empty());
    EXPECT_TRUE(rec.afterTasks().empty());
    const std::vector<json> complete = rec.named("remote_url:complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["success"], false);
    EXPECT_EQ(complete[0]["cancelled"], true);
    EXPECT_EQ(complete[0]["ok"], 0);
    EXPECT_EQ(complete[0]["fail"], 4);
    for (const json& f : complete[0]["failures"]) {
        EXPECT_EQ(f["code"], "cancelled");
        EXPECT_EQ(f["error"], "已取消");
    }
    EXPECT_EQ(rec.items("failed").size(), 3u) << "the job never started reports no item";
    EXPECT_EQ(rec.named("remote_url:progress").size(), 5u);
    EXPECT_EQ(std::ranges::count(server.seen(), "/photo.php"), 0);
}

TEST_F(RemoteBatch, OneBatchAtATimeAndAtMost500URLs) {
    RemoteURLBatches batches(onlyServer(server.port()));
    ASSERT_TRUE(batches.Start(request({"/slow"}), rec.hooks()));
    server.awaitSlowRequests(1);
    const Status second = batches.Start(request({"/img.png"}), rec.hooks());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "已有远程转存任务进行中，请先取消或等待完成");
    batches.Cancel();
    batches.Wait();

    const Status empty = batches.Start(request({}), rec.hooks());
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "未识别到有效图片 URL");

    std::vector<std::string> paths(500, "/img.png");
    paths.push_back("/photo.php");
    const Status tooMany = batches.Start(request(paths), rec.hooks());
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_EQ(tooMany.error().message(), "单次最多 500 条，请分批");
    EXPECT_EQ(std::ranges::count(server.seen(), "/img.png"), 0);

    paths.pop_back();
    ASSERT_TRUE(batches.Start(request(paths), rec.hooks()));
    batches.Wait();
    const std::vector<json> complete = rec.named("remote_url:complete");
    ASSERT_EQ(complete.size(), 2u);
    EXPECT_EQ(complete[1]["ok"], 500);
    EXPECT_EQ(rec.tasks().size(), 500u);
    EXPECT_FALSE(batches.Running());
}

// A view starts the next batch as soon as it hears that one is complete; that start runs on the
// finished batch's own thread and must be accepted, without that thread joining itself.
TEST_F(RemoteBatch, ABatchStartedOnTheCompleteEventIsAccepted) {
    RemoteURLBatches batches(onlyServer(server.port()));
    std::mutex mu;
    std::vector<Status> starts;  // guarded by mu
    RemoteBatchHooks hooks = rec.hooks();
    const auto record = hooks.emit;
    hooks.emit = [&](std::string_view name, const json& payload) {
        record(name, payload);
        if (name != "remote_url:complete") return;
        std::lock_guard lock(mu);
        if (starts.size() < 2) starts.push_back(batches.Start(request({"/img.png"}), hooks));
    };
    ASSERT_TRUE(batches.Start(request({"/img.png", "/img.png"}), hooks));
    batches.Wait();

    std::lock_guard lock(mu);
    ASSERT_EQ(starts.size(), 2u);
    for (const Status& s : starts)
        EXPECT_TRUE(s.has_value()) << s.error().message();
    const std::vector<json> complete = rec.named("remote_url:complete");
    ASSERT_EQ(complete.size(), 3u);
    EXPECT_EQ(complete[0]["ok"], 2);
    EXPECT_EQ(complete[1]["ok"], 1);
    EXPECT_EQ(complete[2]["ok"], 1);
    EXPECT_EQ(rec.tasks().size(), 4u);
    EXPECT_FALSE(batches.Running());
}

}  // namespace
}  // namespace utils
