#include "app/store/store.h"

#include <atomic>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/utils/files/file_io.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using store::UploadTask;
using testsupport::TempDir;

// Direct access to the database file, bypassing the store: the test's independent view.
class RawDB {
  public:
    // sqlite3_open creates a missing file but not a missing folder, so a test that seeds the file
    // before the store opens has to create the parent folder first.
    explicit RawDB(const fs::path& path) { sqlite3_open(utils::PathText(path).c_str(), &db_); }
    ~RawDB() { sqlite3_close(db_); }
    // A copy would share the handle and both destructors would close it.
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    // ASSERT_EQ needs a void function, and on failure it leaves only this helper: the test is
    // marked failed but the calling code carries on.
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }
    // Every row as text cells.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* s = nullptr;
        // A statement that does not compile gives the same empty result as a query without rows,
        // so callers compare against expected rows or check the size before indexing where that
        // matters.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // SQLite converts integers to text here, so 1 arrives as "1"; a null pointer means
                // SQL NULL and is spelled "<null>" to keep it apart from an empty string.
                const auto* t = sqlite3_column_text(s, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
  protected:
    // Moves the store out of the result, so the caller holds it alone and its scope decides when
    // the store goes away.
    Store open() {
        auto s = Store::Open(dbPath().string());
        if (!s) ADD_FAILURE() << s.error().message();
        return std::move(*s);
    }
    fs::path dbPath() const { return dir_.path() / "data" / "client.db"; }

    // A failed insert is recorded without stopping the test and yields 0, which no row of a fresh
    // table has, since SQLite numbers them from 1. The streamed message is evaluated only when the
    // expectation fails, so error() is not called on a success.
    int64_t add(Store& s, const std::string& status, const std::string& name = "a.jpg") {
        auto id = s.AddTaskEx("/pics/" + name, name, 0, "", "manual", status);
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or(0);
    }
    // Keeps the order of the list, so comparing the ids checks both which tasks came back and how
    // they were sorted.
    static std::vector<int64_t> ids(const std::vector<UploadTask>& tasks) {
        std::vector<int64_t> out;
        for (const UploadTask& t : tasks)
            out.push_back(t.ID);
        return out;
    }

    TempDir dir_;
};

TEST_F(StoreTest, FreshFileGetsTheExactSchema) {
    Store s = open();
    ASSERT_TRUE(s.Close());
    RawDB raw(dbPath());
    // name, declared type, not null, default, primary key
    const std::vector<std::vector<std::string>> want = {
        {"id", "INTEGER", "0", "<null>", "1"},
        {"local_path", "TEXT", "1", "<null>", "0"},
        {"file_name", "TEXT", "1", "<null>", "0"},
        {"parent_id", "INTEGER", "1", "0", "0"},
        {"status", "TEXT", "1", "'queued'", "0"},
        {"progress", "INTEGER", "1", "0", "0"},
        {"remote_id", "TEXT", "1", "''", "0"},
        {"external_link", "TEXT", "1", "''", "0"},
        {"direct_link", "TEXT", "1", "''", "0"},
        {"error_msg", "TEXT", "1", "''", "0"},
        {"upload_id", "TEXT", "1", "''", "0"},
        {"file_hash", "TEXT", "1", "''", "0"},
        {"source", "TEXT", "1", "'manual'", "0"},
        {"relative_path", "TEXT", "1", "''", "0"},
        {"created_at", "INTEGER", "1", "<null>", "0"},
        {"updated_at", "INTEGER", "1", "<null>", "0"},
        // The admitted file's identity: NULL where it was never recorded.
        {"file_device", "INTEGER", "0", "<null>", "0"},
        {"file_inode", "INTEGER", "0", "<null>", "0"},
        {"file_size", "INTEGER", "0", "<null>", "0"},
        {"file_mtime_ns", "INTEGER", "0", "<null>", "0"},
    };
    EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", COALESCE(dflt_value,'<null>'), pk "
                       "FROM pragma_table_info('kvx_client_upload_tasks')"),
              want);
    auto sql = raw.rows("SELECT sql FROM sqlite_master WHERE name='kvx_client_upload_tasks'");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_NE(sql[0][0].find("AUTOINCREMENT"), std::string::npos);
    // One index besides the primary key: status look-ups never scan the whole history.
    EXPECT_EQ(raw.rows("SELECT name, tbl_name FROM sqlite_master WHERE type='index'"),
              (std::vector<std::vector<std::string>>{
                  {"idx_kvx_client_upload_tasks_status", "kvx_client_upload_tasks"}}));
    for (const char* lookup :
         {"SELECT COUNT(1) FROM kvx_client_upload_tasks WHERE status='waiting'",
          "SELECT id FROM kvx_client_upload_tasks WHERE status IN ('queued','uploading') "
          "ORDER BY id ASC"}) {
        std::string plan;
        for (const auto& step : raw.rows(std::string("EXPLAIN QUERY PLAN ") + lookup))
            plan += step.back() + "; ";
        EXPECT_NE(plan.find("INDEX idx_kvx_client_upload_tasks_status"), std::string::npos)
            << lookup << ": " << plan;
        EXPECT_EQ(plan.find("SCAN kvx_client_upload_tasks"), std::string::npos) << lookup << ": " << plan;
    }
}

// The first store is only destroyed, not closed explicitly, so this also shows that rows survive a
// plain end of scope. The schema text is taken before and after the second open and must be
// identical.
TEST_F(StoreTest, ReopeningKeepsRowsAndChangesNothing) {
    {
        Store s = open();
        add(s, "waiting", "one.jpg");
        add(s, "done", "two.jpg");
    }
    const std::string schema = RawDB(dbPath()).rows("SELECT sql FROM sqlite_master")[0][0];
    Store s = open();
    auto tasks = s.ListTasks(0);
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 2u);
    // The newest row comes first: two.jpg was added second and is at index 0, the waiting one.jpg
    // at index 1.
    EXPECT_EQ((*tasks)[0].FileName, "two.jpg");
    EXPECT_EQ((*tasks)[1].Status, "waiting");
    ASSERT_TRUE(s.Close());
    EXPECT_EQ(RawDB(dbPath()).rows("SELECT sql FROM sqlite_master")[0][0], schema);
}

TEST_F(StoreTest, OldDatabaseGainsTheRelativePathAndFileIdentityColumns) {
    fs::create_directories(dbPath().parent_path());
    {
        RawDB raw(dbPath());
        raw.exec(
            "CREATE TABLE kvx_client_upload_tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, local_path TEXT NOT "
            "NULL, "
            "file_name TEXT NOT NULL, parent_id INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT "
            "'queued', "
            "progress INTEGER NOT NULL DEFAULT 0, remote_id TEXT NOT NULL DEFAULT '', external_link TEXT NOT "
            "NULL "
            "DEFAULT '', direct_link TEXT NOT NULL DEFAULT '', error_msg TEXT NOT NULL DEFAULT '', upload_id "
            "TEXT "
            "NOT NULL DEFAULT '', file_hash TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT 'manual', "
            "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
        raw.exec(
            "INSERT INTO kvx_client_upload_tasks (local_path, file_name, status, progress, remote_id, "
            "created_at, "
            "updated_at) VALUES ('/old/x.png', 'x.png', 'done', 100, 'r1', 5, 6)");
    }
    Store s = open();
    EXPECT_EQ(RawDB(dbPath()).rows("SELECT name FROM sqlite_master WHERE type='index'"),
              (std::vector<std::vector<std::string>>{{"idx_kvx_client_upload_tasks_status"}}));
    auto old = s.GetTask(1);
    ASSERT_TRUE(old) << old.error().message();
    EXPECT_EQ(old->RelativePath, "");
    EXPECT_EQ(old->RemoteID, "r1");
    EXPECT_EQ(old->CreatedAt, 5);
    EXPECT_EQ(old->Identity, std::nullopt) << "a row made before identities were kept has none";
    auto id = s.AddTaskWithRel("/new/y.png", "y.png", "Trip/y.png", 0, "", "", "");
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(s.GetTask(*id)->RelativePath, "Trip/y.png");
    EXPECT_EQ(s.GetTask(*id)->Identity, std::nullopt);

    // Unsigned numbers of any size come back as they went in.
    const utils::FileIdentity identity{.Device = 0xFD00'0000'0000'0001,
                                       .Index = uint64_t{1} << 63 | 42,
                                       .Size = 5'000'000'000,
                                       .ModifiedNs = 1'700'000'000'123'456'789};
    auto identified = s.AddTaskWithRel("/new/z.png", "z.png", "", 0, "", "", "", identity);
    ASSERT_TRUE(identified) << identified.error().message();
    EXPECT_EQ(s.GetTask(*identified)->Identity, identity);
}

// The database holds local paths and links: its file and its journal are readable by this user only,
// also when SQLite makes the journal for another connection, and files an older client left wider are
// narrowed when the store opens.
TEST_F(StoreTest, DatabaseAndJournalAreTheUsersOnly) {
    if (testsys::kWindows) GTEST_SKIP() << "POSIX permission bits (Windows: the profile's access list)";
    const mode_t old = umask(022);
    {
        Store s = open();
        add(s, "waiting");
    }
    EXPECT_EQ(testsys::PosixMode(dbPath()), 0600u);
    // The write-ahead log and its index, made by SQLite beside the file while a connection writes.
    const fs::path wal = dbPath().string() + "-wal";
    const fs::path shm = dbPath().string() + "-shm";
    {
        RawDB raw(dbPath());
        raw.exec(
            "BEGIN; INSERT INTO kvx_client_upload_tasks (local_path, file_name, created_at, updated_at) "
            "VALUES ('/a', 'a', 1, 1)");
        for (const fs::path& p : {wal, shm}) {
            ASSERT_TRUE(fs::exists(p)) << p;
            EXPECT_EQ(testsys::PosixMode(p), 0600u) << p;
        }
        raw.exec("COMMIT");
    }

    // Files left wider by an older version are narrowed at the next open.
    testsupport::WriteFile(wal, "");
    for (const fs::path& p : {dbPath(), wal})
        fs::permissions(p, fs::perms(0644));
    {
        Store s = open();
        EXPECT_EQ(s.ListTasks(0).value_or(std::vector<UploadTask>{}).size(), 2u);
        EXPECT_EQ(testsys::PosixMode(wal), 0600u);
    }
    EXPECT_EQ(testsys::PosixMode(dbPath()), 0600u);
    umask(old);
}

// A file that is not a database is never overwritten: it is kept whole under another name (more
// cases in damage_test.cpp).
TEST_F(StoreTest, OpenKeepsAFileThatIsNotADatabaseAside) {
    fs::create_directories(dbPath().parent_path());
    // An SQLite file starts with a fixed header text, so a run of one letter cannot be taken for a
    // database.
    const std::string junk(4096, 'x');
    testsupport::WriteFile(dbPath(), junk);
    auto s = Store::Open(dbPath().string());
    // Opening still succeeds, and the notice is how the caller learns that the former file was set
    // aside.
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->DamageNotice().empty());
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dbPath().parent_path())) {
        // The file set aside keeps the database name as its prefix, here "client.db.damaged-" and
        // a suffix, and stays in the same folder.
        if (e.path().filename().string().starts_with(dbPath().filename().string() + ".damaged-"))
            aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(aside[0]), junk);

    EXPECT_FALSE(Store::Open(dir_.path().string()));  // a directory
}

// The relative path is trimmed and, if anything is left, becomes the file name with backslashes
// turned into slashes; the stored relative path keeps its backslashes. An empty or blank one falls
// back to the given name. An empty status becomes "waiting", which differs from the column default
// 'queued', and an empty source becomes "manual".
TEST_F(StoreTest, InsertNormalisesNameRelativePathStatusAndSource) {
    struct Case {
        const char* rel;
        const char* status;
        const char* source;
        const char* wantName;
        const char* wantRel;
        const char* wantStatus;
        const char* wantSource;
    };
    Store s = open();
    // Taken before the inserts, so that each creation time must lie between this second and the
    // one at the check.
    const int64_t before = std::time(nullptr);
    for (const Case& c : {
             Case{"Trip\\day1\\a.jpg", "queued", "clipboard", "Trip/day1/a.jpg", "Trip\\day1\\a.jpg",
                  "queued", "clipboard"},
             Case{"  Trip/b.jpg \t", "waiting", "manual", "Trip/b.jpg", "Trip/b.jpg", "waiting", "manual"},
             Case{"", "", "", "given.jpg", "", "waiting", "manual"},
             Case{"   ", "failed", "remote_url", "given.jpg", "", "failed", "remote_url"},
         }) {
        SCOPED_TRACE(c.rel);
        auto id = s.AddTaskWithRel("/home/u/given.jpg", "given.jpg", c.rel, 42, "abc", c.source, c.status);
        ASSERT_TRUE(id) << id.error().message();
        auto t = s.GetTask(*id);
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ(t->FileName, c.wantName);
        EXPECT_EQ(t->RelativePath, c.wantRel);
        EXPECT_EQ(t->Status, c.wantStatus);
        EXPECT_EQ(t->Source, c.wantSource);
        EXPECT_EQ(t->LocalPath, "/home/u/given.jpg");
        EXPECT_EQ(t->ParentID, 42);
        EXPECT_EQ(t->FileHash, "abc");
        EXPECT_EQ(t->Progress, 0);
        // Joining the five strings tests them at once: the result is empty only if each of them
        // is.
        EXPECT_EQ(t->RemoteID + t->ExternalLink + t->DirectLink + t->ErrorMsg + t->UploadID, "");
        EXPECT_EQ(t->CreatedAt, t->UpdatedAt);
        EXPECT_GE(t->CreatedAt, before);
        EXPECT_LE(t->CreatedAt, std::time(nullptr));
    }
}

// One admission's rows in one transaction: each stored as a single insert would store it, and returned
// exactly as a read of it gives it back, in order.
TEST_F(StoreTest, AnAdmissionsRowsAreAddedTogetherAndReturnedAsStored) {
    Store s = open();
    const int64_t earlier = add(s, "done");
    const utils::FileIdentity identity{.Device = ~uint64_t{0}, .Index = 77, .Size = 3000, .ModifiedNs = 1};
    std::vector<store::NewTask> rows = {
        {"/pics/a.jpg", "a.jpg", "", 5, "hash-a", "sync", "queued", identity},
        {"/pics/Trip/b.jpg", "b.jpg", " Trip\\day1\\b.jpg ", 5, "", "", "", std::nullopt},
        {"/pics/c'); DROP TABLE kvx_client_upload_tasks;--", "c", "", 0, "", "manual", "waiting", identity},
    };
    auto added = s.AddTasks(rows);
    ASSERT_TRUE(added) << added.error().message();
    ASSERT_EQ(added->size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const UploadTask& got = (*added)[i];
        EXPECT_GT(got.ID, i == 0 ? earlier : (*added)[i - 1].ID);
        EXPECT_EQ(got.LocalPath, rows[i].LocalPath);
        EXPECT_EQ(s.GetTask(got.ID).value_or(UploadTask{}), got);
    }
    EXPECT_EQ((*added)[0].Identity, identity);
    EXPECT_EQ((*added)[1].FileName, "Trip/day1/b.jpg");
    EXPECT_EQ((*added)[1].RelativePath, "Trip\\day1\\b.jpg");
    EXPECT_EQ((*added)[1].Status + " " + (*added)[1].Source, "waiting manual");
    EXPECT_EQ(s.ListTasks(10)->size(), 4u);
    EXPECT_EQ(s.QueuedIDs().value(), (std::vector<int64_t>{(*added)[0].ID}));

    auto none = s.AddTasks({});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(s.ListTasks(10)->size(), 4u);
}

TEST_F(StoreTest, ValuesAreStoredVerbatimNeverAsSQL) {
    Store s = open();
    const std::string hostile = "x'); DROP TABLE kvx_client_upload_tasks; --";
    const std::string unicode = "/home/u/图片/商品 \"主图\" 1.jpg";
    // The quoting text goes in as name, hash, source and status, and the path carries non-ASCII
    // letters and double quotes, so several bound columns are tried in one insert.
    auto id = s.AddTaskEx(unicode, hostile, 0, hostile, hostile, hostile);
    ASSERT_TRUE(id) << id.error().message();
    auto t = s.GetTask(*id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->LocalPath, unicode);
    EXPECT_EQ(t->FileName, hostile);
    EXPECT_EQ(t->Status, hostile);
    auto byStatus = s.ListByStatus(hostile);
    ASSERT_TRUE(byStatus);
    EXPECT_EQ(ids(*byStatus), std::vector<int64_t>{*id});
    // Pasted into the SQL, this text would match every row and count 1. Bound as a value it
    // matches none, and -1 would mean that the call itself failed.
    EXPECT_EQ(s.CountByStatus("' OR 1=1 --").value_or(-1), 0);
}

// An id that never existed and one that was deleted both give an error instead of an empty task.
TEST_F(StoreTest, MissingTaskIsAnError) {
    Store s = open();
    EXPECT_FALSE(s.GetTask(1));
    const int64_t id = add(s, "waiting");
    ASSERT_TRUE(s.DeleteTask(id));
    EXPECT_FALSE(s.GetTask(id));
}

TEST_F(StoreTest, ListTasksIsNewestFirstWithADefaultLimit) {
    // The store opens first because the raw inserts below need its table.
    Store s = open();
    {
        // Rows written in one transaction: each auto-committed insert would wait for a sync.
        RawDB raw(dbPath());
        raw.exec("BEGIN");
        for (int i = 0; i < 250; ++i) {
            raw.exec(
                "INSERT INTO kvx_client_upload_tasks (local_path, file_name, status, created_at, updated_at) "
                "VALUES ('/p/a.jpg', 'a.jpg', 'done', 1, 1)");
        }
        raw.exec("COMMIT");
    }
    struct Case {
        int64_t limit;
        size_t want;
    };
    // Zero and negative limits mean 100, and a limit above the row count returns all 250 rows. Ids
    // run from 1 to 250, so index i holds 250 - i: the default list goes from 250 down to 151. All
    // rows share one timestamp, so the creation time cannot produce this order.
    for (const Case& c : {Case{0, 100}, Case{-5, 100}, Case{1, 1}, Case{200, 200}, Case{1000, 250}}) {
        SCOPED_TRACE(c.limit);
        auto tasks = s.ListTasks(c.limit);
        ASSERT_TRUE(tasks);
        ASSERT_EQ(tasks->size(), c.want);
        for (size_t i = 0; i < tasks->size(); ++i)
            EXPECT_EQ((*tasks)[i].ID, 250 - static_cast<int64_t>(i));
    }
}

TEST_F(StoreTest, StatusListsCountsAndPendingTasks) {
    Store s = open();
    const int64_t w1 = add(s, "waiting");
    const int64_t u1 = add(s, "uploading");
    const int64_t q1 = add(s, "queued");
    const int64_t w2 = add(s, "waiting");
    const int64_t d1 = add(s, "done");
    const int64_t u2 = add(s, "uploading");

    EXPECT_EQ(ids(s.ListByStatus("waiting").value()), (std::vector<int64_t>{w1, w2}));
    EXPECT_EQ(ids(s.PendingTasks().value()), (std::vector<int64_t>{u1, q1, u2}));
    const int64_t q2 = add(s, "queued");
    EXPECT_EQ(s.QueuedIDs().value(), (std::vector<int64_t>{q1, q2}));
    EXPECT_TRUE(s.ListByStatus("nothing")->empty());
    for (auto [status, n] : {std::pair<const char*, int64_t>{"waiting", 2},
                             {"uploading", 2},
                             {"queued", 2},
                             {"done", 1},
                             {"failed", 0}}) {
        EXPECT_EQ(s.CountByStatus(status).value_or(-1), n) << status;
    }
    (void)d1;
}

TEST_F(StoreTest, StatusTransitionsOfTheQueue) {
    Store s = open();
    const int64_t a = add(s, "waiting");
    const int64_t b = add(s, "waiting");
    const int64_t c = add(s, "uploading");

    // Both calls return the number of rows they changed: two waiting tasks are promoted here, and
    // one uploading task is reset further down.
    EXPECT_EQ(s.PromoteStatus("waiting", "queued").value_or(-1), 2);
    EXPECT_EQ(s.PromoteStatus("waiting", "queued").value_or(-1), 0);  // nothing left: 0, no error
    EXPECT_EQ(s.ResetStatus("uploading", "queued").value_or(-1), 1);
    EXPECT_EQ(ids(s.PendingTasks().value()), (std::vector<int64_t>{a, b, c}));

    // After the id come status, progress, remote id, external link, direct link, error message and
    // upload id. Neighbouring arguments are mostly strings, so a swapped pair would still compile.
    ASSERT_TRUE(s.UpdateTask(a, "uploading", 40, "", "", "", "", "up-1"));
    ASSERT_TRUE(s.UpdateTask(a, "done", 100, "f9", "https://x/s/f9", "https://x/d/f9.jpg", "", "up-1"));
    auto done = s.GetTask(a).value();
    EXPECT_EQ(std::tie(done.Status, done.Progress, done.RemoteID, done.ExternalLink, done.DirectLink,
                       done.UploadID),
              std::make_tuple("done", 100, "f9", "https://x/s/f9", "https://x/d/f9.jpg", "up-1"));

    // A retry writes every value: empty links clear the old ones, the upload id is kept by passing it.
    ASSERT_TRUE(s.UpdateTask(a, "queued", 0, "", "", "", "", done.UploadID));
    auto retried = s.GetTask(a).value();
    EXPECT_EQ(retried.Status, "queued");
    EXPECT_EQ(retried.RemoteID + retried.ExternalLink + retried.DirectLink, "");
    EXPECT_EQ(retried.UploadID, "up-1");
    // The update has no argument for the file name, which must come through unchanged.
    EXPECT_EQ(retried.FileName, done.FileName);

    ASSERT_TRUE(s.UpdateTask(b, "failed", 12, "", "", "", "网络错误", "up-2"));
    EXPECT_EQ(s.GetTask(b)->ErrorMsg, "网络错误");
    // A task removed while it uploads: later writes change nothing and do not fail.
    ASSERT_TRUE(s.DeleteTask(c));
    EXPECT_TRUE(s.UpdateTask(c, "uploading", 50, "", "", "", "", ""));
    EXPECT_FALSE(s.GetTask(c));
}

TEST_F(StoreTest, EveryStatusIsCountedAndEveryFailureRequeuedInOneStatement) {
    Store s = open();
    EXPECT_TRUE(s.CountEveryStatus()->empty());
    const int64_t failed = add(s, "failed");
    ASSERT_TRUE(s.UpdateTask(failed, "failed", 35, "r1", "https://x/s", "https://x/d", "网络错误", "up-7"));
    const int64_t done = add(s, "done");
    ASSERT_TRUE(s.UpdateTask(done, "done", 100, "r2", "https://x/s2", "https://x/d2", "", "up-8"));
    add(s, "waiting");
    add(s, "waiting");
    EXPECT_EQ(s.CountEveryStatus().value(),
              (std::map<std::string, int64_t>{{"done", 1}, {"failed", 1}, {"waiting", 2}}));

    EXPECT_EQ(s.RequeueFailed().value_or(-1), 1);
    const UploadTask requeued = s.GetTask(failed).value();
    EXPECT_EQ(std::tie(requeued.Status, requeued.Progress, requeued.RemoteID, requeued.ExternalLink,
                       requeued.DirectLink, requeued.ErrorMsg, requeued.UploadID),
              std::make_tuple("queued", 0, "", "", "", "", "up-7"));
    EXPECT_EQ(s.GetTask(done)->ExternalLink, "https://x/s2");  // other statuses untouched
    EXPECT_EQ(s.RequeueFailed().value_or(-1), 0);
}

TEST_F(StoreTest, ParentFolderUpdatesAndDeletes) {
    Store s = open();
    const int64_t w1 = add(s, "waiting");
    const int64_t w2 = add(s, "waiting");
    const int64_t q = add(s, "queued");

    // Sets both waiting tasks to 77; the next call then overrides only the second, and the queued
    // task keeps 0.
    ASSERT_TRUE(s.SetParentIDByStatus("waiting", 77));
    ASSERT_TRUE(s.SetTaskParentID(w2, 88));
    EXPECT_EQ(s.GetTask(w1)->ParentID, 77);
    EXPECT_EQ(s.GetTask(w2)->ParentID, 88);
    EXPECT_EQ(s.GetTask(q)->ParentID, 0);

    EXPECT_EQ(s.DeleteByStatus("waiting").value_or(-1), 2);
    EXPECT_EQ(s.DeleteByStatus("waiting").value_or(-1), 0);
    EXPECT_EQ(ids(s.ListTasks(0).value()), std::vector<int64_t>{q});

    // Ids are never reused, even after the newest row is deleted.
    ASSERT_TRUE(s.DeleteTask(q));
    // The table is empty at this point, so a plain rowid would start again at 1. AUTOINCREMENT
    // remembers the highest id used, which is 3 here, and must hand out a larger one.
    EXPECT_GT(add(s, "waiting"), q);
}

TEST_F(StoreTest, EveryOperationFailsCleanlyAfterClose) {
    Store s = open();
    const int64_t id = add(s, "waiting");
    ASSERT_TRUE(s.Close());
    EXPECT_TRUE(s.Close());  // a second close is a no-op

    std::vector<std::string> errors;
    auto keep = [&](const auto& r) { errors.push_back(r ? "succeeded" : r.error().message()); };
    keep(s.AddTaskWithRel("/a", "a", "", 0, "", "", ""));
    keep(s.AddTaskEx("/a", "a", 0, "", "", ""));
    keep(s.GetTask(id));
    keep(s.ListTasks(10));
    keep(s.ListByStatus("waiting"));
    keep(s.PendingTasks());
    keep(s.AddTasks(std::vector<store::NewTask>(1)));
    keep(s.QueuedIDs());
    keep(s.CountByStatus("waiting"));
    keep(s.UpdateTask(id, "queued", 0, "", "", "", "", ""));
    keep(s.PromoteStatus("waiting", "queued"));
    keep(s.ResetStatus("uploading", "queued"));
    keep(s.SetParentIDByStatus("waiting", 1));
    keep(s.SetTaskParentID(id, 1));
    keep(s.DeleteByStatus("waiting"));
    keep(s.DeleteTask(id));
    for (const std::string& e : errors)
        EXPECT_EQ(e, "store closed");

    Store moved = open();
    Store target = std::move(moved);
    EXPECT_EQ(moved.ListTasks(1).error().message(), "store closed");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(target.ListTasks(1)->size(), 1u);
}

TEST_F(StoreTest, ConcurrentWritersKeepEveryRow) {
    Store s = open();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 40;
    // Sized before the threads start, and each thread appends only to its own inner list, so no
    // lock is needed.
    std::vector<std::vector<int64_t>> added(kThreads);
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i) + ".jpg";
                auto id = s.AddTaskEx("/p/" + name, name, t, "", "manual", "queued");
                if (!id) {
                    ++failures;
                    continue;
                }
                added[t].push_back(*id);
                // Progress writes and reads interleaved with other threads' inserts.
                if (!s.UpdateTask(*id, "uploading", i, "", "", "", "", "u" + name)) ++failures;
                // Reading the row back checks that the returned id belongs to this thread's own
                // insert and not to one that another thread made in between.
                auto back = s.GetTask(*id);
                if (!back || back->FileName != name || back->UploadID != "u" + name) ++failures;
                if (!s.ListTasks(20)) ++failures;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Two threads given the same id would make this set smaller than 4 * 40 = 160.
    std::set<int64_t> unique;
    for (const auto& list : added)
        unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(s.CountByStatus("uploading").value_or(-1), kThreads * kPerThread);
}

TEST_F(StoreTest, CloseWhileWorkersWriteNeverTouchesAFreedHandle) {
    Store s = open();
    const int64_t id = add(s, "uploading");
    std::atomic<bool> closed = false;
    std::atomic<int> unexpected = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            // Keep writing until well after the close: each result is success or "store closed".
            for (int after = 0; after < 50;) {
                // The flag is read before the write. It is set only after Close has returned, so
                // if it was already true the write must fail. Read afterwards, it could turn true
                // just after a legitimate success and count that as unexpected.
                const bool wasClosed = closed.load();
                auto r = s.UpdateTask(id, "uploading", 1, "", "", "", "", "");
                if (!r && r.error().message() != "store closed") ++unexpected;
                if (wasClosed) {
                    if (r) ++unexpected;
                    // Only attempts begun after the close count towards the 50, so the loop lasts
                    // as long as the close takes.
                    ++after;
                }
            }
        });
    }
    ASSERT_TRUE(s.Close());
    closed = true;
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(unexpected.load(), 0);
}

TEST(UploadTaskJSON, KeysInDeclaredOrderAndRoundTrip) {
    // The values differ from each other and only ErrorMsg is empty, so two swapped fields would
    // show in the round trip.
    UploadTask t{.ID = 7,
                 .LocalPath = "/p/<a>.jpg",
                 .FileName = "a.jpg",
                 .RelativePath = "Trip/a.jpg",
                 .ParentID = 3,
                 .Status = "done",
                 .Progress = 100,
                 .RemoteID = "r",
                 .ExternalLink = "e",
                 .DirectLink = "d",
                 .ErrorMsg = "",
                 .UploadID = "u",
                 .FileHash = "h",
                 .Source = "manual",
                 .CreatedAt = 1700000000,
                 .UpdatedAt = 1700000001};
    // ordered_json keeps insertion order; the plain json type would sort the keys.
    const utils::ordered_json j = store::ToJSON(t);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "local_path", "file_name", "relative_path", "parent_id",
                                              "status", "progress", "remote_id", "external_link",
                                              "direct_link", "error_msg", "upload_id", "file_hash", "source",
                                              "created_at", "updated_at"}));
    EXPECT_NE(utils::DumpJSON(j).find("\\u003ca\\u003e"), std::string::npos);

    UploadTask back;
    ASSERT_TRUE(store::FromJSON(utils::json::parse(j.dump()), back));
    EXPECT_EQ(back, t);
    // An id given as a string is refused, not converted to a number.
    EXPECT_FALSE(store::FromJSON(utils::json::parse(R"({"id":"7"})"), back));
    // An empty list must be written as an empty array, not as null.
    EXPECT_EQ(store::ToJSON(std::vector<UploadTask>{}).dump(), "[]");
}

}  // namespace
