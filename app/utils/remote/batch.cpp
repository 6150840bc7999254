#include "app/utils/remote/batch.h"

#include <utility>

#include "app/utils/files/file_io.h"

namespace utils {
namespace {

constexpr int kParallelDownloads = 3;

// The state the workers of one batch share.
class BatchState {
  public:
    BatchState(const RemoteBatchRequest& request, const RemoteBatchHooks& hooks, const Cancellation& cancel,
               const AddressPolicy& policy)
        : request_(request), hooks_(hooks), cancel_(cancel), policy_(policy) {}

    void runWorkers() {
        std::vector<std::jthread> workers;
        for (int i = 0; i < kParallelDownloads; ++i)
            workers.emplace_back([this] { workLoop(); });
    }

    void emit(std::string_view event, const json& payload) const {
        if (hooks_.emit) hooks_.emit(event, payload);
    }

    // Counts a finished job when `finished` and reports the counts. The count and its report happen
    // under one lock, so the reports of parallel workers arrive in the order of their counts.
    void emitProgress(bool finished = false) {
        std::lock_guard progress(progressMu_);
        if (finished) ++done_;
        json payload{{"phase", "download"}, {"total", static_cast<int64_t>(request_.urls.size())}};
        {
            std::lock_guard lock(mu_);
            payload["done"] = done_;
            payload["ok"] = ok_;
            payload["fail"] = fail_;
        }
        emit("remote_url:progress", payload);
    }

    // Only read once the workers have ended.
    std::vector<RemoteDownload>& downloaded() { return downloaded_; }
    const std::vector<RemoteFailure>& failures() const { return failures_; }
    int64_t ok() const { return ok_; }
    int64_t fail() const { return fail_; }

  private:
    void workLoop() {
        for (size_t i = next_.fetch_add(1); i < request_.urls.size(); i = next_.fetch_add(1)) {
            runJob(request_.urls[i], static_cast<int64_t>(i));
        }
    }

    void runJob(const std::string& url, int64_t index) {
        if (cancel_.Cancelled()) {
            countFailure(url, std::string(remotecode::kCancelled), "已取消");
            return;
        }
        emit("remote_url:item", json{{"url", url}, {"index", index}, {"status", "downloading"}});
        download(url, index);
        emitProgress(true);
    }

    void download(const std::string& url, int64_t index) {
        RemoteFetchOutcome fetched = fetchRemoteImageWith(policy_, cancel_, url, request_.sizeLimit);
        if (!fetched) {
            const std::string code =
                fetched.error().code.empty() ? std::string(remotecode::kNetwork) : fetched.error().code;
            reportFailure(url, index, code, fetched.error().message);
            return;
        }
        {
            std::lock_guard lock(mu_);
            downloaded_.push_back(RemoteDownload{url, fetched->Path, index});
            ++ok_;
        }
        emit("remote_url:item",
             json{{"url", url}, {"index", index}, {"status", "downloaded"}, {"path", fetched->Path}});
    }

    void countFailure(const std::string& url, const std::string& code, const std::string& error) {
        std::lock_guard lock(mu_);
        failures_.push_back(RemoteFailure{url, code, error});
        ++fail_;
    }

    void reportFailure(const std::string& url, int64_t index, const std::string& code,
                       const std::string& error) {
        countFailure(url, code, error);
        emit("remote_url:item",
             json{{"url", url}, {"index", index}, {"status", "failed"}, {"code", code}, {"error", error}});
    }

    const RemoteBatchRequest& request_;
    const RemoteBatchHooks& hooks_;
    const Cancellation& cancel_;
    const AddressPolicy& policy_;
    std::atomic<size_t> next_{0};  // the next job to start
    std::mutex progressMu_;
    int64_t done_ = 0;  // jobs attempted, guarded by progressMu_
    mutable std::mutex mu_;
    std::vector<RemoteDownload> downloaded_;  // guarded by mu_, in the order downloads finished
    std::vector<RemoteFailure> failures_;     // guarded by mu_
    int64_t ok_ = 0;                          // guarded by mu_
    int64_t fail_ = 0;                        // guarded by mu_
};

int64_t createTasks(BatchState& state, const RemoteBatchHooks& hooks) {
    int64_t created = 0;
    for (const RemoteDownload& item : state.downloaded()) {
        Result<int64_t> id = hooks.createTask ? hooks.createTask(item) : Fail("no task store");
        if (!id) {
            RemoveFile(item.path);
            continue;
        }
        ++created;
        state.emit("remote_url:item", json{{"url", item.url},
                                           {"index", item.index},
                                           {"status", "queued_upload"},
                                           {"path", item.path},
                                           {"task_id", *id}});
    }
    return created;
}

}  // namespace

void to_json(json& out, const RemoteFailure& f) {
    out = json{{"url", f.url}, {"code", f.code}, {"error", f.error}};
}

RemoteBatchOutcome RunRemoteURLBatch(const RemoteBatchRequest& request, const RemoteBatchHooks& hooks,
                                     const Cancellation& cancel, const AddressPolicy& policy,
                                     const std::function<void()>& ended) {
    BatchState state(request, hooks, cancel, policy);
    state.emitProgress();
    state.runWorkers();
    RemoteBatchOutcome out{.ok = state.ok(), .fail = state.fail(), .failures = state.failures()};
    if (cancel.Cancelled()) {
        for (const RemoteDownload& item : state.downloaded())
            RemoveFile(item.path);
        out.cancelled = true;
        out.ok = 0;
        if (ended) ended();
        state.emit("remote_url:complete", json{{"success", false},
                                               {"cancelled", true},
                                               {"ok", 0},
                                               {"fail", out.fail},
                                               {"failures", out.failures}});
        return out;
    }
    out.enqueued = createTasks(state, hooks);
    if (!state.downloaded().empty() && hooks.afterTasks) hooks.afterTasks(out.enqueued);
    if (ended) ended();
    state.emit("remote_url:complete", json{{"success", true},
                                           {"ok", out.ok},
                                           {"fail", out.fail},
                                           {"enqueued", out.enqueued},
                                           {"skipped", request.skipped},
                                           {"auto_start", request.startNow},
                                           {"failures", out.failures}});
    return out;
}

RemoteURLBatches::RemoteURLBatches(AddressPolicy policy) : policy_(std::move(policy)) {}

RemoteURLBatches::~RemoteURLBatches() {
    Cancel();
    Wait();
}

Status RemoteURLBatches::Start(RemoteBatchRequest request, RemoteBatchHooks hooks) {
    if (request.urls.empty()) return Fail(kRemoteNoURLMessage);
    if (std::ssize(request.urls) > kRemoteMaxBatch) return Fail(kRemoteTooManyMessage);
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true))
        return Fail("已有远程转存任务进行中，请先取消或等待完成");
    auto cancel = std::make_shared<Cancellation>();
    {
        std::lock_guard lock(cancelMu_);
        current_ = cancel;
    }
    // The batch is over before it announces "remote_url:complete", so a start made on that event is
    // accepted.
    auto ended = [this, cancel] {
        {
            std::lock_guard lock(cancelMu_);
            if (current_ == cancel) current_.reset();
        }
        cancel->Cancel();
        running_.store(false);
    };
    std::lock_guard lock(threadMu_);
    // A start made on the complete event runs on the previous batch's own thread, which cannot join
    // itself: the new batch joins it first, once the event's handler has returned.
    thread_ = std::thread([this, cancel, ended = std::move(ended), previous = std::move(thread_),
                           request = std::move(request), hooks = std::move(hooks)]() mutable {
        if (previous.joinable()) previous.join();
        RunRemoteURLBatch(request, hooks, *cancel, policy_, ended);
    });
    return {};
}

void RemoteURLBatches::Cancel() {
    std::shared_ptr<Cancellation> cancel;
    {
        std::lock_guard lock(cancelMu_);
        cancel = current_;
    }
    if (cancel) cancel->Cancel();
}

void RemoteURLBatches::Wait() {
    // The lock is not held while joining: the batch's complete event may start the next one. Each
    // batch joins the one before it, so joining the last started is joining them all.
    while (true) {
        std::thread last;
        {
            std::lock_guard lock(threadMu_);
            if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
            last = std::move(thread_);
        }
        last.join();
    }
}

}  // namespace utils
