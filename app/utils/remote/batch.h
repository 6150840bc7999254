#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"
#include "app/utils/remote/fetch.h"

// The remote-URL batch: downloads up to three images at once into the temporary folder, reports
// each step as a UI event, and hands the downloaded files over for task creation. The upload
// service wires the hooks; nothing here knows the task store or the queue.
namespace utils {

inline constexpr int64_t kRemoteMaxBatch = 500;     // most URLs in one batch ("max_batch")
inline constexpr int64_t kRemoteSoftSuggest = 200;  // the batch size the UI suggests ("soft_suggest")
inline constexpr int64_t kRemoteWebMaxBatch = 5;    // reported to the UI only ("web_max_batch")

// The refusals of a batch without a usable address and of one over kRemoteMaxBatch.
inline constexpr const char* kRemoteNoURLMessage = "未识别到有效图片 URL";
inline const std::string kRemoteTooManyMessage =
    "单次最多 " + std::to_string(kRemoteMaxBatch) + " 条，请分批";

struct RemoteDownload {
    std::string url;
    std::string path;  // the temporary file
    int64_t index = 0;
};

struct RemoteFailure {
    std::string url;
    std::string code;
    std::string error;
};
void to_json(json& out, const RemoteFailure& f);

struct RemoteBatchRequest {
    std::vector<std::string> urls;  // parsed, at most the batch limit
    int64_t skipped = 0;            // the parser's skipped lines, reported at the end
    int64_t sizeLimit = kDefaultRemoteSizeLimit;
    bool startNow = false;  // reported as "auto_start"
};

struct RemoteBatchHooks {
    // "remote_url:progress", "remote_url:item" and "remote_url:complete"; may be unset.
    std::function<void(std::string_view event, const json& payload)> emit;
    // Creates the task of one downloaded file, in the order the downloads finished; the task id.
    // On failure the file is deleted and the batch goes on.
    std::function<Result<int64_t>(const RemoteDownload&)> createTask;
    // After the tasks of a batch that downloaded anything: the number of tasks created.
    std::function<void(int64_t created)> afterTasks;
};

// What a finished batch did, for the caller that ran it synchronously.
struct RemoteBatchOutcome {
    bool cancelled = false;
    int64_t ok = 0;
    int64_t fail = 0;
    int64_t enqueued = 0;
    std::vector<RemoteFailure> failures;
};

// Runs one batch on the calling thread: downloads, events, task creation, "remote_url:complete".
// A cancelled batch deletes what it downloaded and creates no task. `ended` runs once the batch's
// work is over, just before "remote_url:complete" is announced.
RemoteBatchOutcome RunRemoteURLBatch(const RemoteBatchRequest& request, const RemoteBatchHooks& hooks,
                                     const Cancellation& cancel, const AddressPolicy& policy,
                                     const std::function<void()>& ended = {});

// The one batch of the process: a second start is refused while one runs.
class RemoteURLBatches {
  public:
    explicit RemoteURLBatches(AddressPolicy policy = ProductionAddressPolicy());
    ~RemoteURLBatches();  // cancels a running batch and waits for it
    RemoteURLBatches(const RemoteURLBatches&) = delete;
    RemoteURLBatches& operator=(const RemoteURLBatches&) = delete;

    // Starts the batch in the background. Refused, with the text the UI shows, when it has no URL,
    // more than kRemoteMaxBatch URLs, or while another batch runs.
    Status Start(RemoteBatchRequest request, RemoteBatchHooks hooks);
    // Cancels the running batch, if any; downloads in flight end at once.
    void Cancel();
    bool Running() const { return running_.load(); }
    // Waits until the background batch (if any) has ended, and any batch started on its events.
    void Wait();

  private:
    const AddressPolicy policy_;
    std::atomic<bool> running_{false};  // set from clear on start, cleared as the batch ends, before
                                        // its complete event
    std::mutex cancelMu_;
    std::shared_ptr<Cancellation> current_;  // guarded by cancelMu_; the running batch's signal
    std::mutex threadMu_;
    std::thread thread_;  // guarded by threadMu_; the last batch started, which joins the one before
};

}  // namespace utils
