// A process killed in the middle of a large upload: the next process over the same database resumes
// the site's task and the site ends with exactly one file equal to the local one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/services/upload_fixture.h"

extern char** environ;

namespace upload {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kFileSize = 200LL * 1024 * 1024;
constexpr int64_t kChunk = 2LL * 1024 * 1024;

// Compares two files block by block, so that neither is held whole in memory.
bool sameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return fa.eof() && fb.eof();
}

void writeLargeFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (int64_t i = 0; i < kFileSize / kChunk; ++i) {
        const std::string block = uploadtest::randomBytes(kChunk, 7000 + i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// The child process of the first life, with its stdout on a pipe.
class Child {
  public:
    Child(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    ~Child() {
        kill();
        if (out_) std::fclose(out_);
    }
    // The next line the child printed; nullopt once it has ended.
    std::optional<std::string> line() {
        char* buf = nullptr;
        size_t cap = 0;
        const ssize_t n = out_ ? ::getline(&buf, &cap, out_) : -1;
        std::optional<std::string> got =
            n < 0 ? std::nullopt : std::optional<std::string>(std::string(buf, n));
        std::free(buf);
        return got;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool started() const { return pid_ > 0 && out_ != nullptr; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

class UploadCrash : public uploadtest::UploadTest {};

TEST_F(UploadCrash, AKilledUploadIsResumedByTheNextProcessWithoutDuplicates) {
    const std::string path = (env.root() / "large.png").string();
    writeLargeFile(path);
    // Every chunk waits a little at the site, so that the kill lands in the middle of the upload.
    chunkFault(-1, 1000, devsite::ChunkFault::Kind::Delay, 30);

    Child child({KORVEX_CRASH_CHILD, site->baseURL(), (env.root() / "client.db").string(), path});
    ASSERT_TRUE(child.started());
    int64_t reached = 0;
    while (reached < 20) {
        std::optional<std::string> line = child.line();
        ASSERT_TRUE(line.has_value()) << "the child ended before its upload was under way";
        const utils::json event = utils::ParseJSON(*line).value();
        reached = event["data"].value("progress", int64_t{0});
    }
    child.kill();

    ASSERT_EQ(db->ListTasks(10)->size(), 1u);
    const store::UploadTask killed = db->ListTasks(10)->front();
    EXPECT_EQ(killed.Status, "uploading");
    ASSERT_FALSE(killed.UploadID.empty());

    service->ResumePending();
    ASSERT_TRUE(events.waitSettled(1));

    const store::UploadTask done = task(killed.ID);
    EXPECT_EQ(done.Status, "done");
    EXPECT_EQ(done.UploadID, killed.UploadID);
    EXPECT_EQ(db->ListTasks(10)->size(), 1u);
    const devsite::UploadReport r = report();
    ASSERT_EQ(r.tasks.size(), 1u);  // resumed, never started afresh
    const devsite::UploadTaskReport& onSite = r.tasks[0];
    EXPECT_TRUE(onSite.merged);
    EXPECT_EQ(onSite.assembledBytes, kFileSize);
    EXPECT_TRUE(sameBytes(onSite.assembledPath, path));
    // Every chunk arrived; at most the one in flight at the kill arrived twice.
    const std::set<int64_t> distinct(onSite.chunksReceived.begin(), onSite.chunksReceived.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kFileSize / kChunk));
    EXPECT_LE(onSite.chunksReceived.size(), distinct.size() + 1);
    EXPECT_EQ(events.count("upload:complete"), 1u);
}

// A queue of small and multi-chunk files, its process killed at random moments again and again:
// each next process resumes, and in the end every file is on the site exactly once, byte for byte.
// The seeds are fixed and printed; KORVEX_KILL_TRIALS sets how many trials run (5 by default).
TEST_F(UploadCrash, RandomKillsNeverLoseOrDuplicateAFile) {
    constexpr int64_t kSmallChunk = 64 * 1024;
    site->uploads().setConfig({{"chunk_size", kSmallChunk}});
    const char* trialsVar = std::getenv("KORVEX_KILL_TRIALS");
    const int trials = trialsVar != nullptr ? std::max(1, std::atoi(trialsVar)) : 5;
    int totalKills = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const uint64_t seed = 20240 + static_cast<uint64_t>(trial);
        std::mt19937_64 random(seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const fs::path dir = env.root() / ("trial" + std::to_string(trial));
        fs::create_directories(dir);
        // Names and bytes of their own in every trial, so that no trial finds another's files.
        std::map<std::string, std::string> files;  // name -> bytes
        const std::vector<size_t> sizes = {
            1000, 30 * 1024, 5 * kSmallChunk + 17, 3 * kSmallChunk, 70 * 1024, 8 * kSmallChunk - 1};
        std::vector<std::string> args = {KORVEX_CRASH_CHILD, site->baseURL(), (dir / "client.db").string()};
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "t" + std::to_string(trial) + "_" + std::to_string(i) + ".png";
            files[name] = uploadtest::randomBytes(sizes[i], seed * 100 + i);
            testsupport::WriteFile(dir / name, files[name]);
            args.push_back((dir / name).string());
        }
        // Each life is killed after a random number of its progress lines, until one runs to the end.
        std::string kills;
        bool finished = false;
        for (int life = 0; !finished; ++life) {
            ASSERT_LT(life, 20) << "the queue never finished";
            if (life == 1) args.resize(3), args.push_back("--resume");
            Child child(args);
            ASSERT_TRUE(child.started());
            const int64_t killAfter = life < 4 ? static_cast<int64_t>(random() % 12) + 1 : -1;
            for (int64_t lines = 0;; ++lines) {
                if (lines == killAfter) {
                    child.kill();
                    kills += " " + std::to_string(killAfter);
                    ++totalKills;
                    break;
                }
                const std::optional<std::string> line = child.line();
                if (!line) break;
                finished = finished || line->find("upload:queue_idle") != std::string::npos;
            }
        }
        std::printf("[ kill     ] trial %d seed %llu killed after lines:%s\n", trial,
                    static_cast<unsigned long long>(seed), kills.empty() ? " none" : kills.c_str());

        auto db = store::Store::Open((dir / "client.db").string());
        ASSERT_TRUE(db.has_value());
        const std::vector<store::UploadTask> rows =
            db->ListTasks(100).value_or(std::vector<store::UploadTask>{});
        EXPECT_EQ(rows.size(), files.size());
        for (const store::UploadTask& row : rows)
            EXPECT_EQ(row.Status, "done") << row.FileName << ": " << row.ErrorMsg;
        std::map<std::string, int> stored;
        for (const devsite::UploadTaskReport& t : report().tasks) {
            if (!files.contains(t.filename) || !t.merged) continue;
            ++stored[t.filename];
            EXPECT_TRUE(testsupport::ReadFile(t.assembledPath) == files[t.filename]) << t.filename;
        }
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(stored[name], 1) << name;
        if (HasFailure()) return;
    }
    std::printf("[ kill     ] %d trials, %d kills\n", trials, totalKills);
}

}  // namespace
}  // namespace upload
