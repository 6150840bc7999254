#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// The upload family's state: the upload configuration, the accounts' stored files (for instant
// matches), the chunked upload tasks with their bytes on disk, injected chunk faults and a report of
// everything received. Bytes go to a private temporary directory, never to memory, so that tests can
// upload hundreds of MiB.
namespace devsite {

// Spoils the next `times` arrivals of a chunk.
struct ChunkFault {
    std::string taskID;       // "" = any task
    int64_t chunkIndex = -1;  // -1 = any chunk
    int times = 1;
    // Fail: a refusal (site: failure envelope; storage: HTTP `status`, default 500, with `message`).
    // Delay: waits `delayMs`, then takes the chunk normally. Drop: closes the connection unanswered.
    // Redirect (storage only): 307 to a storage address that would take the chunk.
    // HtmlPage / NotJson: a proxy's HTML error page (HTTP `status`, default 502) or a text that is not
    // JSON (default 200), as the site-wide faults of that kind serve them.
    enum class Kind { Fail, Delay, Drop, Redirect, HtmlPage, NotJson } kind = Kind::Fail;
    enum class Where { Any, Site, Storage } where = Where::Any;
    int status = 0;
    std::string message;  // "" = "分片写入失败"
    int delayMs = 0;
};

// What the simulator received for one task.
struct UploadTaskReport {
    std::string taskID, filename, hash, hashMode, mode;
    int64_t userID = 0, size = 0, chunkSize = 0, totalChunks = 0, folderID = 0;
    std::vector<int64_t> chunksReceived;  // every stored chunk index, in arrival order (repeats too)
    int64_t siteChunks = 0;               // stored through "/api/upload/chunk"
    int64_t storageChunks = 0;            // stored through the storage PUT
    int64_t bytesReceived = 0;            // chunk bytes stored
    int64_t refusedChunks = 0;            // faults served and malformed chunks
    bool merged = false;
    std::string fileID;
    std::string assembledPath;  // the stored file after the merge
    int64_t assembledBytes = 0;
};

struct UploadReport {
    std::vector<UploadTaskReport> tasks;  // in creation order
    int64_t maxParallelChunks = 0;        // most chunk requests being handled at once
    int64_t followedRedirects = 0;        // storage PUTs that arrived by following a Redirect fault
    int64_t storageCookies = 0;           // storage PUTs that carried any cookie
};

// A file an account holds, found again by its fingerprint.
struct StoredFile {
    std::string fileID, filename, hash, hashMode, sliceMD5, path;
    int64_t userID = 0, size = 0, folderID = 0;
};

class Uploads {
  public:
    Uploads();   // makes the storage directory
    ~Uploads();  // removes it with everything in it
    Uploads(const Uploads&) = delete;
    Uploads& operator=(const Uploads&) = delete;

    // The "/api/upload/config" reply. A patch replaces the keys it names (a null value removes one),
    // wrong JSON types included, so that tests can serve any configuration.
    utils::json config() const;
    void setConfig(const utils::json& patch);
    // "proxy" (the default) or "direct", as "/api/init" answers in "upload_mode".
    void setMode(const std::string& mode);
    // The host of direct upload addresses ("localhost" by default: another host than the 127.0.0.1
    // the client talks to, so a client only reaches it when it allows that host).
    void setStorageHost(const std::string& host);
    void addChunkFault(ChunkFault fault);
    void clearChunkFaults();
    UploadReport report() const;
    const std::filesystem::path& storageDir() const { return dir_; }
    void reset();

    // Used by the routes.
    struct Task;
    using TaskPtr = std::shared_ptr<Task>;
    std::optional<StoredFile> findStored(int64_t userID, const std::string& hash, int64_t size,
                                         const std::string& sliceMD5) const;
    utils::Result<TaskPtr> createTask(const UploadTaskReport& request, const std::string& sliceMD5);
    TaskPtr task(int64_t userID, const std::string& taskID) const;
    // A storage PUT's task, by the token of its address.
    TaskPtr taskByToken(const std::string& taskID, const std::string& token) const;
    std::vector<TaskPtr> pendingTasks(int64_t userID) const;
    std::optional<ChunkFault> takeFault(const std::string& taskID, int64_t index, bool storage);
    // Stores chunk `index` of the task: its length must be that chunk's length.
    utils::Status storeChunk(const TaskPtr& t, int64_t index, std::string_view bytes, bool storage);
    void countRefused(const TaskPtr& t);
    // Checks completeness and the fingerprint, moves the bytes to the account's files.
    utils::Result<StoredFile> merge(const TaskPtr& t);
    utils::json pendingJSON(const TaskPtr& t) const;
    UploadTaskReport reportOf(const TaskPtr& t) const;
    std::string mode() const;
    std::string storageHost() const;
    std::string token(const TaskPtr& t) const;
    void noteRedirectFollowed();
    void noteStorageCookies();

    // Counts a chunk request in flight for the high-water mark while it lives.
    class InFlight {
      public:
        explicit InFlight(Uploads& u);
        ~InFlight();
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

      private:
        Uploads& u_;
    };

  private:
    std::filesystem::path dir_;
    mutable std::mutex mu_;
    utils::json config_;                                  // guarded by mu_
    std::string mode_ = "proxy";                          // guarded by mu_
    std::string storageHost_ = "localhost";               // guarded by mu_
    std::vector<TaskPtr> tasks_;                          // guarded by mu_; in creation order
    std::vector<StoredFile> files_;                       // guarded by mu_
    std::deque<ChunkFault> faults_;                       // guarded by mu_
    int64_t nextID_ = 1;                                  // guarded by mu_
    int64_t followedRedirects_ = 0, storageCookies_ = 0;  // guarded by mu_
    std::atomic<int64_t> inFlight_{0};
    std::atomic<int64_t> maxInFlight_{0};
};

}  // namespace devsite
