// A writer that dies between a write and its sync: the task database is opened in a child process
// through a file system layer that kills the process at a sync, while tasks are added one commit at a
// time and progress is written as the queue writes it. Every task the child
// was told was stored must be there, as it was last written, after it died.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/store/store.h"
#include "tests/support/temp_env.h"

namespace {

using store::Store;

sqlite3_vfs* realVFS = nullptr;
sqlite3_vfs killingVFS;
sqlite3_io_methods killingMethods;
int (*realSync)(sqlite3_file*, int) = nullptr;

// A new log's header is synced once, at the first commit; the sync after it comes when the log is
// copied into the database. There the process dies: what was written before the sync stays in the
// system's cache, as when a process crashes.
int syncs = 0;
int killAtSync(sqlite3_file* file, int flags) {
    if (++syncs > 1) kill(getpid(), SIGKILL);
    return realSync(file, flags);
}

// The real file with the real methods, but for the sync.
int openKillingAtSync(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = realVFS->xOpen(realVFS, name, file, flags, outFlags);
    if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
    if (killingMethods.iVersion == 0) {
        killingMethods = *file->pMethods;
        realSync = killingMethods.xSync;
        killingMethods.xSync = killAtSync;
    }
    file->pMethods = &killingMethods;
    return rc;
}

// Installed as the process's default file system: only ever called in the child.
void killAtSecondSync() {
    realVFS = sqlite3_vfs_find(nullptr);
    killingVFS = *realVFS;
    killingVFS.zName = "kill-at-sync";
    killingVFS.xOpen = openKillingAtSync;
    sqlite3_vfs_register(&killingVFS, 1);
}

// The child adds tasks and writes each one's progress until a sync kills it, telling the parent
// through `out` each id and progress once the store has answered.
[[noreturn]] void writeUntilKilled(const std::string& path, int out) {
    killAtSecondSync();
    utils::Result<Store> db = Store::Open(path);
    if (!db) _exit(3);
    const std::string longPath = "/photos/" + std::string(2000, 'p');
    for (int i = 0; i < 100'000; ++i) {
        utils::Result<int64_t> id = db->AddTaskEx(longPath + std::to_string(i), "p.jpg", 0, "", "", "queued");
        if (!id) _exit(4);
        for (int64_t percent : {10, 60}) {
            if (!db->UpdateTask(*id, "uploading", percent, "", "", "", "", "up")) _exit(5);
            const std::string line = std::to_string(*id) + " " + std::to_string(percent) + "\n";
            if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(6);
        }
    }
    _exit(7);  // never synced: the test would prove nothing
}

TEST(PowerCut, AWriterKilledBetweenWriteAndSyncLosesNoCommittedTask) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "client.db").string();
    {
        utils::Result<Store> fresh = Store::Open(path);  // the file as a first start leaves it
        ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        writeUntilKilled(path, pipeFds[1]);
    }
    close(pipeFds[1]);
    std::string told;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        told.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed at a sync";

    std::map<int64_t, int64_t> expected;  // id -> last progress the child was told was stored
    for (size_t at = 0; at < told.size();) {
        const size_t end = told.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = told.substr(at, end - at);
        expected[std::stoll(line)] = std::stoll(line.substr(line.find(' ') + 1));
        at = end + 1;
    }
    ASSERT_GT(expected.size(), 100u) << "the child was killed before it stored anything worth checking";

    utils::Result<Store> db = Store::Open(path);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_EQ(db->DamageNotice(), "");
    for (const auto& [id, progress] : expected) {
        utils::Result<store::UploadTask> task = db->GetTask(id);
        ASSERT_TRUE(task.has_value()) << "task " << id << " was lost";
        EXPECT_EQ(task->Progress, progress) << "task " << id;
    }
}

}  // namespace
