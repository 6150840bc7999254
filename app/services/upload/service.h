#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/site/client.h"
#include "app/site/upload.h"
#include "app/store/store.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"
#include "app/utils/files/paths.h"
#include "app/utils/remote/batch.h"
#include "app/utils/remote/text.h"

namespace platform {
class Shell;
}

// The upload queue: local paths become task rows, a waiting list fills until the user starts it,
// queued rows are uploaded by a bounded number of parallel workers with the resumable chunked protocol,
// and every change is told to the UI. Finished uploads can be copied as links and announced.
namespace upload {

// The user-facing refusal of every queue operation when the task database could not be opened.
inline constexpr const char* kNoStoreMessage = "上传任务数据库不可用，请重新启动程序";

class Service {
  public:
    // `store` may be null (the application runs on without its database): every queue operation then
    // answers kNoStoreMessage and ResumePending does nothing. `remotePolicy` decides which machines
    // the remote-URL downloads may reach; only tests pass anything but the production rules.
    Service(site::Client& client, store::Store* store,
            utils::AddressPolicy remotePolicy = utils::ProductionAddressPolicy());
    ~Service();  // Shutdown()
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called by the start-up hook; until then nothing is emitted, no dialog opens, nothing is copied.
    void SetContext(platform::Shell* shell);
    // Cancels a remote-URL batch and stops the queue run and its workers, and waits for them. An upload cut
    // short stays "uploading" with its saved upload id, so ResumePending continues it at the next start.
    // Later start requests are ignored.
    void Shutdown();

    // ---- Bound to the UI as upload.Service.<Method>.
    utils::Result<std::vector<store::UploadTask>> AddFiles(const std::vector<std::string>& paths,
                                                           int64_t parentID);
    // Sources other than "manual", "clipboard", "sync" and "html_import" are stored as "manual";
    // "clipboard" and "sync" start at once, the others join the waiting list.
    utils::Result<std::vector<store::UploadTask>> EnqueueFiles(const std::vector<std::string>& paths,
                                                               int64_t parentID, const std::string& source);
    utils::Result<std::vector<std::string>> PickFiles();
    utils::Result<std::vector<std::string>> PickFolder();
    utils::json AddFolderToQueue(int64_t parentID);
    utils::Status SetWaitingFolder(int64_t parentID);
    utils::json StartUpload(int64_t parentID);
    utils::json ClearWaiting();
    int64_t WaitingCount();
    // A task that is uploading right now is left alone: resetting it could send the file twice.
    utils::Status RetryTask(int64_t id);
    utils::Status RetryAllFailed();
    utils::Status RemoveTask(int64_t id);
    void ResumePending();
    // Removes what earlier remote-URL batches downloaded, except the files of tasks still queued or
    // uploading: their resumed uploads read them.
    void CleanupRemoteTemp();
    utils::Result<std::vector<store::UploadTask>> ListTasks();
    std::map<std::string, int64_t> QueueSummary();
    utils::json SiteUploadLimits();
    utils::Result<std::string> CopyTaskLink(int64_t id);
    utils::json CopySuccessfulLinks(bool onlyRemote);
    utils::Result<std::string> LocalThumb(const std::string& path);

    // Remote-URL import (imports.cpp): images downloaded on this computer become "remote_url" tasks.
    utils::json RemoteURLCapability();
    utils::json ParseRemoteURLText(const std::string& text);
    utils::json StartRemoteURLBatch(const std::string& text, int64_t folderID, bool startNow);
    utils::json StartRemoteURLList(const std::vector<std::string>& urls, int64_t folderID, bool startNow);
    utils::json CancelRemoteURLBatch();
    // HTML import (imports.cpp): a page's image addresses, and local files paired with them by name.
    utils::Result<utils::json> ParseHtmlImport(const std::string& html, const std::string& urlText);
    utils::json MatchLocalPathsByBasename(const std::vector<std::string>& paths);
    utils::json EnqueueMatchedPaths(const std::vector<std::string>& paths, int64_t folderID, bool startNow);

    // ---- Entry points of the clipboard service and the imports.
    // Expands the paths (folders become their files) and admits them.
    utils::Result<std::vector<store::UploadTask>> Enqueue(const std::vector<std::string>& paths,
                                                          int64_t parentID, const std::string& source,
                                                          bool immediate);
    // The admission step: capacity, size and extension limits, fingerprint, one row per entry.
    utils::Result<std::vector<store::UploadTask>> enqueueEntries(
        const std::vector<utils::LocalEntry>& entries, int64_t parentID, const std::string& source,
        bool immediate, const std::string& note);
    // Starts a queue run in the background, or makes the running one look for new work before it ends.
    void startQueue();
    void emitQueueChanged(int64_t waiting);
    // Room for more tasks: the queue's capacity less the tasks waiting, queued or uploading.
    struct Room {
        int64_t free = 0;
        int64_t capacity = 0;
    };
    Room queueRoom();
    // Whether the task's last upload attempt in this process failed in a way that may pass when the
    // upload is tried again (a broken connection, a 5xx reply).
    bool failedTransiently(int64_t id);

  private:
    // A new task row for a local file, with its name, its identity (the upload reads only that file)
    // and, when the setting asks for it, the instant-upload fingerprint (empty when it fails).
    static store::NewTask newTaskRow(const std::string& path, const utils::FileIdentity& identity,
                                     std::string_view relPath, int64_t parentID, std::string_view source,
                                     std::string_view status);

    // Remote-URL batches (imports.cpp).
    utils::json startRemoteBatch(const utils::RemoteURLParse& parsed, int64_t sizeLimit, int64_t folderID,
                                 bool startNow);
    utils::Result<int64_t> addRemoteTask(const utils::RemoteDownload& item, int64_t parentID, bool startNow);

    // Queue runs (queue.cpp).
    void launchLocked();  // mu_ held
    void processQueue();
    bool runPass(int64_t concurrency);
    int64_t concurrency() const;
    bool startTask(int64_t id);
    void runTask(store::UploadTask task);
    void taskFailed(const store::UploadTask& task, const std::string& uploadID, const std::string& error);
    void taskDone(const store::UploadTask& task, const site::UploadResult& result);
    void autoCopy(const store::UploadTask& task, const site::UploadResult& result);
    void removeRemoteTemp(const store::UploadTask& task);

    utils::Status resolveWaitingDirTree(int64_t parentID);
    void emit(const std::string& event, const utils::json& data);
    platform::Shell* shell() const { return shell_.load(); }

    std::atomic<platform::Shell*> shell_{nullptr};
    site::Client& client_;
    store::Store* const store_;

    std::mutex mu_;
    bool running_ = false;  // guarded by mu_; a queue run is active
    bool rerun_ = false;    // guarded by mu_; work was started after the run's last read of the rows
    // The site's upload configuration for the run under way: written by the runner thread before its
    // workers start, read by them.
    std::optional<site::UploadConfig> runConfig_;
    bool stopping_ = false;  // guarded by mu_; Shutdown was called, no run starts any more
    std::thread runner_;     // guarded by mu_; the current or last queue run
    // Mirrors stopping_ for the workers and the upload's stop hook, which must not take mu_.
    std::atomic<bool> stop_{false};
    std::mutex transientMu_;
    std::set<int64_t> transientFailures_;  // guarded by transientMu_; task ids
    // Declared last so that it ends first: a running batch's hooks use the members above.
    utils::RemoteURLBatches remote_;
};

}  // namespace upload
