// Queue runs: one run at a time on the service's runner thread, passes over the pending rows with at
// most n workers, and the upload of one task with its row updates and events.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/services/upload/service.h"
#include "app/site/links.h"
#include "app/utils/config/clipboard.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"
#include "platform/shell.h"

namespace upload {
namespace {

namespace fs = std::filesystem;

int64_t percentOf(int64_t done, int64_t total) {
    return total <= 0 ? 0 : done * 100 / total;
}

}  // namespace

void Service::startQueue() {
    std::lock_guard lock(mu_);
    launchLocked();
}

void Service::launchLocked() {
    if (stopping_) return;
    if (running_) {
        // The run may already have read the rows for its last pass: have it look once more.
        rerun_ = true;
        return;
    }
    running_ = true;
    // The previous run cleared its flag as its very last step, so this join ends at once.
    if (runner_.joinable()) runner_.join();
    runner_ = std::thread([this] { processQueue(); });
}

void Service::Shutdown() {
    remote_.Cancel();
    remote_.Wait();
    std::thread runner;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        stop_ = true;
        runner = std::move(runner_);
    }
    if (runner.joinable()) runner.join();
}

// The site's upload configuration is asked for once per run: it sets the run's concurrency and serves
// every upload of the run (without it, each upload asks for its own).
void Service::processQueue() {
    utils::Result<site::UploadConfig> config = site::GetUploadConfig(client_);
    runConfig_ = config ? std::optional(std::move(*config)) : std::nullopt;
    for (;;) {
        const int64_t n = concurrency();
        while (!stop_ && runPass(n)) {
        }
        if (!stop_) emit("upload:queue_idle", true);
        std::lock_guard lock(mu_);
        if (rerun_ && !stopping_) {
            rerun_ = false;
            continue;
        }
        rerun_ = false;
        running_ = false;
        return;
    }
}

int64_t Service::concurrency() const {
    int64_t n = utils::GetConfig()->UploadConc;
    if (runConfig_ && runConfig_->MaxConcurrentFiles > 0) n = runConfig_->MaxConcurrentFiles;
    return std::max<int64_t>(n, 1);
}

// One pass: every pending row not already uploading, in id order, at most n at once; returns whether
// any upload was started. Rows queued meanwhile wait for the next pass.
bool Service::runPass(int64_t n) {
    {
        std::lock_guard lock(mu_);
        rerun_ = false;  // this read sees everything queued so far
    }
    // Only the ids: each row is read again when its turn comes, and a long queue costs 8 bytes a task.
    utils::Result<std::vector<int64_t>> queued = store_->QueuedIDs();
    if (!queued || queued->empty()) return false;
    const std::vector<int64_t>& todo = *queued;

    std::atomic<size_t> next{0};
    std::atomic<bool> started{false};
    const auto worker = [&] {
        for (size_t i = next++; i < todo.size() && !stop_; i = next++) {
            if (startTask(todo[i])) started = true;
        }
    };
    std::vector<std::thread> workers;
    const size_t count = std::min(todo.size(), static_cast<size_t>(n));
    for (size_t i = 0; i < count; ++i)
        workers.emplace_back(worker);
    for (std::thread& w : workers)
        w.join();
    return started;
}

// The row is read again just before its upload: a task removed or requeued by the user since the
// pass listed it is not sent on the strength of a stale copy.
bool Service::startTask(int64_t id) {
    utils::Result<store::UploadTask> current = store_->GetTask(id);
    if (!current || current->Status != store::kStatusQueued) return false;
    runTask(std::move(*current));
    return true;
}

void Service::runTask(store::UploadTask task) {
    const int64_t startProgress = task.Progress;
    std::string uploadID = task.UploadID;
    (void)store_->UpdateTask(task.ID, store::kStatusUploading, startProgress, "", "", "", "", uploadID);
    emit("upload:progress", {{"id", task.ID},
                             {"status", store::kStatusUploading},
                             {"progress", startProgress},
                             {"fileName", task.FileName}});

    // The row keeps a whole percentage: a chunk that does not change it is not written again (a large
    // file has thousands of chunks, and each write costs the disk more than the chunk costs the network).
    int64_t stored = startProgress;
    const site::TaskIDFunc onTaskID = [&](const std::string& id) {
        uploadID = id;
        (void)store_->UpdateTask(task.ID, store::kStatusUploading, stored, "", "", "", "", uploadID);
    };
    const site::ProgressFunc onProgress = [&](int64_t done, int64_t total) {
        const int64_t percent = percentOf(done, total);
        if (percent != stored) {
            stored = percent;
            (void)store_->UpdateTask(task.ID, store::kStatusUploading, percent, "", "", "", "", uploadID);
        }
        emit("upload:progress", {{"id", task.ID},
                                 {"status", store::kStatusUploading},
                                 {"progress", percent},
                                 {"fileName", task.FileName}});
    };
    const site::UploadControl control{.stopRequested = [this] { return stop_.load(); },
                                      .admitted = task.Identity,
                                      .config = runConfig_ ? &*runConfig_ : nullptr};

    utils::Result<site::UploadResult> result =
        site::UploadFileAutoEx(client_, task.LocalPath, task.ParentID, task.FileHash,
                               utils::trimSpace(task.UploadID), onTaskID, onProgress, control);
    if (result) return taskDone(task, *result);
    // Cut short by Shutdown: the row stays "uploading" with its upload id, as after the end of the
    // process, and the next start resumes it.
    if (stop_ && result.error().message() == site::kUploadStopped) return;
    {
        std::lock_guard lock(transientMu_);
        if (result.error().transient())
            transientFailures_.insert(task.ID);
        else
            transientFailures_.erase(task.ID);
    }
    taskFailed(task, uploadID, result.error().message());
}

bool Service::failedTransiently(int64_t id) {
    std::lock_guard lock(transientMu_);
    return transientFailures_.contains(id);
}

// A failed remote-URL task keeps its downloaded file: a retry needs it.
void Service::taskFailed(const store::UploadTask& task, const std::string& uploadID,
                         const std::string& error) {
    (void)store_->UpdateTask(task.ID, store::kStatusFailed, task.Progress, "", "", "", error, uploadID);
    emit("upload:failed", {{"id", task.ID}, {"error", error}, {"fileName", task.FileName}});
    emit("upload:progress", {{"id", task.ID}, {"status", store::kStatusFailed}, {"error", error}});
    utils::NotifyDesktop("上传失败", task.FileName + ": " + error);
}

void Service::taskDone(const store::UploadTask& task, const site::UploadResult& r) {
    const std::string direct = r.DirectLink.empty() ? r.ExternalLink : r.DirectLink;
    (void)store_->UpdateTask(task.ID, store::kStatusDone, 100, r.FileID, r.ExternalLink, direct, "",
                             r.TaskID);
    emit("upload:progress", {{"id", task.ID},
                             {"status", store::kStatusDone},
                             {"progress", 100},
                             {"remote_id", r.FileID},
                             {"external_link", r.ExternalLink},
                             {"direct_link", direct}});
    emit("upload:complete", {{"id", task.ID},
                             {"name", task.FileName},
                             {"file_id", r.FileID},
                             {"external_link", r.ExternalLink},
                             {"direct_link", direct},
                             {"local_path", task.LocalPath},
                             {"source", task.Source}});
    removeRemoteTemp(task);
    autoCopy(task, r);
    utils::NotifyDesktop("上传完成", task.FileName);
}

void Service::autoCopy(const store::UploadTask& task, const site::UploadResult& r) {
    const utils::ConfigPtr config = utils::GetConfig();
    if (!config->AutoCopyOnComplete) return;
    std::string text =
        site::FormatLink({r.DirectLink, r.ExternalLink, r.Filename}, config->DefaultLinkFormat);
    if (config->CopyAsTSV) text = site::tsvField(task.FileName) + "\t" + text;
    // The automatic copy is a side effect of the upload; a refused clipboard does not fail it.
    if (!utils::trimSpace(text).empty()) (void)utils::CopyToClipboard(shell(), text);
}

// Only a file lying directly in the remote-URL download folder is ours to delete; a row whose path
// points anywhere else (an edited database, a user's own file) never costs the user a file.
void Service::removeRemoteTemp(const store::UploadTask& task) {
    if (task.Source != store::kSourceRemoteURL || utils::trimSpace(task.LocalPath).empty()) return;
    const std::string path = utils::CleanPath(utils::trimSpace(task.LocalPath));
    const std::string folder = utils::CleanPath(utils::PathIn(utils::CacheDir(), "remote_url"));
    if (utils::PathText(utils::FsPath(path).parent_path()) != folder) return;
    std::error_code ignored;
    fs::remove(utils::FsPath(path), ignored);
}

}  // namespace upload
