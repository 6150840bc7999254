#include "app/single_instance.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/services/upload/service.h"
#include "app/site/folders.h"
#include "app/store/store.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"
#include "platform/single_instance.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A request line holds a few thousand paths at most.
constexpr size_t kRequestBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kRequestWait{5000};
// The window's events do not reach the hand-overs: they look at their task rows this often.
constexpr std::chrono::milliseconds kWatchInterval{200};

std::mutex mu;
std::unique_ptr<platform::SingleInstance> held;  // guarded by mu
std::function<void()> onActivate;                // guarded by mu

// The hand-overs' shared state.
std::mutex serveMu;
std::condition_variable serveChanged;
UploadHost serving;     // guarded by serveMu; no upload service: hand-overs are refused
int running = 0;        // guarded by serveMu; hand-overs in progress
bool ending = false;    // guarded by serveMu; running hand-overs stop watching
uint64_t activity = 0;  // guarded by serveMu; counts NoteUploadActivity calls

void activate() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mu);
        handler = onActivate;
    }
    if (handler) handler();
}

std::string lockDir() {
    return platform::SingleInstance::DefaultDir(utils::DataDir());
}

bool sendError(const std::function<bool(const utils::json&)>& send, const std::string& text) {
    return send({{"type", "error"}, {"error", text}});
}

void serveRequest(const std::string& verb, platform::InstanceChannel& channel) {
    const auto send = [&channel](const utils::json& message) {
        return channel.WriteLine(utils::DumpJSON(message));
    };
    if (verb != kUploadVerb) {
        (void)sendError(send, "unknown request: " + verb);
        return;
    }
    std::optional<std::string> line = channel.ReadLine(kRequestBytes, kRequestWait);
    utils::Result<utils::json> request = line ? utils::ParseJSON(*line) : utils::Fail("no request");
    if (!request) {
        (void)sendError(send, "bad request: " + request.error().message());
        return;
    }
    UploadHost host;
    {
        std::lock_guard lock(serveMu);
        host = serving;
        if (host.uploads != nullptr) ++running;
    }
    if (host.uploads == nullptr) {
        (void)channel.WriteLine("busy");
        return;
    }
    RunUploadRequest(host, *request, send, [&channel] { return channel.Gone(); });
    std::lock_guard lock(serveMu);
    --running;
    serveChanged.notify_all();
}

// ---- One hand-over: the files of the request become tasks, and their rows are watched.

struct JobFile {
    utils::LocalEntry entry;
    int64_t size = 0;
    int64_t parentID = 0;
    int64_t taskID = 0;  // 0: not admitted (error says why)
    std::string error;
};

std::vector<std::string> requestPaths(const utils::json& request) {
    std::vector<std::string> paths;
    if (!request.is_object() || !request.contains("paths") || !request["paths"].is_array()) return paths;
    for (const utils::json& p : request["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
}

bool isFolderID(const std::string& text) {
    return !text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The target folder of the request: an id, a remote path created where missing, or the default (-1).
utils::Result<int64_t> targetFolder(const UploadHost& host, const std::string& folder,
                                    site::FolderCache& cache) {
    const std::string text(utils::trimSpace(folder));
    if (text.empty()) return utils::GetConfig()->DefaultParentID;
    if (isFolderID(text)) return std::stoll(text);
    return site::EnsureFolderPath(*host.client, 0, text, &cache);
}

int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(utils::FsPath(path), ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

// Files of folders go below the target into the folders they came from, created on the site as the
// waiting list's start would.
void placeInFolders(const UploadHost& host, int64_t target, site::FolderCache& cache,
                    std::vector<JobFile>& files) {
    for (JobFile& f : files) {
        f.parentID = target;
        const std::string dir = utils::dirOfRel(f.entry.RelPath);
        if (dir.empty()) continue;
        utils::Result<int64_t> id = site::EnsureFolderPath(*host.client, target, dir, &cache);
        if (id)
            f.parentID = *id;
        else
            f.error = "创建目录失败：" + dir + "（" + id.error().message() + "）";
    }
}

// A file the queue already holds (queued or uploading: an earlier run that was cut short, or the same
// file handed over twice) is watched, not added again, so it is never uploaded twice.
void joinPending(const UploadHost& host, std::vector<JobFile>& files) {
    utils::Result<std::vector<store::UploadTask>> pending = host.store->PendingTasks();
    if (!pending) return;
    std::map<std::string, int64_t> byPath;
    for (const store::UploadTask& t : *pending)
        byPath.emplace(utils::CleanPath(t.LocalPath), t.ID);
    for (JobFile& f : files) {
        auto it = byPath.find(utils::CleanPath(f.entry.Path));
        if (f.error.empty() && it != byPath.end()) f.taskID = it->second;
    }
}

// Admits a run of files with one target folder; files the queue left out are tried once more on
// their own, which says why (too large, extension, queue full, unreadable).
void admit(const UploadHost& host, std::vector<JobFile*>& group) {
    if (group.empty()) return;
    std::vector<utils::LocalEntry> entries;
    for (const JobFile* f : group)
        entries.push_back(f->entry);
    const std::string source(store::kSourceManual);
    utils::Result<std::vector<store::UploadTask>> added =
        host.uploads->enqueueEntries(entries, group.front()->parentID, source, true, "");
    size_t next = 0;
    for (JobFile* f : group) {
        if (added && next < added->size() && (*added)[next].LocalPath == utils::CleanPath(f->entry.Path)) {
            f->taskID = (*added)[next++].ID;
            continue;
        }
        utils::Result<std::vector<store::UploadTask>> alone =
            host.uploads->enqueueEntries({f->entry}, f->parentID, source, true, "");
        if (alone && !alone->empty())
            f->taskID = alone->front().ID;
        else
            f->error = alone ? "没有可上传的文件" : alone.error().message();
    }
    group.clear();
}

void admitAll(const UploadHost& host, std::vector<JobFile>& files) {
    std::vector<JobFile*> group;
    for (JobFile& f : files) {
        if (f.taskID != 0 || !f.error.empty()) continue;
        if (!group.empty() && group.front()->parentID != f.parentID) admit(host, group);
        group.push_back(&f);
    }
    admit(host, group);
}

utils::json filesMessage(const std::vector<JobFile>& files) {
    utils::json list = utils::json::array();
    for (const JobFile& f : files) {
        utils::json item = {{"path", f.entry.Path},
                            {"name", utils::PathText(utils::FsPath(f.entry.Path).filename())},
                            {"size", f.size}};
        if (f.taskID != 0)
            item["id"] = f.taskID;
        else
            item["error"] = f.error;
        list.push_back(std::move(item));
    }
    return {{"type", "files"}, {"files", std::move(list)}};
}

struct Watched {
    int64_t id = 0;
    int64_t progress = -1;
    bool finished = false;
};

// Reports what changed on one task; false when the receiver has gone.
bool look(store::Store& store, Watched& w, const std::function<bool(const utils::json&)>& send) {
    utils::Result<store::UploadTask> task = store.GetTask(w.id);
    if (!task) {
        w.finished = true;
        return send({{"type", "failed"}, {"id", w.id}, {"error", task.error().message()}});
    }
    if (task->Status == store::kStatusDone) {
        w.finished = true;
        return send({{"type", "done"}, {"id", w.id}, {"task", store::ToJSON(*task)}});
    }
    if (task->Status == store::kStatusFailed) {
        w.finished = true;
        return send({{"type", "failed"}, {"id", w.id}, {"error", task->ErrorMsg}});
    }
    if (task->Progress == w.progress) return true;
    w.progress = task->Progress;
    return send({{"type", "progress"}, {"id", w.id}, {"progress", task->Progress}});
}

// Until every task has finished; false when the watch was given up.
bool watch(store::Store& store, std::vector<Watched> tasks,
           const std::function<bool(const utils::json&)>& send, const std::function<bool()>& gone) {
    while (true) {
        uint64_t seen = 0;
        {
            std::lock_guard lock(serveMu);
            seen = activity;
        }
        bool all = true;
        for (Watched& w : tasks) {
            if (!w.finished && !look(store, w, send)) return false;
            all = all && w.finished;
        }
        if (all) return true;
        std::unique_lock lock(serveMu);
        serveChanged.wait_for(lock, kWatchInterval, [&] { return ending || activity != seen; });
        if (ending) return false;
        lock.unlock();
        if (gone()) return false;
    }
}

}  // namespace

utils::Result<bool> CheckSingleInstance(InstanceRole role) {
    std::lock_guard lock(mu);
    if (held) return false;
    auto instance = std::make_unique<platform::SingleInstance>(lockDir());
    platform::SingleInstance::Requests requests;
    requests.activate = activate;
    requests.other = serveRequest;
    if (role == InstanceRole::CommandLine) requests.activateAnswer = platform::kCommandLineAnswer;
    auto taken = instance->AcquireServing(std::move(requests));
    if (!taken) return utils::Fail(taken.error());
    if (!*taken) held = std::move(instance);
    return *taken;
}

void SetActivateHandler(std::function<void()> handler) {
    std::lock_guard lock(mu);
    onActivate = std::move(handler);
}

bool ActivateExistingInstance() {
    // A window answers at once; one still loading answers later, and is not waited for.
    auto answer = platform::SingleInstance::SendActivate(lockDir(), 500ms);
    return answer && *answer == platform::kCommandLineAnswer;
}

void WaitUntilLockFree() {
    (void)platform::SingleInstance::WaitUntilFree(lockDir());
}

void ReleaseLock() {
    std::unique_ptr<platform::SingleInstance> released;
    {
        std::lock_guard lock(mu);
        released = std::move(held);
    }
    // Outside the mutex: the listener may be running the activate handler, which takes it.
    if (released) released->Release();
}

void ServeUploads(UploadHost host) {
    std::lock_guard lock(serveMu);
    serving = host;
    ending = false;
}

void StopServingUploads(bool finishRunning) {
    std::unique_lock lock(serveMu);
    serving = {};
    if (!finishRunning) ending = true;
    serveChanged.notify_all();
    serveChanged.wait(lock, [] { return running == 0; });
}

void NoteUploadActivity() {
    std::lock_guard lock(serveMu);
    ++activity;
    serveChanged.notify_all();
}

void RunUploadRequest(const UploadHost& host, const utils::json& request,
                      const std::function<bool(const utils::json&)>& send,
                      const std::function<bool()>& gone) {
    const std::vector<std::string> paths = requestPaths(request);
    if (utils::Status nameable = utils::CheckNameablePaths(paths); !nameable) {
        (void)sendError(send, nameable.error().message());
        return;
    }
    if (host.store == nullptr) {
        (void)sendError(send, upload::kNoStoreMessage);
        return;
    }
    if (!host.client->UserSnapshot().second) {
        (void)sendError(send, "未登录");
        return;
    }
    site::FolderCache cache;
    const std::string folder = request.is_object() ? request.value("folder", std::string()) : "";
    utils::Result<int64_t> target = targetFolder(host, folder, cache);
    if (!target) {
        (void)sendError(send, target.error().message());
        return;
    }
    const utils::PathExpansion expanded = utils::ExpandPathsForUpload(paths);
    if (!expanded.Note.empty() && !send({{"type", "note"}, {"text", expanded.Note}})) return;
    std::vector<JobFile> files;
    for (const utils::LocalEntry& e : expanded.Entries)
        files.push_back({.entry = e, .size = fileSize(e.Path), .parentID = 0, .taskID = 0, .error = {}});

    placeInFolders(host, *target, cache, files);
    joinPending(host, files);
    admitAll(host, files);
    std::vector<Watched> tasks;
    for (const JobFile& f : files)
        if (f.taskID != 0) tasks.push_back({.id = f.taskID, .progress = -1, .finished = false});
    if (!tasks.empty()) {
        // Joined tasks of a run that was cut short need a run too.
        host.uploads->startQueue();
        host.uploads->emitQueueChanged(0);
    }
    if (!send(filesMessage(files))) return;
    if (watch(*host.store, std::move(tasks), send, gone)) (void)send({{"type", "end"}});
}

}  // namespace app
