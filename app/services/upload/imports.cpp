// Imports: images downloaded from pasted addresses, and local files paired with the images of a pasted
// HTML page. Both end as ordinary task rows of the queue.
#include <algorithm>
#include <set>

#include "app/services/upload/service.h"
#include "app/utils/config/config.h"
#include "app/utils/html/extract.h"
#include "app/utils/remote/temp.h"

namespace upload {
namespace {

utils::json refusal(const std::string& message) {
    return {{"success", false}, {"message", message}};
}

// Adds the number of addresses to the refusal, so that the view can show how far over the limit
// the batch was.
utils::json tooManyURLs(int64_t count) {
    utils::json out = refusal(utils::kRemoteTooManyMessage);
    out["count"] = count;
    return out;
}

// Whether remote upload is open to this account is the site's per-account rule, read anew each time.
utils::json capabilityOf(const utils::Result<site::UploadConfig>& config) {
    utils::json out = {{"enabled", false},
                       {"is_vip", false},
                       {"max_batch", utils::kRemoteMaxBatch},
                       {"soft_suggest", utils::kRemoteSoftSuggest},
                       {"web_max_batch", utils::kRemoteWebMaxBatch},
                       {"message", ""}};
    // Without the site's settings the answer stays disabled and carries the error text; "reason",
    // "max_file_size" and "enable_remote_upload" are then absent.
    if (!config) {
        out["message"] = config.error().message();
        return out;
    }
    out["is_vip"] = config->IsVIP;
    out["enable_remote_upload"] = config->EnableRemoteUpload;
    out["enabled"] = config->IsVIP && config->EnableRemoteUpload;
    out["max_file_size"] = config->MaxFileSize;
    // Membership is judged first, so an account without VIP on a site with remote upload switched
    // off is told "not_vip".
    if (!config->IsVIP) {
        out["reason"] = "not_vip";
        out["message"] = "需要 VIP 才能使用远程转存";
    } else if (!config->EnableRemoteUpload) {
        out["reason"] = "site_disabled";
        out["message"] = "站点未开启远程上传，请联系管理员";
    } else {
        out["reason"] = "ok";
    }
    return out;
}

utils::json taskList(const std::vector<store::UploadTask>& tasks) {
    utils::json out = utils::json::array();
    for (const store::UploadTask& t : tasks)
        out.push_back({{"task_id", t.ID}, {"local_path", t.LocalPath}, {"file_name", t.FileName}});
    return out;
}

}  // namespace

utils::json Service::RemoteURLCapability() {
    return capabilityOf(site::GetUploadConfig(client_));
}

utils::json Service::ParseRemoteURLText(const std::string& text) {
    utils::RemoteURLParse parsed = utils::ParseRemoteURLText(text);
    // The count is taken before the list is moved into the result, since a moved-from vector no
    // longer has a dependable size.
    const auto count = static_cast<int64_t>(parsed.urls.size());
    return {{"urls", std::move(parsed.urls)}, {"count", count}, {"skipped", parsed.skipped}};
}

utils::json Service::StartRemoteURLBatch(const std::string& text, int64_t folderID, bool startNow) {
    // Without the database every download would be thrown away at the end.
    if (store_ == nullptr) return refusal(kNoStoreMessage);
    const utils::Result<site::UploadConfig> config = site::GetUploadConfig(client_);
    const utils::json capability = capabilityOf(config);
    // This test also guards the use of config below: "enabled" can be true only when the settings
    // arrived.
    if (!capability["enabled"].get<bool>()) {
        const std::string message = capability["message"].get<std::string>();
        return refusal(message.empty() ? "不可用" : message);
    }
    // A site limit of 0 or less does not mean unlimited here; the built-in download limit takes
    // its place.
    const int64_t sizeLimit = config->MaxFileSize > 0 ? config->MaxFileSize : utils::kDefaultRemoteSizeLimit;
    return startRemoteBatch(utils::ParseRemoteURLText(text), sizeLimit, folderID, startNow);
}

// The view's list goes through the text parser line by line, as if the user had pasted it.
utils::json Service::StartRemoteURLList(const std::vector<std::string>& urls, int64_t folderID,
                                        bool startNow) {
    std::vector<std::string> kept;
    std::set<std::string, std::less<>> seen;
    for (const std::string& raw : urls) {
        const std::string url(utils::trimSpace(raw));
        // The set detects repeats while the vector keeps the order of first appearance. After
        // trimming, "a", " a " and "b" leave "a" and "b".
        if (!url.empty() && seen.insert(url).second) kept.push_back(url);
    }
    if (kept.empty()) return refusal(utils::kRemoteNoURLMessage);
    // Checked after blanks and repeats are gone, so they do not count towards the limit.
    if (std::ssize(kept) > utils::kRemoteMaxBatch) return tooManyURLs(std::ssize(kept));
    std::string text;
    for (const std::string& url : kept)
        text += (text.empty() ? "" : "\n") + url;
    return StartRemoteURLBatch(text, folderID, startNow);
}

void Service::CleanupRemoteTemp() {
    // Collects the local files of queued and uploading rows, so that the cleanup is told which
    // paths are in use. Without a store the list is empty.
    std::vector<std::string> inUse;
    if (store_ != nullptr) {
        for (std::string_view status : {store::kStatusQueued, store::kStatusUploading}) {
            if (auto tasks = store_->ListByStatus(status))
                for (const store::UploadTask& t : *tasks)
                    inUse.push_back(t.LocalPath);
        }
    }
    utils::CleanupRemoteURLTemp(inUse);
}

utils::json Service::CancelRemoteURLBatch() {
    remote_.Cancel();
    return {{"success", true}};
}

utils::json Service::startRemoteBatch(const utils::RemoteURLParse& parsed, int64_t sizeLimit,
                                      int64_t folderID, bool startNow) {
    // The skipped count goes with the refusal, so the view can tell text without any address from
    // text whose candidates were passed over.
    if (parsed.urls.empty()) {
        utils::json out = refusal(utils::kRemoteNoURLMessage);
        out["skipped"] = parsed.skipped;
        return out;
    }
    // Text batches reach the limit here for the first time; list batches were already counted once
    // before being joined into text.
    if (std::ssize(parsed.urls) > utils::kRemoteMaxBatch) return tooManyURLs(std::ssize(parsed.urls));
    // The default folder is resolved once, before the downloads begin, so the whole batch lands in
    // the same folder even if the setting changes meanwhile.
    const int64_t parentID = folderID < 0 ? utils::GetConfig()->DefaultParentID : folderID;
    // The hooks are moved into the batch runner, so parentID and startNow are captured by value;
    // references to these locals would dangle once this call returned. The captured this means the
    // service has to outlive a running batch.
    utils::RemoteBatchHooks hooks{
        .emit = [this](std::string_view event,
                       const utils::json& payload) { emit(std::string(event), payload); },
        .createTask =
            [this, parentID, startNow](const utils::RemoteDownload& item) {
                return addRemoteTask(item, parentID, startNow);
            },
        .afterTasks =
            [this, startNow](int64_t created) {
                // The queue is started only when there is a new row to upload. Otherwise the view
                // gets a change event, even with a count of 0.
                if (startNow && created > 0)
                    startQueue();
                else
                    emitQueueChanged(created);
            },
    };
    // The addresses are copied, because parsed is read again for the totals in the reply.
    utils::RemoteBatchRequest request{
        .urls = parsed.urls, .skipped = parsed.skipped, .sizeLimit = sizeLimit, .startNow = startNow};
    if (utils::Status started = remote_.Start(std::move(request), std::move(hooks)); !started)
        return refusal(started.error().message());
    // Success means that the batch was started. "total" is the number of addresses accepted, not
    // of files downloaded.
    return {{"success", true},
            {"message", "已开始本机拉取"},
            {"total", std::ssize(parsed.urls)},
            {"skipped", parsed.skipped}};
}

// The queue's capacity, size and extension tests do not apply: the site's remote-upload rule admitted
// the batch, and the download itself was held to the size limit.
utils::Result<int64_t> Service::addRemoteTask(const utils::RemoteDownload& item, int64_t parentID,
                                              bool startNow) {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    const std::string path = utils::CleanPath(item.path);
    const std::string_view status = startNow ? store::kStatusQueued : store::kStatusWaiting;
    utils::Result<utils::FileIdentity> identity = utils::IdentifyFile(path);
    if (!identity) return utils::Fail(identity.error());
    return store_->AddTask(newTaskRow(path, *identity, "", parentID, store::kSourceRemoteURL, status));
}

utils::Result<utils::json> Service::ParseHtmlImport(const std::string& html, const std::string& urlText) {
    const utils::Result<std::vector<std::string>> urls = utils::ParseHtmlImport(html, urlText);
    if (!urls) return std::unexpected(urls.error());
    utils::json items = utils::json::array();
    for (const std::string& url : *urls)
        items.push_back({{"url", url}, {"basename", utils::BasenameFromURL(url)}});
    return utils::json{{"urls", *urls}, {"items", std::move(items)}, {"count", std::ssize(*urls)}};
}

utils::json Service::MatchLocalPathsByBasename(const std::vector<std::string>& paths) {
    if (utils::Status nameable = utils::CheckNameablePaths(paths); !nameable)
        return refusal(nameable.error().message());
    const std::map<std::string, std::string> matched =
        utils::MatchLocalPathsByBasename(utils::ExpandLocalPaths(paths));
    return {{"success", true}, {"map", matched}, {"count", std::ssize(matched)}};
}

utils::json Service::EnqueueMatchedPaths(const std::vector<std::string>& paths, int64_t folderID,
                                         bool startNow) {
    utils::Result<std::vector<store::UploadTask>> added =
        Enqueue(paths, folderID, std::string(store::kSourceHTMLImport), startNow);
    if (!added) return refusal(added.error().message());
    // "count" covers the rows actually added, which may be fewer than the paths given when files
    // were skipped or the queue filled up.
    return {{"success", true}, {"count", std::ssize(*added)}, {"tasks", taskList(*added)}};
}

}  // namespace upload
