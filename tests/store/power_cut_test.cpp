// A writer that dies in the middle of its work: the task database is opened in a child process
// through a file system layer that kills the process at a chosen sync or write. Tasks added one commit
// at a time, with progress written as the queue writes it, must all be there as they were last written
// after a kill between a write and its sync; an admission (many rows in one transaction) killed while
// its rows are being written must have left all of its rows or none.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/store/store.h"
#include "tests/store/pipe_reader.h"
#include "tests/support/temp_env.h"

namespace {

using store::Store;

sqlite3_vfs* realVFS = nullptr;
sqlite3_vfs killingVFS;
sqlite3_io_methods killingMethods;
int (*realSync)(sqlite3_file*, int) = nullptr;
int (*realWrite)(sqlite3_file*, const void*, int, sqlite3_int64) = nullptr;

// How many syncs, and how many writes, pass before the process dies at the next one; -1: none. What
// was written before stays in the system's cache, as when a process crashes; the write it dies at is
// never made.
int syncsBeforeKill = -1;
int writesBeforeKill = -1;

void killWhenCounted(int& left) {
    if (left >= 0 && left-- == 0) kill(getpid(), SIGKILL);
}
int killingSync(sqlite3_file* file, int flags) {
    killWhenCounted(syncsBeforeKill);
    return realSync(file, flags);
}
int killingWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    killWhenCounted(writesBeforeKill);
    return realWrite(file, data, amount, offset);
}

// The real file with the real methods, but for the sync and the write.
int openKilling(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = realVFS->xOpen(realVFS, name, file, flags, outFlags);
    if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
    if (killingMethods.iVersion == 0) {
        killingMethods = *file->pMethods;
        realSync = killingMethods.xSync;
        realWrite = killingMethods.xWrite;
        killingMethods.xSync = killingSync;
        killingMethods.xWrite = killingWrite;
    }
    file->pMethods = &killingMethods;
    return rc;
}

// Installed as the process's default file system: only ever called in the child.
void installKillingFileSystem() {
    realVFS = sqlite3_vfs_find(nullptr);
    killingVFS = *realVFS;
    killingVFS.zName = "killing";
    killingVFS.xOpen = openKilling;
    sqlite3_vfs_register(&killingVFS, 1);
}

// A child process running `work`, which tells the parent what it stored through the pipe it is given;
// what it told, once it has died by SIGKILL (nullopt when it ended otherwise).
template <typename Work>
std::optional<std::string> toldByKilledChild(Work work) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        installKillingFileSystem();
        work(pipeFds[1]);
        _exit(7);  // never killed: the test would prove nothing
    }
    close(pipeFds[1]);
    const std::string told = storetest::readUntilClosed(pipeFds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return std::nullopt;
    return told;
}

void tell(int out, const std::string& line) {
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(6);
}

// The child adds tasks and writes each one's progress until a sync kills it, telling the parent
// through `out` each id and progress once the store has answered. A new log's header is synced once,
// at the first commit; the sync after it comes when the log is copied into the database: there the
// process dies.
void writeUntilKilled(const std::string& path, int out) {
    syncsBeforeKill = 1;
    utils::Result<Store> db = Store::Open(path);
    if (!db) _exit(3);
    const std::string longPath = "/photos/" + std::string(2000, 'p');
    for (int i = 0; i < 100'000; ++i) {
        utils::Result<int64_t> id = db->AddTaskEx(longPath + std::to_string(i), "p.jpg", 0, "", "", "queued");
        if (!id) _exit(4);
        for (int64_t percent : {10, 60}) {
            if (!db->UpdateTask(*id, "uploading", percent, "", "", "", "", "up")) _exit(5);
            tell(out, std::to_string(*id) + " " + std::to_string(percent) + "\n");
        }
    }
}

TEST(PowerCut, AWriterKilledBetweenWriteAndSyncLosesNoCommittedTask) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "client.db").string();
    {
        utils::Result<Store> fresh = Store::Open(path);  // the file as a first start leaves it
        ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    }
    const std::optional<std::string> told = toldByKilledChild([&](int out) { writeUntilKilled(path, out); });
    ASSERT_TRUE(told.has_value()) << "the child was not killed at a sync";

    std::map<int64_t, int64_t> expected;  // id -> last progress the child was told was stored
    for (size_t at = 0; at < told->size();) {
        const size_t end = told->find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = told->substr(at, end - at);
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

// Admissions of kRows rows each, one after the other, until a write kills the child; the parent is
// told the number of each admission once the store has answered.
constexpr int kRows = 400;
std::string admissionFolder(int admission) {
    return "/admission" + std::to_string(admission) + "/";
}
void admitUntilKilled(const std::string& path, int writesBefore, int out) {
    utils::Result<Store> db = Store::Open(path);
    if (!db) _exit(3);
    writesBeforeKill = writesBefore;
    for (int admission = 0; admission < 10'000; ++admission) {
        std::vector<store::NewTask> rows(kRows);
        for (int i = 0; i < kRows; ++i) {
            rows[i].LocalPath =
                admissionFolder(admission) + std::to_string(i) + std::string(200, 'p') + ".jpg";
            rows[i].FileName = "p.jpg";
            rows[i].Status = "queued";
        }
        if (utils::Result<std::vector<store::UploadTask>> added = db->AddTasks(std::move(rows));
            !added || added->size() != kRows)
            _exit(4);
        tell(out, std::to_string(admission) + "\n");
    }
}

// Killed at the first write of an admission, amid one, at the end of one, while the log is copied
// into the database.
TEST(PowerCut, AnAdmissionKilledWhileItsRowsAreWrittenLeavesAllOfThemOrNone) {
    for (const int writesBefore : {0, 9, 61, 260, 1100}) {
        SCOPED_TRACE("killed after " + std::to_string(writesBefore) + " writes");
        testsupport::TempDir dir;
        const std::string path = (dir.path() / "client.db").string();
        {
            utils::Result<Store> fresh = Store::Open(path);
            ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
        }
        const std::optional<std::string> told =
            toldByKilledChild([&](int out) { admitUntilKilled(path, writesBefore, out); });
        ASSERT_TRUE(told.has_value()) << "the child was not killed at a write";
        const auto answered = static_cast<int>(std::ranges::count(*told, '\n'));

        utils::Result<Store> db = Store::Open(path);
        ASSERT_TRUE(db.has_value()) << db.error().message();
        std::map<int, int> rowsOf;  // admission -> rows found
        const std::vector<store::UploadTask> rows = db->ListTasks(1'000'000).value();
        for (const store::UploadTask& t : rows) {
            for (int admission = 0; admission <= answered; ++admission) {
                if (t.LocalPath.starts_with(admissionFolder(admission))) ++rowsOf[admission];
            }
        }
        for (int admission = 0; admission < answered; ++admission)
            EXPECT_EQ(rowsOf[admission], kRows) << "admission " << admission << " was answered";
        // The one under way when the process died: whole or absent, never cut.
        EXPECT_TRUE(rowsOf[answered] == 0 || rowsOf[answered] == kRows) << rowsOf[answered] << " rows";
        EXPECT_EQ(rows.size(), static_cast<size_t>((answered + (rowsOf[answered] > 0)) * kRows));
    }
}

}  // namespace
