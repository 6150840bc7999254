// Admission: turning paths into task rows within the queue's capacity and the site's file limits.
#include <algorithm>
#include <array>

#include "app/services/upload/service.h"
#include "app/utils/config/config.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/fingerprint.h"
#include "app/utils/files/paths.h"

namespace upload {
namespace {

// Both the lower bound and the default: a site value of 40 or 0 gives 100, while 500 stays 500.
constexpr int64_t kMinQueueCapacity = 100;
// The fixed fingerprint parameters of admission (the site's own may differ; the upload recomputes).
constexpr int64_t kHashThreshold = 4'194'304;
constexpr int64_t kHashChunk = 65'536;
constexpr int64_t kHashPoints = 7;
constexpr int64_t kHashSlice = 262'144;

// The sources EnqueueFiles accepts by name; a source missing from this list is stored as manual.
constexpr std::array<std::string_view, 4> kUISources = {store::kSourceManual, store::kSourceClipboard,
                                                        store::kSourceSync, store::kSourceHTMLImport};

struct Limits {
    int64_t capacity = kMinQueueCapacity;
    int64_t maxFileSize = 0;  // 0: no limit
    std::vector<std::string> extensions;
};

Limits fetchLimits(site::Client& client) {
    utils::Result<site::UploadConfig> config = site::GetUploadConfig(client);
    // If the site's settings cannot be fetched, admission goes on with the defaults: 100 places,
    // no size limit and an empty extension list.
    if (!config) return {};
    const int64_t siteCapacity = config->MaxQueueSize > 0 ? config->MaxQueueSize : kMinQueueCapacity;
    return {std::max(kMinQueueCapacity, siteCapacity), config->MaxFileSize, config->AllowedExtensions};
}

int64_t countActive(store::Store& store) {
    int64_t n = 0;
    for (std::string_view status : {store::kStatusWaiting, store::kStatusQueued, store::kStatusUploading}) {
        // Rows in these three states occupy the queue; rows in other states take no room. A count
        // that fails contributes 0.
        if (utils::Result<int64_t> c = store.CountByStatus(status)) n += *c;
    }
    return n;
}

// The fingerprint of the very file identified, when the setting asks for one; empty otherwise or
// when it cannot be computed.
std::string admissionHash(const std::string& path, const utils::FileIdentity& identity) {
    if (!utils::GetConfig()->HashVerifyEnabled) return "";
    utils::Result<utils::ReadOnlyFile> file = utils::ReadOnlyFile::OpenAdmitted(path, identity);
    if (!file) return "";
    utils::Result<utils::InstantHashResult> fp =
        utils::ComputeInstantHash(*file, {kHashThreshold, kHashChunk, kHashPoints, kHashSlice});
    return fp ? fp->Hash : "";
}

}  // namespace

store::NewTask Service::newTaskRow(const std::string& path, const utils::FileIdentity& identity,
                                   std::string_view relPath, int64_t parentID, std::string_view source,
                                   std::string_view status) {
    return {path,
            utils::FileNameOf(path),
            std::string(relPath),
            parentID,
            admissionHash(path, identity),
            std::string(source),
            std::string(status),
            identity};
}

Service::Room Service::queueRoom() {
    const Limits limits = fetchLimits(client_);
    if (store_ == nullptr) return {0, limits.capacity};
    return {std::max<int64_t>(0, limits.capacity - countActive(*store_)), limits.capacity};
}

utils::Result<std::vector<store::UploadTask>> Service::AddFiles(const std::vector<std::string>& paths,
                                                                int64_t parentID) {
    return Enqueue(paths, parentID, std::string(store::kSourceManual), false);
}

utils::Result<std::vector<store::UploadTask>> Service::EnqueueFiles(const std::vector<std::string>& paths,
                                                                    int64_t parentID,
                                                                    const std::string& source) {
    const bool known = std::ranges::find(kUISources, source) != kUISources.end();
    const std::string stored = known ? source : std::string(store::kSourceManual);
    // Clipboard and sync files are queued for upload at once; manual and HTML-import files wait.
    // An unknown source has become manual by now, so it waits too.
    const bool immediate = stored == store::kSourceClipboard || stored == store::kSourceSync;
    return Enqueue(paths, parentID, stored, immediate);
}

utils::Result<std::vector<store::UploadTask>> Service::Enqueue(const std::vector<std::string>& paths,
                                                               int64_t parentID, const std::string& source,
                                                               bool immediate) {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    if (utils::Status nameable = utils::CheckNameablePaths(paths); !nameable)
        return utils::Fail(nameable.error());
    const utils::PathExpansion expanded = utils::ExpandPathsForUpload(paths);
    return enqueueEntries(expanded.Entries, parentID, source, immediate, expanded.Note);
}

utils::Result<std::vector<store::UploadTask>> Service::enqueueEntries(
    const std::vector<utils::LocalEntry>& entries, int64_t parentID, const std::string& source,
    bool immediate, const std::string& note) {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    if (parentID < 0) parentID = utils::GetConfig()->DefaultParentID;
    if (entries.empty()) return utils::Fail("没有可上传的文件");
    const Limits limits = fetchLimits(client_);
    const int64_t room = limits.capacity - countActive(*store_);
    if (room < 1)
        return utils::Fail("上传队列已满（最多 " + std::to_string(limits.capacity) +
                           " 个），请先上传或清空后再添加");

    const std::string_view status = immediate ? store::kStatusQueued : store::kStatusWaiting;
    std::vector<store::NewTask> rows;
    int64_t tooLarge = 0, badExtension = 0;
    for (const utils::LocalEntry& entry : entries) {
        if (static_cast<int64_t>(rows.size()) >= room) break;
        const std::string path = utils::CleanPath(entry.Path);
        // Missing, a folder, a pipe or a device (which would block the upload that reads it): skipped.
        const utils::Result<utils::FileIdentity> identity = utils::IdentifyFile(path);
        if (!identity) continue;
        if (limits.maxFileSize > 0 && identity->Size > limits.maxFileSize) {
            ++tooLarge;
            continue;
        }
        if (!utils::extAllowed(path, limits.extensions)) {
            ++badExtension;
            continue;
        }
        rows.push_back(newTaskRow(path, *identity, entry.RelPath, parentID, source, status));
    }
    // One transaction for the whole admission: one commit instead of one per file, and an admission cut
    // short by the end of the process leaves none of its rows behind. A failed write adds none.
    std::vector<store::UploadTask> added =
        rows.empty() ? std::vector<store::UploadTask>{}
                     : store_->AddTasks(std::move(rows)).value_or(std::vector<store::UploadTask>{});

    if (!added.empty()) {
        const auto count = static_cast<int64_t>(added.size());
        if (immediate)
            startQueue();
        else
            emitQueueChanged(count);
        if (!note.empty()) emit("upload:dir_limit", {{"message", note}, {"count", count}});
        return added;
    }
    if (tooLarge > 0)
        return utils::Fail("没有可上传的文件（" + std::to_string(tooLarge) + " 个超过单文件大小限制）");
    if (badExtension > 0)
        return utils::Fail("没有可上传的文件（" + std::to_string(badExtension) + " 个扩展名不允许）");
    if (!note.empty()) return utils::Fail(note);
    return utils::Fail("没有可上传的文件");
}

}  // namespace upload
