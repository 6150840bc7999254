#include "app/store/store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include "app/utils/config/datadir.h"
#include "app/utils/core/encoding.h"
#include "app/utils/files/file_io.h"

namespace store {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS kvx_client_upload_tasks ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "local_path TEXT NOT NULL, "
    "file_name TEXT NOT NULL, "
    "parent_id INTEGER NOT NULL DEFAULT 0, "
    "status TEXT NOT NULL DEFAULT 'queued', "
    "progress INTEGER NOT NULL DEFAULT 0, "
    "remote_id TEXT NOT NULL DEFAULT '', "
    "external_link TEXT NOT NULL DEFAULT '', "
    "direct_link TEXT NOT NULL DEFAULT '', "
    "error_msg TEXT NOT NULL DEFAULT '', "
    "upload_id TEXT NOT NULL DEFAULT '', "
    "file_hash TEXT NOT NULL DEFAULT '', "
    "source TEXT NOT NULL DEFAULT 'manual', "
    "relative_path TEXT NOT NULL DEFAULT '', "
    "created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL, "
    "file_device INTEGER, "
    "file_inode INTEGER, "
    "file_size INTEGER, "
    "file_mtime_ns INTEGER)";

// Databases made before folder uploads lack this column; on a current one the statement fails harmlessly.
constexpr std::string_view kAddRelativePath =
    "ALTER TABLE kvx_client_upload_tasks ADD COLUMN relative_path TEXT NOT NULL DEFAULT ''";

// The admitted file's identity (NULL in rows made before it was recorded). Databases made before it
// lack the columns; on a current one each statement fails harmlessly.
constexpr std::array<std::string_view, 4> kAddIdentity = {
    "ALTER TABLE kvx_client_upload_tasks ADD COLUMN file_device INTEGER",
    "ALTER TABLE kvx_client_upload_tasks ADD COLUMN file_inode INTEGER",
    "ALTER TABLE kvx_client_upload_tasks ADD COLUMN file_size INTEGER",
    "ALTER TABLE kvx_client_upload_tasks ADD COLUMN file_mtime_ns INTEGER",
};

// The queue looks rows up by status all the time (admission counts, the pending rows of every pass,
// promotions); without this each of them scans a table that grows with every upload ever made. Rows
// of one status come out in id order, since the index keeps the row id after the status.
constexpr std::string_view kStatusIndex =
    "CREATE INDEX IF NOT EXISTS idx_kvx_client_upload_tasks_status ON kvx_client_upload_tasks(status)";

constexpr std::string_view kSelectTasks =
    "SELECT id, local_path, file_name, COALESCE(relative_path,''), parent_id, status, progress, remote_id, "
    "external_link, direct_link, error_msg, upload_id, file_hash, source, created_at, updated_at, "
    "file_device, file_inode, file_size, file_mtime_ns "
    "FROM kvx_client_upload_tasks";

constexpr std::string_view kInsertTask =
    "INSERT INTO kvx_client_upload_tasks (local_path, file_name, relative_path, parent_id, status, "
    "file_hash, source, created_at, updated_at, file_device, file_inode, file_size, file_mtime_ns) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kUpdateTask =
    "UPDATE kvx_client_upload_tasks SET status=?, progress=?, remote_id=?, external_link=?, direct_link=?, "
    "error_msg=?, upload_id=?, updated_at=? WHERE id=?";
constexpr std::string_view kUpdateStatus =
    "UPDATE kvx_client_upload_tasks SET status=?, updated_at=? WHERE status=?";
constexpr std::string_view kUpdateParentByStatus =
    "UPDATE kvx_client_upload_tasks SET parent_id=?, updated_at=? WHERE status=?";
constexpr std::string_view kUpdateParentByID =
    "UPDATE kvx_client_upload_tasks SET parent_id=?, updated_at=? WHERE id=?";
constexpr std::string_view kQueuedIDs =
    "SELECT id FROM kvx_client_upload_tasks WHERE status='queued' ORDER BY id ASC";
constexpr std::string_view kCountByStatus = "SELECT COUNT(1) FROM kvx_client_upload_tasks WHERE status=?";
constexpr std::string_view kCountEveryStatus =
    "SELECT status, COUNT(1) FROM kvx_client_upload_tasks GROUP BY status";
constexpr std::string_view kRequeueFailed =
    "UPDATE kvx_client_upload_tasks SET status='queued', progress=0, remote_id='', external_link='', "
    "direct_link='', error_msg='', updated_at=? WHERE status='failed'";
constexpr std::string_view kDeleteByStatus = "DELETE FROM kvx_client_upload_tasks WHERE status=?";
constexpr std::string_view kDeleteByID = "DELETE FROM kvx_client_upload_tasks WHERE id=?";

constexpr int64_t kDefaultListLimit = 100;

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

utils::Error dbError(sqlite3* db) {
    return utils::Error(sqlite3_errmsg(db));
}

// What ends a statement's use: an owned one is finalized; one borrowed from its connection's kept
// statements is reset, its values cleared, and handed back for the next operation.
struct StatementRelease {
    bool* inUse = nullptr;  // the kept statement's mark; null for an owned one
    void operator()(sqlite3_stmt* s) const {
        if (inUse == nullptr) {
            sqlite3_finalize(s);
            return;
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        *inUse = false;
    }
};

// The store's open connection: its handle, and a prepared statement kept for each text it has run, so
// that the next operation of the same text does not parse it again (parsing took an eighth of the CPU
// of a small file's upload, which writes its row four times). Used under the store's mutex only.
class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // No kept statement outlives the handle, so closing it never waits for one.
    ~Connection() {
        for (auto& [sql, kept] : kept_)
            sqlite3_finalize(kept.stmt);
        sqlite3_close_v2(db_);
    }

    sqlite3* handle() const { return db_; }

    // A prepared statement for `sql` and its release: the kept one when it is free, else a new one,
    // kept for later when none is kept yet.
    std::pair<sqlite3_stmt*, StatementRelease> take(std::string_view sql) {
        auto it = kept_.find(sql);
        if (it != kept_.end() && !it->second.inUse) {
            it->second.inUse = true;
            return {it->second.stmt, {&it->second.inUse}};
        }
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                               nullptr) != SQLITE_OK ||
            it != kept_.end())
            return {raw, {}};
        Kept& kept = kept_[std::string(sql)] = {raw, true};
        return {raw, {&kept.inUse}};
    }

  private:
    struct Kept {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    sqlite3* db_;
    std::map<std::string, Kept, std::less<>> kept_;  // by text; the nodes never move
};

// One prepared statement with its values bound in order; released on every way out. Prepared on a
// bare handle (while the database is opened) it is new and finalized; on the store's connection it is
// the kept one.
class Statement {
  public:
    template <typename... Args>
    static utils::Result<Statement> Prepare(sqlite3* db, std::string_view sql, const Args&... args) {
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        return bound(Statement(db, raw, {}), rc, args...);
    }
    template <typename... Args>
    static utils::Result<Statement> Prepare(Connection& c, std::string_view sql, const Args&... args) {
        auto [raw, release] = c.take(sql);
        return bound(Statement(c.handle(), raw, release), raw != nullptr ? SQLITE_OK : SQLITE_ERROR, args...);
    }

    // SQLITE_ROW, SQLITE_DONE or an error code (its text in the connection's message).
    int Step() { return sqlite3_step(stmt_.get()); }
    utils::Status Run() {
        if (Step() != SQLITE_DONE) return utils::Fail(dbError(db_));
        return {};
    }
    // Runs the statement again with other values, all of them bound anew.
    template <typename... Args>
    utils::Status RunWith(const Args&... args) {
        sqlite3_reset(stmt_.get());
        int index = 0;
        if (!(bind(++index, args) && ...)) return utils::Fail(dbError(db_));
        return Run();
    }

    int64_t Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
        if (text == nullptr) return {};
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column)));
    }

  private:
    Statement(sqlite3* db, sqlite3_stmt* stmt, StatementRelease release) : db_(db), stmt_(stmt, release) {}

    template <typename... Args>
    static utils::Result<Statement> bound(Statement stmt, int prepared, const Args&... args) {
        if (prepared != SQLITE_OK) return utils::Fail(dbError(stmt.db_));
        int index = 0;
        if (!(stmt.bind(++index, args) && ...)) return utils::Fail(dbError(stmt.db_));
        return stmt;
    }

    bool bind(int index, int64_t value) { return sqlite3_bind_int64(stmt_.get(), index, value) == SQLITE_OK; }
    bool bind(int index, const std::optional<int64_t>& value) {
        if (!value) return sqlite3_bind_null(stmt_.get(), index) == SQLITE_OK;
        return bind(index, *value);
    }
    bool bind(int index, std::string_view value) {
        // A null pointer would bind SQL NULL; an empty view is an empty text.
        const char* text = value.data() != nullptr ? value.data() : "";
        return sqlite3_bind_text64(stmt_.get(), index, text, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
               SQLITE_OK;
    }

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, StatementRelease> stmt_;
};

// The identity columns; unsigned numbers are stored as their 64-bit pattern.
constexpr int kIdentityColumn = 16;

std::optional<utils::FileIdentity> readIdentity(const Statement& s) {
    for (int c = kIdentityColumn; c < kIdentityColumn + 4; ++c) {
        if (s.IsNull(c)) return std::nullopt;
    }
    return utils::FileIdentity{.Device = static_cast<uint64_t>(s.Int(kIdentityColumn)),
                               .Index = static_cast<uint64_t>(s.Int(kIdentityColumn + 1)),
                               .Size = s.Int(kIdentityColumn + 2),
                               .ModifiedNs = s.Int(kIdentityColumn + 3)};
}

// The identity's four column values, or four NULLs.
std::array<std::optional<int64_t>, 4> identityColumns(const std::optional<utils::FileIdentity>& id) {
    if (!id) return {};
    return {static_cast<int64_t>(id->Device), static_cast<int64_t>(id->Index), id->Size, id->ModifiedNs};
}

UploadTask readTask(const Statement& s) {
    return UploadTask{
        .ID = s.Int(0),
        .LocalPath = s.Text(1),
        .FileName = s.Text(2),
        .RelativePath = s.Text(3),
        .ParentID = s.Int(4),
        .Status = s.Text(5),
        .Progress = s.Int(6),
        .RemoteID = s.Text(7),
        .ExternalLink = s.Text(8),
        .DirectLink = s.Text(9),
        .ErrorMsg = s.Text(10),
        .UploadID = s.Text(11),
        .FileHash = s.Text(12),
        .Source = s.Text(13),
        .CreatedAt = s.Int(14),
        .UpdatedAt = s.Int(15),
        .Identity = readIdentity(s),
    };
}

// `db`: a bare handle while the database is opened, the store's connection afterwards.
template <typename DB, typename... Args>
utils::Status exec(DB& db, std::string_view sql, const Args&... args) {
    utils::Result<Statement> stmt = Statement::Prepare(db, sql, args...);
    if (!stmt) return utils::Fail(stmt.error());
    return stmt->Run();
}

// An explicit transaction of the connection: rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& db) : db_(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (open_) (void)exec(db_, "ROLLBACK");
    }
    // The write lock is taken at once: no statement of the transaction waits for it halfway.
    utils::Status Begin() {
        if (utils::Status s = exec(db_, "BEGIN IMMEDIATE"); !s) return s;
        open_ = true;
        return {};
    }
    utils::Status Commit() {
        if (utils::Status s = exec(db_, "COMMIT"); !s) return s;
        open_ = false;
        return {};
    }

  private:
    Connection& db_;
    bool open_ = false;
};

// A new row's stored form: a non-blank relative path, trimmed and written with "/" for "\", is also
// its file name; an empty status is stored as "waiting" and an empty source as "manual".
void normalise(NewTask& t) {
    t.RelativePath = std::string(utils::trimSpace(t.RelativePath));
    if (!t.RelativePath.empty()) {
        t.FileName = t.RelativePath;
        std::ranges::replace(t.FileName, '\\', '/');
    }
    if (t.Status.empty()) t.Status = kStatusWaiting;
    if (t.Source.empty()) t.Source = kSourceManual;
}

// Inserts a normalised row with the time `at`.
utils::Status insertRow(Statement& insert, const NewTask& t, int64_t at) {
    const auto [device, index, size, modified] = identityColumns(t.Identity);
    return insert.RunWith(std::string_view(t.LocalPath), std::string_view(t.FileName),
                          std::string_view(t.RelativePath), t.ParentID, std::string_view(t.Status),
                          std::string_view(t.FileHash), std::string_view(t.Source), at, at, device, index,
                          size, modified);
}

// The row just inserted as `t`, as a read of it would return it (the other columns take their defaults).
UploadTask insertedTask(int64_t id, NewTask&& t, int64_t at) {
    UploadTask task;
    task.ID = id;
    task.LocalPath = std::move(t.LocalPath);
    task.FileName = std::move(t.FileName);
    task.RelativePath = std::move(t.RelativePath);
    task.ParentID = t.ParentID;
    task.Status = std::move(t.Status);
    task.FileHash = std::move(t.FileHash);
    task.Source = std::move(t.Source);
    task.CreatedAt = at;
    task.UpdatedAt = at;
    task.Identity = t.Identity;
    return task;
}

// The statement's effect in rows changed.
template <typename... Args>
utils::Result<int64_t> execChanges(Connection& db, std::string_view sql, const Args&... args) {
    if (utils::Status s = exec(db, sql, args...); !s) return utils::Fail(s.error());
    return static_cast<int64_t>(sqlite3_changes64(db.handle()));
}

// Every row of `sql` as `read` makes it from the statement; any failing row drops the whole list.
template <typename Read, typename... Args>
auto readRows(Connection& db, std::string_view sql, Read read, const Args&... args)
    -> utils::Result<std::vector<decltype(read(std::declval<const Statement&>()))>> {
    utils::Result<Statement> stmt = Statement::Prepare(db, sql, args...);
    if (!stmt) return utils::Fail(stmt.error());
    std::vector<decltype(read(*stmt))> rows;
    for (;;) {
        const int rc = stmt->Step();
        if (rc == SQLITE_DONE) return rows;
        if (rc != SQLITE_ROW) return utils::Fail(dbError(db.handle()));
        rows.push_back(read(*stmt));
    }
}

// The common column list followed by `clause`.
template <typename... Args>
utils::Result<std::vector<UploadTask>> queryTasks(Connection& db, std::string_view clause,
                                                  const Args&... args) {
    return readRows(db, std::string(kSelectTasks) + " " + std::string(clause), readTask, args...);
}

// Write-ahead logging with normal syncing: a commit is one append to the log and no sync, and the log
// is synced before its pages are copied into the database. A process killed at any point (before or
// after a write, between a write and its sync) loses no committed row, since what was written is in
// the system's cache; only a power cut can lose the last commits, never the database. A file system
// that cannot take the log (no shared memory) keeps the rollback journal.
// The journal mode after running `pragma` ("PRAGMA journal_mode" reads it, "=WAL" sets it).
std::string journalMode(sqlite3* db, std::string_view pragma) {
    utils::Result<Statement> mode = Statement::Prepare(db, pragma);
    if (!mode || mode->Step() != SQLITE_ROW) return "";
    return mode->Text(0);
}

void useWriteAheadLog(sqlite3* db) {
    // The switch is recorded in the file's header only when the log is first copied back: done at
    // once, so that the file says how to read it from the first commit on.
    if (journalMode(db, "PRAGMA journal_mode") != "wal" &&
        journalMode(db, "PRAGMA journal_mode=WAL") == "wal")
        (void)exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    (void)exec(db, "PRAGMA synchronous=NORMAL");
}

utils::Status createSchema(sqlite3* db) {
    if (utils::Status s = exec(db, kCreateTable); !s) return s;
    (void)exec(db, kAddRelativePath);
    for (std::string_view addColumn : kAddIdentity)
        (void)exec(db, addColumn);
    // Only speed depends on it: a database that cannot take it (read-only, say) still opens.
    (void)exec(db, kStatusIndex);
    return {};
}

// The database's length as its header states it, when the header is complete and its size field is
// current (SQLite's rule: the "version valid for" number equals the change counter); nullopt otherwise.
std::optional<uint64_t> statedLength(const std::string& path) {
    std::ifstream in(utils::FsPath(path), std::ios::binary);
    unsigned char h[100];
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
    const auto be32 = [&h](int at) {
        return uint32_t{h[at]} << 24 | uint32_t{h[at + 1]} << 16 | uint32_t{h[at + 2]} << 8 |
               uint32_t{h[at + 3]};
    };
    const uint32_t pageSize = h[16] == 0 && h[17] == 1 ? 65536 : (uint32_t{h[16]} << 8 | h[17]);
    if (be32(92) != be32(24) || be32(28) == 0) return std::nullopt;
    return uint64_t{pageSize} * be32(28);
}

// How a file is shorter than its header says (cut short by a crash or a copy), or "". Read before
// the connection opens: closing a second descriptor of the database file while SQLite holds it would
// drop the locks the process holds on it, and with them the write-ahead log's view of the file.
std::string shortnessOf(const std::string& path) {
    std::error_code ec;
    const uint64_t actual = std::filesystem::file_size(utils::FsPath(path), ec);
    if (const std::optional<uint64_t> stated = statedLength(path); !ec && stated && *stated > actual)
        return "file is " + std::to_string(actual) + " bytes, its header says " + std::to_string(*stated);
    return "";
}

// Why the open file cannot serve as the task database, or "" when it can. Cheap enough for every
// start (a full integrity check reads every page: about half a second at 100,000 tasks): a file
// that is not a database, a damaged schema, or a file shorter than its header says (`shortness`).
// Damage deeper inside shows as an error of the operation that meets it. Other failures (a busy or
// unreadable file) are not damage and are left to the schema.
std::string damageOf(sqlite3* db, std::string shortness) {
    utils::Result<Statement> schema = Statement::Prepare(db, "SELECT count(*) FROM sqlite_master");
    const int rc = schema ? schema->Step() : sqlite3_errcode(db);
    const int primary = rc & 0xff;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return sqlite3_errmsg(db);
    return shortness;
}

// A name beside `path` that no file has yet: "client.db.damaged-20240131-235959", then "-2", "-3".
std::string asideName(const std::string& path) {
    const std::time_t t = std::time(nullptr);
    const std::tm local = utils::LocalTime(t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(utils::FsPath(name), ec); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// Moves the damaged file aside, with its journal: a journal left behind would be played back into
// the new database. Nothing is deleted, so the rows can still be rescued from the kept file.
utils::Result<std::string> setAside(const std::string& path) {
    const std::string aside = asideName(path);
    std::error_code ec;
    std::filesystem::rename(utils::FsPath(path), utils::FsPath(aside), ec);
    if (ec) return utils::Fail("rename " + path + ": " + ec.message());
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (std::filesystem::exists(utils::FsPath(path + suffix), ec))
            std::filesystem::rename(utils::FsPath(path + suffix), utils::FsPath(aside + suffix), ec);
    }
    return aside;
}

// The database holds local paths, links and fingerprints: its file is made before SQLite opens it,
// readable by this user only, and SQLite gives its journal, WAL and shared-memory files the database's
// own mode. Files of an older client, made wider, are narrowed.
void keepPrivate(const std::string& path) {
    (void)utils::WriteNewFile(path, "", 0600);  // an existing file is kept as it is
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        utils::MakePrivate(path + suffix);
}

utils::Result<sqlite3*> openFile(const std::string& path) {
    keepPrivate(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) return db;
    utils::Error err(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return utils::Fail(std::move(err));
}

// The database at `path`, a damaged one replaced by a new empty one; `notice` tells what was done.
utils::Result<sqlite3*> openIntact(const std::string& path, std::string& notice) {
    std::string shortness = shortnessOf(path);
    utils::Result<sqlite3*> db = openFile(path);
    if (!db) return db;
    const std::string damage = damageOf(*db, std::move(shortness));
    if (damage.empty()) return db;
    sqlite3_close(*db);
    utils::Result<std::string> aside = setAside(path);
    if (!aside)
        return utils::Fail("任务数据库已损坏（" + damage + "），且无法移到一旁：" + aside.error().message());
    notice = "任务数据库已损坏（" + damage + "），已保留为 " + *aside + "，并新建了空的任务列表";
    utils::Log(notice);
    return openFile(path);
}

}  // namespace

struct Store::Impl {
    std::mutex mu;
    std::unique_ptr<Connection> db;  // guarded by mu; null once closed
    std::string damageNotice;
};

// Runs `fn(connection)` under the store's mutex, or fails when the connection is gone.
template <typename Fn>
auto Store::withConnection(Fn&& fn) {
    using R = decltype(fn(std::declval<Connection&>()));
    if (!impl_) return R(utils::Fail("store closed"));
    std::lock_guard lock(impl_->mu);
    if (impl_->db == nullptr) return R(utils::Fail("store closed"));
    return fn(*impl_->db);
}

utils::Result<Store> Store::Open(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path parent = utils::FsPath(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);

    std::string notice;
    utils::Result<sqlite3*> db = openIntact(path, notice);
    if (!db) return utils::Fail(db.error());
    utils::Status schema = createSchema(*db);
    if (schema) useWriteAheadLog(*db);
    if (const int code = sqlite3_errcode(*db) & 0xff;
        !schema && (code == SQLITE_FULL || code == SQLITE_IOERR)) {
        // The log's shared index is a file beside the database: on a full disk it cannot be made or
        // grown. This process then keeps the index in its own memory (no other process can open the
        // file meanwhile), so that the task list still opens with its rows.
        sqlite3_close(*db);
        db = openFile(path);
        if (!db) return utils::Fail(db.error());
        (void)exec(*db, "PRAGMA locking_mode=EXCLUSIVE");
        schema = createSchema(*db);
        if (schema) utils::Log("task database opened for this process alone: the disk is full");
    }
    if (!schema) {
        sqlite3_close(*db);
        return utils::Fail(schema.error());
    }
    auto impl = std::make_unique<Impl>();
    impl->db = std::make_unique<Connection>(*db);
    impl->damageNotice = std::move(notice);
    return Store(std::move(impl));
}

std::string Store::DamageNotice() const {
    return impl_ ? impl_->damageNotice : std::string();
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;

Store& Store::operator=(Store&& other) noexcept {
    if (this != &other) {
        (void)Close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Store::~Store() {
    (void)Close();
}

utils::Status Store::Close() {
    if (!impl_) return {};
    std::lock_guard lock(impl_->mu);
    impl_->db.reset();
    return {};
}

utils::Result<int64_t> Store::AddTaskWithRel(std::string_view localPath, std::string_view fileName,
                                             std::string_view relativePath, int64_t parentID,
                                             std::string_view fileHash, std::string_view source,
                                             std::string_view status,
                                             const std::optional<utils::FileIdentity>& identity) {
    return AddTask({std::string(localPath), std::string(fileName), std::string(relativePath), parentID,
                    std::string(fileHash), std::string(source), std::string(status), identity});
}

utils::Result<int64_t> Store::AddTask(NewTask row) {
    const int64_t at = now();
    normalise(row);
    return withConnection([&](Connection& db) -> utils::Result<int64_t> {
        utils::Result<Statement> insert = Statement::Prepare(db, kInsertTask);
        if (!insert) return utils::Fail(insert.error());
        if (utils::Status s = insertRow(*insert, row, at); !s) return utils::Fail(s.error());
        return static_cast<int64_t>(sqlite3_last_insert_rowid(db.handle()));
    });
}

utils::Result<std::vector<UploadTask>> Store::AddTasks(std::vector<NewTask> tasks) {
    const int64_t at = now();
    for (NewTask& t : tasks)
        normalise(t);
    return withConnection([&](Connection& db) -> utils::Result<std::vector<UploadTask>> {
        Transaction transaction(db);
        if (utils::Status s = transaction.Begin(); !s) return utils::Fail(s.error());
        utils::Result<Statement> insert = Statement::Prepare(db, kInsertTask);
        if (!insert) return utils::Fail(insert.error());
        std::vector<UploadTask> added;
        added.reserve(tasks.size());
        for (NewTask& t : tasks) {
            if (utils::Status s = insertRow(*insert, t, at); !s) {
                // Some failures (a full disk, say) roll the whole transaction back at once.
                if (sqlite3_get_autocommit(db.handle()) != 0) return utils::Fail(s.error());
                continue;
            }
            added.push_back(insertedTask(sqlite3_last_insert_rowid(db.handle()), std::move(t), at));
        }
        if (utils::Status s = transaction.Commit(); !s) return utils::Fail(s.error());
        return added;
    });
}

utils::Result<int64_t> Store::AddTaskEx(std::string_view localPath, std::string_view fileName,
                                        int64_t parentID, std::string_view fileHash, std::string_view source,
                                        std::string_view status) {
    return AddTaskWithRel(localPath, fileName, "", parentID, fileHash, source, status);
}

utils::Result<UploadTask> Store::GetTask(int64_t id) {
    return withConnection([&](Connection& db) -> utils::Result<UploadTask> {
        utils::Result<std::vector<UploadTask>> rows = queryTasks(db, "WHERE id=?", id);
        if (!rows) return utils::Fail(rows.error());
        if (rows->empty()) return utils::Fail("task " + std::to_string(id) + " not found");
        return std::move(rows->front());
    });
}

utils::Result<std::vector<UploadTask>> Store::ListTasks(int64_t limit) {
    if (limit <= 0) limit = kDefaultListLimit;
    return withConnection([&](Connection& db) { return queryTasks(db, "ORDER BY id DESC LIMIT ?", limit); });
}

utils::Result<std::vector<UploadTask>> Store::ListByStatus(std::string_view status) {
    return withConnection(
        [&](Connection& db) { return queryTasks(db, "WHERE status=? ORDER BY id ASC", status); });
}

utils::Result<std::vector<UploadTask>> Store::PendingTasks() {
    return withConnection([&](Connection& db) {
        return queryTasks(db, "WHERE status IN ('queued','uploading') ORDER BY id ASC");
    });
}

utils::Result<std::vector<int64_t>> Store::QueuedIDs() {
    return withConnection([&](Connection& db) {
        return readRows(db, kQueuedIDs, [](const Statement& s) { return s.Int(0); });
    });
}

utils::Result<int64_t> Store::CountByStatus(std::string_view status) {
    return withConnection([&](Connection& db) -> utils::Result<int64_t> {
        utils::Result<Statement> stmt = Statement::Prepare(db, kCountByStatus, status);
        if (!stmt) return utils::Fail(stmt.error());
        if (stmt->Step() != SQLITE_ROW) return utils::Fail(dbError(db.handle()));
        return stmt->Int(0);
    });
}

utils::Result<std::map<std::string, int64_t>> Store::CountEveryStatus() {
    return withConnection([&](Connection& db) -> utils::Result<std::map<std::string, int64_t>> {
        utils::Result<Statement> stmt = Statement::Prepare(db, kCountEveryStatus);
        if (!stmt) return utils::Fail(stmt.error());
        std::map<std::string, int64_t> counts;
        for (;;) {
            const int rc = stmt->Step();
            if (rc == SQLITE_DONE) return counts;
            if (rc != SQLITE_ROW) return utils::Fail(dbError(db.handle()));
            counts[stmt->Text(0)] = stmt->Int(1);
        }
    });
}

utils::Status Store::UpdateTask(int64_t id, std::string_view status, int64_t progress,
                                std::string_view remoteID, std::string_view externalLink,
                                std::string_view directLink, std::string_view errorMsg,
                                std::string_view uploadID) {
    const int64_t at = now();
    return withConnection([&](Connection& db) {
        return exec(db, kUpdateTask, status, progress, remoteID, externalLink, directLink, errorMsg, uploadID,
                    at, id);
    });
}

utils::Result<int64_t> Store::PromoteStatus(std::string_view from, std::string_view to) {
    const int64_t at = now();
    return withConnection([&](Connection& db) { return execChanges(db, kUpdateStatus, to, at, from); });
}

utils::Result<int64_t> Store::ResetStatus(std::string_view from, std::string_view to) {
    return PromoteStatus(from, to);
}

utils::Result<int64_t> Store::RequeueFailed() {
    const int64_t at = now();
    return withConnection([&](Connection& db) { return execChanges(db, kRequeueFailed, at); });
}

utils::Status Store::SetParentIDByStatus(std::string_view status, int64_t parentID) {
    const int64_t at = now();
    return withConnection(
        [&](Connection& db) { return exec(db, kUpdateParentByStatus, parentID, at, status); });
}

utils::Status Store::SetTaskParentID(int64_t id, int64_t parentID) {
    const int64_t at = now();
    return withConnection([&](Connection& db) { return exec(db, kUpdateParentByID, parentID, at, id); });
}

utils::Result<int64_t> Store::DeleteByStatus(std::string_view status) {
    return withConnection([&](Connection& db) { return execChanges(db, kDeleteByStatus, status); });
}

utils::Status Store::DeleteTask(int64_t id) {
    return withConnection([&](Connection& db) { return exec(db, kDeleteByID, id); });
}

utils::ordered_json ToJSON(const UploadTask& t) {
    return utils::ordered_json{
        {"id", t.ID},
        {"local_path", t.LocalPath},
        {"file_name", t.FileName},
        {"relative_path", t.RelativePath},
        {"parent_id", t.ParentID},
        {"status", t.Status},
        {"progress", t.Progress},
        {"remote_id", t.RemoteID},
        {"external_link", t.ExternalLink},
        {"direct_link", t.DirectLink},
        {"error_msg", t.ErrorMsg},
        {"upload_id", t.UploadID},
        {"file_hash", t.FileHash},
        {"source", t.Source},
        {"created_at", t.CreatedAt},
        {"updated_at", t.UpdatedAt},
    };
}

utils::ordered_json ToJSON(const std::vector<UploadTask>& tasks) {
    utils::ordered_json list = utils::ordered_json::array();
    for (const UploadTask& t : tasks)
        list.push_back(ToJSON(t));
    return list;
}

utils::Status FromJSON(const utils::json& value, UploadTask& t) {
    return utils::Decoder(value, "UploadTask")
        .field("id", t.ID)
        .field("local_path", t.LocalPath)
        .field("file_name", t.FileName)
        .field("relative_path", t.RelativePath)
        .field("parent_id", t.ParentID)
        .field("status", t.Status)
        .field("progress", t.Progress)
        .field("remote_id", t.RemoteID)
        .field("external_link", t.ExternalLink)
        .field("direct_link", t.DirectLink)
        .field("error_msg", t.ErrorMsg)
        .field("upload_id", t.UploadID)
        .field("file_hash", t.FileHash)
        .field("source", t.Source)
        .field("created_at", t.CreatedAt)
        .field("updated_at", t.UpdatedAt)
        .status();
}

}  // namespace store
