#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/services/upload/service.h"
#include "app/store/store.h"
#include "app/utils/config/config.h"
#include "app/utils/files/file_io.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"
#include "tests/site/site_fixture.h"
#include "tools/devsite/uploads.h"

namespace uploadtest {

struct Event {
    std::string name;
    utils::json data;
};

// Everything the headless platform reports (queue events, "shell:clipboard", "shell:notify"), in order.
class EventLog {
  public:
    EventLog() {
        platform::headless::SetEventSink([this](const std::string& name, const nlohmann::json& data) {
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard lock(mu_);
                events_.push_back({name, data});
                hook = hook_;
            }
            // Called on the emitting thread before the emitter goes on; the recorder is still busy,
            // so the hook must not emit anything itself.
            if (hook) hook(name);
            std::lock_guard lock(mu_);
            cv_.notify_all();
        });
    }
    void setHook(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(mu_);
        hook_ = std::move(hook);
    }
    ~EventLog() { platform::headless::SetEventSink({}); }

    std::vector<Event> all() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (Event& e : all()) {
            if (e.name == name) out.push_back(std::move(e));
        }
        return out;
    }
    size_t count(const std::string& name) const { return named(name).size(); }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

    // Waits for the events to satisfy `done`. The guard only turns a hang into a failure; no test
    // relies on how long anything takes.
    bool waitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                   std::chrono::seconds guard = std::chrono::seconds(240)) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, guard, [&] { return done(events_); });
    }
    // Waits until `n` uploads have ended (done or failed) and the queue went idle after the last one.
    bool waitSettled(size_t n) const {
        return waitUntil([n](const std::vector<Event>& events) {
            size_t ended = 0;
            bool idleAfter = false;
            for (const Event& e : events) {
                if (e.name == "upload:complete" || e.name == "upload:failed") {
                    ++ended;
                    idleAfter = false;
                } else if (e.name == "upload:queue_idle") {
                    idleAfter = true;
                }
            }
            return ended >= n && idleAfter;
        });
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;                     // guarded by mu_
    std::function<void(const std::string&)> hook_;  // guarded by mu_
};

inline std::string randomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::string out(size, '\0');
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = gen();
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < size; ++i)
        out[i] = static_cast<char>(gen());
    return out;
}

// The simulator with the demo user signed in, a real task database in the temporary home, the headless
// shell recording side effects, and one upload service over them.
class UploadTest : public sitetest::SiteTest {
  protected:
    void SetUp() override {
        configure({});
        startSite();
        client = std::make_unique<site::Client>();
        signIn(*client);
        auto opened = store::Store::Open((env.root() / "client.db").string());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        db.emplace(std::move(*opened));
        shell = platform::NewHeadlessShell();
        service = std::make_unique<upload::Service>(*client, &*db);
        service->SetContext(shell.get());
        site->clearRequests();
    }
    void TearDown() override { service.reset(); }

    // Writes config.json with these "upload" and "system" sections and reloads the snapshot.
    void configure(const utils::json& upload, const utils::json& system = utils::json::object()) {
        utils::json doc = {{"upload", upload.is_null() ? utils::json::object() : upload}, {"system", system}};
        testsupport::WriteFile(env.workDir() / "config" / "config.json", utils::DumpJSON(doc));
        utils::LoadConfig();
    }

    // The file's path with this system's separators, as the queue keeps paths.
    std::string file(const std::string& rel, size_t size, uint64_t seed) {
        const std::filesystem::path p = (env.root() / "files" / utils::FsPath(rel)).make_preferred();
        testsupport::WriteFile(p, randomBytes(size, seed));
        return utils::PathText(p);
    }

    store::UploadTask task(int64_t id) {
        auto t = db->GetTask(id);
        EXPECT_TRUE(t.has_value()) << id;
        return t.value_or(store::UploadTask{});
    }

    // A row written straight into the table, as an earlier run of the program would have left it.
    int64_t row(const std::string& path, std::string_view status, std::string_view source = "manual") {
        auto id = db->AddTaskWithRel(path, utils::PathText(utils::FsPath(path).filename()), "", 0, "", source,
                                     status);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    devsite::UploadReport report() { return site->uploads().report(); }

    // Waits until task `id` has reported at least `percent` of its upload.
    bool awaitProgress(int64_t id, int64_t percent) {
        return events.waitUntil([&](const std::vector<Event>& seen) {
            return std::ranges::any_of(seen, [&](const Event& e) {
                return e.name == "upload:progress" && e.data["id"] == id &&
                       e.data["progress"].get<int64_t>() >= percent;
            });
        });
    }
    // A new upload service over the same database, as at the next start of the program, which
    // resumes what the last one left queued or uploading.
    void restartAndResume() {
        events.clear();
        service = std::make_unique<upload::Service>(*client, &*db);
        service->SetContext(shell.get());
        service->ResumePending();
    }

    // Spoils the next `times` arrivals of chunk `index` (-1: any chunk) of any task.
    void chunkFault(int64_t index, int times,
                    devsite::ChunkFault::Kind kind = devsite::ChunkFault::Kind::Fail, int delayMs = 0) {
        devsite::ChunkFault f;
        f.chunkIndex = index;
        f.times = times;
        f.kind = kind;
        f.delayMs = delayMs;
        site->uploads().addChunkFault(f);
    }

    EventLog events;
    std::unique_ptr<site::Client> client;
    std::optional<store::Store> db;
    std::unique_ptr<platform::Shell> shell;
    std::unique_ptr<upload::Service> service;
};

}  // namespace uploadtest
