#include "app/services/upload/service.h"

#include "app/site/folders.h"
#include "app/utils/config/config.h"
#include "app/utils/imaging/thumb.h"
#include "platform/shell.h"

namespace upload {
namespace {

constexpr int64_t kListedTasks = 200;

utils::json failure(const std::string& message) {
    return {{"success", false}, {"message", message}, {"count", 0}};
}

// A negative id means "use the configured folder", while 0 is a real choice and is kept: -1 gives
// DefaultParentID, 0 stays 0.
int64_t orDefaultFolder(int64_t parentID) {
    return parentID < 0 ? utils::GetConfig()->DefaultParentID : parentID;
}

std::string withBackslashesAsSlashes(std::string s) {
    std::ranges::replace(s, '\\', '/');
    return s;
}

}  // namespace

Service::Service(site::Client& client, store::Store* store, utils::AddressPolicy remotePolicy)
    : client_(client), store_(store), remote_(std::move(remotePolicy)) {}

// The runner thread captures this, and destroying a joinable std::thread ends the process, so the
// run has to be joined before the members go.
Service::~Service() {
    Shutdown();
}

void Service::SetContext(platform::Shell* shell) {
    shell_ = shell;
}

// The pointer is loaded once into a local, so the null test and the call use the same value even
// if SetContext runs in between.
void Service::emit(const std::string& event, const utils::json& data) {
    if (platform::Shell* s = shell()) s->EventsEmit(event, data);
}

void Service::emitQueueChanged(int64_t waiting) {
    emit("upload:queue_changed", {{"waiting", waiting}});
}

utils::Result<std::vector<std::string>> Service::PickFiles() {
    platform::Shell* s = shell();
    if (s == nullptr) return std::vector<std::string>{};
    auto picked = s->OpenMultipleFilesDialog("选择要上传的文件");
    if (!picked) return utils::Fail(picked.error());
    return std::move(*picked);
}

utils::Result<std::vector<std::string>> Service::PickFolder() {
    platform::Shell* s = shell();
    if (s == nullptr) return std::vector<std::string>{};
    auto picked = s->OpenDirectoryDialog("选择要上传的文件夹");
    if (!picked) return utils::Fail(picked.error());
    const std::string folder(utils::trimSpace(*picked));
    if (folder.empty()) return std::vector<std::string>{};
    if (utils::Status nameable = utils::CheckNameablePaths({folder}); !nameable)
        return utils::Fail(nameable.error());
    return utils::ExpandLocalPaths({folder});
}

utils::json Service::AddFolderToQueue(int64_t parentID) {
    platform::Shell* s = shell();
    if (s == nullptr) return failure("未就绪");
    auto picked = s->OpenDirectoryDialog("选择要上传的文件夹");
    if (!picked) return failure(picked.error());
    const std::string folder(utils::trimSpace(*picked));
    if (folder.empty()) return {{"success", false}, {"message", ""}, {"count", 0}, {"cancelled", true}};
    if (utils::Status nameable = utils::CheckNameablePaths({folder}); !nameable)
        return failure(nameable.error().message());
    const utils::FolderExpansion expanded = utils::ExpandFolderWithLimits(folder);
    const std::string note =
        utils::FormatDirUploadLimit(expanded.SkippedDirs, expanded.Truncated, expanded.SkippedNames);
    if (expanded.Entries.empty()) return failure(note.empty() ? "所选文件夹中没有可上传的文件" : note);
    utils::Result<std::vector<store::UploadTask>> added =
        enqueueEntries(expanded.Entries, parentID, std::string(store::kSourceManual), false, note);
    if (!added) return failure(added.error().message());
    const std::string count = std::to_string(added->size());
    if (note.empty())
        return {{"success", true}, {"count", added->size()}, {"message", "已加入队列 " + count + " 个文件"}};
    return {{"success", true},
            {"count", added->size()},
            {"message", "已加入队列 " + count + " 个文件。" + note},
            {"warning", note}};
}

utils::Status Service::SetWaitingFolder(int64_t parentID) {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    // Negative ids are clamped to 0 here, not replaced by the configured folder as in StartUpload.
    return store_->SetParentIDByStatus(store::kStatusWaiting, std::max<int64_t>(parentID, 0));
}

utils::json Service::StartUpload(int64_t parentID) {
    if (store_ == nullptr) return failure(kNoStoreMessage);
    parentID = orDefaultFolder(parentID);
    (void)store_->SetParentIDByStatus(store::kStatusWaiting, parentID);
    // Must come before the promotion: it lists only waiting rows, and a queued row could be
    // uploaded to the wrong folder by a run already active. On failure nothing has been promoted,
    // and the next StartUpload sets every waiting row's folder afresh.
    if (utils::Status tree = resolveWaitingDirTree(parentID); !tree) return failure(tree.error().message());
    utils::Result<int64_t> promoted = store_->PromoteStatus(store::kStatusWaiting, store::kStatusQueued);
    if (!promoted) return failure(promoted.error().message());
    if (*promoted == 0) return failure("队列中没有待上传文件");
    // Told before the run starts, so that the UI never sees a task's progress before its start.
    emit("upload:started", {{"count", *promoted}, {"folder_id", parentID}});
    startQueue();
    return {{"success", true}, {"message", "开始上传"}, {"count", *promoted}};
}

// Folder uploads keep their structure: each waiting task with a directory in its relative path moves
// into that directory, recreated below the target folder.
utils::Status Service::resolveWaitingDirTree(int64_t parentID) {
    utils::Result<std::vector<store::UploadTask>> waiting = store_->ListByStatus(store::kStatusWaiting);
    if (!waiting) return utils::Fail(waiting.error());
    // One cache serves the whole loop and ends with it, so nothing remembered about folders
    // carries over to a later call.
    site::FolderCache cache;
    for (const store::UploadTask& task : *waiting) {
        // Backslashes are turned first so that Windows paths are recognised: "a\b\c.jpg" becomes
        // "a/b/c.jpg", while a plain "c.jpg" has no slash and stays in the target folder.
        const std::string rel(utils::trimSpace(withBackslashesAsSlashes(task.RelativePath)));
        if (rel.find('/') == std::string::npos) continue;
        const std::string dir = utils::dirOfRel(rel);
        if (dir.empty()) continue;
        utils::Result<int64_t> folder = site::EnsureFolderPath(client_, parentID, dir, &cache);
        if (!folder) return utils::Fail("创建目录失败：" + dir + "（" + folder.error().message() + "）");
        if (utils::Status moved = store_->SetTaskParentID(task.ID, *folder); !moved) return moved;
    }
    return {};
}

utils::json Service::ClearWaiting() {
    if (store_ == nullptr) return failure(kNoStoreMessage);
    utils::Result<int64_t> deleted = store_->DeleteByStatus(store::kStatusWaiting);
    if (!deleted) return failure(deleted.error().message());
    emitQueueChanged(0);
    return {{"success", true}, {"count", *deleted}};
}

int64_t Service::WaitingCount() {
    if (store_ == nullptr) return 0;
    return store_->CountByStatus(store::kStatusWaiting).value_or(0);
}

// Requeues with progress 0 but keeps the upload id, which runTask hands to the uploader so that it
// can resume.
utils::Status Service::RetryTask(int64_t id) {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    utils::Result<store::UploadTask> task = store_->GetTask(id);
    if (!task) return utils::Fail(task.error());
    if (task->Status == store::kStatusUploading) return {};
    (void)store_->UpdateTask(id, store::kStatusQueued, 0, "", "", "", "", task->UploadID);
    startQueue();
    return {};
}

// Every failed task, however old: a failure behind the newest rows would otherwise never be retried.
utils::Status Service::RetryAllFailed() {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    if (utils::Result<int64_t> requeued = store_->RequeueFailed(); !requeued)
        return utils::Fail(requeued.error());
    startQueue();
    return {};
}

utils::Status Service::RemoveTask(int64_t id) {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    return store_->DeleteTask(id);
}

// Rows left "uploading" belong to a run that ended with the process. While a run of this process is
// active they are its own workers' rows, and requeueing them would start each file a second time.
void Service::ResumePending() {
    if (store_ == nullptr) return;
    std::lock_guard lock(mu_);
    // The test, the reset and the launch share one hold of mu_, so no run can start in between and
    // have its rows reset. Calling startQueue here would lock mu_ a second time.
    if (!running_ && !stopping_) (void)store_->ResetStatus(store::kStatusUploading, store::kStatusQueued);
    launchLocked();
}

utils::Result<std::vector<store::UploadTask>> Service::ListTasks() {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    return store_->ListTasks(kListedTasks);
}

// Counted over the whole table, so that the figures agree with what the queue holds at any length.
std::map<std::string, int64_t> Service::QueueSummary() {
    if (store_ == nullptr) return {};
    utils::Result<std::map<std::string, int64_t>> present = store_->CountEveryStatus();
    if (!present) return {};
    std::map<std::string, int64_t> counts;
    for (std::string_view status : {store::kStatusWaiting, store::kStatusQueued, store::kStatusUploading,
                                    store::kStatusDone, store::kStatusFailed}) {
        const auto it = present->find(std::string(status));
        counts[std::string(status)] = it == present->end() ? 0 : it->second;
    }
    return counts;
}

utils::json Service::SiteUploadLimits() {
    // These defaults are returned when the site's configuration cannot be fetched, and a limit of
    // 0 or less also leaves the 1 in place.
    utils::json limits = {{"max_concurrent_files", 1}, {"is_vip", false}, {"vip_level", 0}};
    utils::Result<site::UploadConfig> config = site::GetUploadConfig(client_);
    if (!config) return limits;
    if (config->MaxConcurrentFiles > 0) limits["max_concurrent_files"] = config->MaxConcurrentFiles;
    limits["is_vip"] = config->IsVIP;
    limits["vip_level"] = config->VIPLevel;
    return limits;
}

utils::Result<std::string> Service::LocalThumb(const std::string& path) {
    return utils::LocalThumb(path);
}

}  // namespace upload
