#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/config/datadir.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"
#include "app/utils/files/file_io.h"

struct sqlite3;

// The local task database: one row per file the client was asked to upload, kept across restarts.
namespace store {

inline constexpr std::string_view kStatusWaiting = "waiting";
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusUploading = "uploading";
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusFailed = "failed";

inline constexpr std::string_view kSourceManual = "manual";
inline constexpr std::string_view kSourceClipboard = "clipboard";
inline constexpr std::string_view kSourceSync = "sync";
inline constexpr std::string_view kSourceHTMLImport = "html_import";
inline constexpr std::string_view kSourceRemoteURL = "remote_url";

// One row of the task table.
struct UploadTask {
    int64_t ID = 0;            // "id"
    std::string LocalPath;     // "local_path"
    std::string FileName;      // "file_name"
    std::string RelativePath;  // "relative_path"
    int64_t ParentID = 0;      // "parent_id"
    std::string Status;        // "status"
    int64_t Progress = 0;      // "progress"
    std::string RemoteID;      // "remote_id"
    std::string ExternalLink;  // "external_link"
    std::string DirectLink;    // "direct_link"
    std::string ErrorMsg;      // "error_msg"
    std::string UploadID;      // "upload_id"
    std::string FileHash;      // "file_hash"
    std::string Source;        // "source"
    int64_t CreatedAt = 0;     // "created_at" (Unix seconds)
    int64_t UpdatedAt = 0;     // "updated_at" (Unix seconds)
    // The local file as it was admitted; the upload reads only that file. Kept in the database, never
    // shown: absent for rows of databases made before it was recorded.
    std::optional<utils::FileIdentity> Identity = std::nullopt;

    friend bool operator==(const UploadTask&, const UploadTask&) = default;
};
utils::ordered_json ToJSON(const UploadTask& task);
utils::ordered_json ToJSON(const std::vector<UploadTask>& tasks);
utils::Status FromJSON(const utils::json& value, UploadTask& task);

// The values of a new row, as AddTaskWithRel takes them.
struct NewTask {
    std::string LocalPath;
    std::string FileName;
    std::string RelativePath;
    int64_t ParentID = 0;
    std::string FileHash;
    std::string Source;
    std::string Status;
    std::optional<utils::FileIdentity> Identity = std::nullopt;
};

// The task database. One connection, shared by every thread: each operation is one auto-committed
// statement run under the store's mutex. After Close (or on a moved-from store) every operation
// fails with "store closed" instead of touching the connection.
class Store {
  public:
    // The database file of the data directory. A file that is not a database or is malformed (cut
    // short, overwritten) is moved aside as "<path>.damaged-<date>-<time>", never deleted, and a new
    // empty database takes its place; DamageNotice then says so. Fails only when the file cannot be
    // opened or moved aside.
    static utils::Result<Store> Open() { return Open(utils::DBFile()); }
    static utils::Result<Store> Open(const std::string& path);
    // What Open did about a damaged file ("" when it found none), for the log and the user.
    std::string DamageNotice() const;

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    utils::Status Close();

    // An empty status is stored as "waiting" and an empty source as "manual". A non-blank relative
    // path (trimmed, "\" written as "/") is also the task's file name. `identity` is the local file's
    // as it was admitted.
    utils::Result<int64_t> AddTaskWithRel(std::string_view localPath, std::string_view fileName,
                                          std::string_view relativePath, int64_t parentID,
                                          std::string_view fileHash, std::string_view source,
                                          std::string_view status,
                                          const std::optional<utils::FileIdentity>& identity = std::nullopt);
    // AddTaskWithRel with the values of `row`.
    utils::Result<int64_t> AddTask(NewTask row);
    // The rows of one admission, each as AddTask would add it, in one transaction: one commit
    // for all of them, and a process that dies before it ends leaves none of them. A row refused on
    // its own is left out; a failure that ends the transaction (a full disk) adds none. Returns the
    // rows as stored, in order.
    utils::Result<std::vector<UploadTask>> AddTasks(std::vector<NewTask> tasks);
    utils::Result<int64_t> AddTaskEx(std::string_view localPath, std::string_view fileName, int64_t parentID,
                                     std::string_view fileHash, std::string_view source,
                                     std::string_view status);

    utils::Result<UploadTask> GetTask(int64_t id);
    // Newest first; a limit of 0 or less means 100.
    utils::Result<std::vector<UploadTask>> ListTasks(int64_t limit);
    // Oldest first.
    utils::Result<std::vector<UploadTask>> ListByStatus(std::string_view status);
    // "queued" and "uploading" rows, oldest first.
    utils::Result<std::vector<UploadTask>> PendingTasks();
    // The ids of the "queued" rows, oldest first (read from the status index alone).
    utils::Result<std::vector<int64_t>> QueuedIDs();
    utils::Result<int64_t> CountByStatus(std::string_view status);
    // The number of rows of every status present, over the whole table (one indexed query).
    utils::Result<std::map<std::string, int64_t>> CountEveryStatus();

    // Writes all seven values: a caller that wants to keep one passes it again.
    utils::Status UpdateTask(int64_t id, std::string_view status, int64_t progress, std::string_view remoteID,
                             std::string_view externalLink, std::string_view directLink,
                             std::string_view errorMsg, std::string_view uploadID);
    // Both return the number of rows changed.
    utils::Result<int64_t> PromoteStatus(std::string_view from, std::string_view to);
    utils::Result<int64_t> ResetStatus(std::string_view from, std::string_view to);
    // Every "failed" row back to "queued" with its progress, remote id, links and error cleared and its
    // upload id kept (so the next attempt resumes on the site), in one statement; rows changed.
    utils::Result<int64_t> RequeueFailed();
    utils::Status SetParentIDByStatus(std::string_view status, int64_t parentID);
    utils::Status SetTaskParentID(int64_t id, int64_t parentID);
    // Returns the number of rows deleted.
    utils::Result<int64_t> DeleteByStatus(std::string_view status);
    utils::Status DeleteTask(int64_t id);

  private:
    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    template <typename Fn>
    auto withConnection(Fn&& fn);
    std::unique_ptr<Impl> impl_;
};

}  // namespace store
