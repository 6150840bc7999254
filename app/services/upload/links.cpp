// Copying the links of finished tasks.
#include "app/site/links.h"
#include "app/services/upload/service.h"
#include "app/utils/config/clipboard.h"
#include "app/utils/config/config.h"

namespace upload {
namespace {

// Bounds the read that comes before the status, source and link filters, so if 500 rows come back
// and 30 of them are done, at most 30 links are copied.
constexpr int64_t kCopiedTasks = 500;

}  // namespace

utils::Result<std::string> Service::CopyTaskLink(int64_t id) {
    if (store_ == nullptr) return utils::Fail(kNoStoreMessage);
    utils::Result<store::UploadTask> task = store_->GetTask(id);
    if (!task) return utils::Fail(task.error());
    // The row's DirectLink already holds the external link when the upload returned no direct one,
    // because taskDone stores it that way.
    const std::string text = site::FormatLink({task->DirectLink, task->ExternalLink, task->FileName},
                                              utils::GetConfig()->DefaultLinkFormat);
    // The user asked for this copy: a clipboard that refused it must not look like success.
    if (utils::Status copied = utils::CopyToClipboard(shell(), text); !copied)
        return utils::Fail(copied.error());
    return text;
}

utils::json Service::CopySuccessfulLinks(bool onlyRemote) {
    if (store_ == nullptr) return {{"success", false}, {"message", kNoStoreMessage}};
    utils::Result<std::vector<store::UploadTask>> tasks = store_->ListTasks(kCopiedTasks);
    if (!tasks) return {{"success", false}, {"message", tasks.error().message()}};
    std::string text;
    int64_t count = 0;
    for (const store::UploadTask& t : *tasks) {
        if (t.Status != store::kStatusDone) continue;
        if (onlyRemote && t.Source != store::kSourceRemoteURL) continue;
        // Prefers the external link; the direct one is used when that is empty.
        const std::string& link = t.ExternalLink.empty() ? t.DirectLink : t.ExternalLink;
        if (link.empty()) continue;
        // The test reads the old count, so the newline goes between links only: "a" and "b" give
        // "a\nb" and a count of 2.
        if (count++ > 0) text += '\n';
        text += link;
    }
    if (count == 0) return {{"success", false}, {"message", "没有可复制的直链"}, {"count", 0}};
    // On a refusal the count still goes back, without the text.
    if (utils::Status copied = utils::CopyToClipboard(shell(), text); !copied)
        return {{"success", false}, {"message", copied.error().message()}, {"count", count}};
    return {{"success", true}, {"count", count}, {"text", text}};
}

}  // namespace upload
