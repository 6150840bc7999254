/*
 * Wires the clipboard's two queue functions to the upload service, replacing each returned task
 * list with its length.
 */
#include "app/services/clipboard/upload_queue.h"

#include "app/services/upload/service.h"

namespace clipboard {
namespace {

utils::Result<int64_t> taskCount(const utils::Result<std::vector<store::UploadTask>>& tasks) {
    // A refusal is passed on as an error, so a count of zero can only mean that an empty task list
    // came back.
    if (!tasks) return utils::Fail(tasks.error());
    return static_cast<int64_t>(tasks->size());
}

}  // namespace

UploadQueue QueueFor(upload::Service& uploads) {
    UploadQueue queue;
    // The lambda holds a reference, not a copy.
    queue.EnqueueFiles = [&uploads](const std::vector<std::string>& paths, int64_t folderID,
                                    const std::string& source) {
        return taskCount(uploads.EnqueueFiles(paths, folderID, source));
    };
    queue.Enqueue = [&uploads](const std::vector<std::string>& paths, int64_t folderID,
                               const std::string& source, bool startNow) {
        return taskCount(uploads.Enqueue(paths, folderID, source, startNow));
    };
    return queue;
}

}  // namespace clipboard
