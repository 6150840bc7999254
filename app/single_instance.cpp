#include "app/single_instance.h"

#include <algorithm>
#include <atomic>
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
#include "app/utils/config/profiles.h"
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
// The launcher hands over at most this many files.
constexpr size_t kMostAddedFiles = 10000;
// A request that asks for whole folders takes at most this many files.
constexpr int64_t kWholeFolderFiles = 1'000'000;
// The newest tasks looked at for a failed upload of the same file.
constexpr int64_t kRecentTasks = 500;
// Transient failures are tried again at most this many times.
constexpr int kMostRetries = 10;

std::mutex mu;
std::unique_ptr<platform::SingleInstance> held;            // guarded by mu
std::function<void()> onActivate;                          // guarded by mu
std::function<void(const utils::json&)> onSessionChanged;  // guarded by mu
InstanceRole heldRole = InstanceRole::Window;              // guarded by mu; while `held`
std::atomic<bool> yieldAsked{false};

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

UploadHost servingHost() {
    std::lock_guard lock(serveMu);
    return serving;
}

// The saved session changed (the command line signed in or out): this copy's client reads it again.
void serveSessionChange(platform::InstanceChannel& channel) {
    const UploadHost host = servingHost();
    if (host.client == nullptr) {
        (void)channel.WriteLine("busy");
        return;
    }
    host.client->ReloadSessionForProfile(utils::ActiveProfileID(), utils::DefaultSiteURL());
    const auto [user, loggedIn] = host.client->UserSnapshot();
    const utils::json state = {{"logged_in", loggedIn}, {"username", loggedIn ? user.Username : ""}};
    std::function<void(const utils::json&)> handler;
    {
        std::lock_guard lock(mu);
        handler = onSessionChanged;
    }
    if (handler) handler(state);
    utils::json answer = state;
    answer["type"] = "session";
    (void)channel.WriteLine(utils::DumpJSON(answer));
}

// Files given to the launcher join the upload list as dropped files do, and the window comes forward.
void serveAddFiles(platform::InstanceChannel& channel) {
    std::vector<std::string> paths;
    while (paths.size() < kMostAddedFiles) {
        std::optional<std::string> line = channel.ReadLine(kRequestBytes, kRequestWait);
        if (!line) return;  // the launcher gave up: it starts nothing more
        if (line->empty()) break;
        paths.push_back(std::move(*line));
    }
    const UploadHost host = servingHost();
    if (host.uploads == nullptr) {
        (void)channel.WriteLine("busy");
        return;
    }
    utils::Result<std::vector<store::UploadTask>> added = host.uploads->AddFiles(paths, -1);
    activate();
    (void)channel.WriteLine(added ? "added " + std::to_string(added->size())
                                  : "error " + added.error().message());
}

void serveRequest(const std::string& verb, platform::InstanceChannel& channel) {
    const auto send = [&channel](const utils::json& message) {
        return channel.WriteLine(utils::DumpJSON(message));
    };
    if (verb == platform::kAddFilesVerb) {
        serveAddFiles(channel);
        return;
    }
    if (verb == kSessionVerb) {
        serveSessionChange(channel);
        return;
    }
    if (verb == platform::kYieldVerb) {
        bool commandLine = false;
        {
            std::lock_guard lock(mu);
            commandLine = held && heldRole == InstanceRole::CommandLine;
        }
        if (commandLine) {
            yieldAsked = true;
            std::lock_guard lock(serveMu);
            serveChanged.notify_all();
        }
        (void)channel.WriteLine(commandLine ? std::string(platform::kYieldingAnswer) : "no");
        return;
    }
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
    int64_t taskID = 0;  // 0: waiting for room in the queue, or refused (error says why)
    std::string error;

    bool waiting() const { return taskID == 0 && error.empty(); }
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
// file handed over twice) is watched, not added again, so it is never uploaded twice. A file whose
// latest upload failed is tried again on its task, which resumes on the site where it stopped.
void joinPending(const UploadHost& host, std::vector<JobFile>& files) {
    std::map<std::string, int64_t> pendingByPath, failedByPath;
    if (utils::Result<std::vector<store::UploadTask>> pending = host.store->PendingTasks())
        for (const store::UploadTask& t : *pending)
            pendingByPath.emplace(utils::CleanPath(t.LocalPath), t.ID);
    // Newest first: the first failed row of a path is its latest attempt.
    if (utils::Result<std::vector<store::UploadTask>> recent = host.store->ListTasks(kRecentTasks))
        for (const store::UploadTask& t : *recent)
            if (t.Status == store::kStatusFailed && !utils::trimSpace(t.UploadID).empty())
                failedByPath.emplace(utils::CleanPath(t.LocalPath), t.ID);
    for (JobFile& f : files) {
        if (!f.error.empty()) continue;
        const std::string path = utils::CleanPath(f.entry.Path);
        if (auto it = pendingByPath.find(path); it != pendingByPath.end()) {
            f.taskID = it->second;
        } else if (auto failed = failedByPath.find(path);
                   failed != failedByPath.end() && host.uploads->RetryTask(failed->second)) {
            f.taskID = failed->second;
        }
    }
}

// Admits a run of files with one target folder; files the queue left out are tried once more on
// their own, which says why (too large, extension, unreadable). A file refused because the queue has
// filled up meanwhile keeps waiting for room.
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
        else if (host.uploads->queueRoom().free > 0)
            f->error = alone ? "没有可上传的文件" : alone.error().message();
    }
    group.clear();
}

// Admits up to `room` of the files waiting for it, in order.
void admitWaiting(const UploadHost& host, std::vector<JobFile>& files, int64_t room) {
    std::vector<JobFile*> group;
    for (JobFile& f : files) {
        if (room <= 0) break;
        if (!f.waiting()) continue;
        if (!group.empty() && group.front()->parentID != f.parentID) admit(host, group);
        group.push_back(&f);
        --room;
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
        else if (f.waiting())
            item["waiting"] = true;
        else
            item["error"] = f.error;
        list.push_back(std::move(item));
    }
    return {{"type", "files"}, {"files", std::move(list)}};
}

using Clock = std::chrono::steady_clock;
using Send = std::function<bool(const utils::json&)>;

// The first retry waits this long, each further one twice as long.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};
// Files waiting for room look for it this often even when none of their own tasks finished (another
// client of the queue may have made room).
constexpr std::chrono::milliseconds kRoomInterval{2000};

struct Watched {
    int64_t id = 0;
    int64_t progress = -1;
    bool finished = false;
    int attempts = 0;                        // retries made so far
    std::optional<Clock::time_point> retry;  // a retry waits for this moment
};

Watched watched(int64_t id) {
    Watched w;
    w.id = id;
    return w;
}

// One hand-over's files from admission to their end: files that find no room in the queue are
// admitted as tasks finish, and uploads that fail transiently are tried again with growing pauses.
class Job {
  public:
    Job(const UploadHost& host, std::vector<JobFile> files, int retries, const Send& send)
        : host_(host), files_(std::move(files)), retries_(retries), send_(send) {}

    // The first admission; false when the receiver has gone.
    bool start() {
        const upload::Service::Room room = host_.uploads->queueRoom();
        admitWaiting(host_, files_, room.free);
        for (const JobFile& f : files_)
            if (f.taskID != 0) tasks_.push_back(watched(f.taskID));
        if (!tasks_.empty()) {
            // Joined tasks of a run that was cut short need a run too.
            host_.uploads->startQueue();
            host_.uploads->emitQueueChanged(0);
        }
        if (!send_(filesMessage(files_))) return false;
        const auto waiting = std::ranges::count_if(files_, &JobFile::waiting);
        if (waiting > 0)
            return send_({{"type", "queue_full"}, {"capacity", room.capacity}, {"waiting", waiting}});
        return true;
    }

    // Until every file has finished; false when the watch was given up.
    bool watch(const std::function<bool()>& gone) {
        Clock::time_point lastRoomLook = Clock::now();
        while (true) {
            uint64_t seen = 0;
            {
                std::lock_guard lock(serveMu);
                seen = activity;
            }
            bool finishedOne = false;
            for (size_t i = 0; i < tasks_.size(); ++i) {
                const bool before = tasks_[i].finished;
                if (!tasks_[i].finished && !look(tasks_[i])) return false;
                finishedOne = finishedOne || (tasks_[i].finished && !before);
            }
            if (hasWaiting() && (finishedOne || Clock::now() - lastRoomLook >= kRoomInterval)) {
                lastRoomLook = Clock::now();
                if (!admitMore()) return false;
            }
            if (!hasWaiting() && std::ranges::all_of(tasks_, &Watched::finished)) return true;
            std::unique_lock lock(serveMu);
            serveChanged.wait_for(lock, nextLook(), [&] { return ending || activity != seen; });
            if (ending) return false;
            lock.unlock();
            if (gone()) return false;
        }
    }

  private:
    bool hasWaiting() const { return std::ranges::any_of(files_, &JobFile::waiting); }

    std::chrono::milliseconds nextLook() const {
        std::chrono::milliseconds wait = kWatchInterval;
        const Clock::time_point now = Clock::now();
        for (const Watched& w : tasks_)
            if (w.retry)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::max(*w.retry - now, Clock::duration::zero())));
        return wait;
    }

    // Files waiting for room join the queue as far as it has room now.
    bool admitMore() {
        std::vector<bool> was;
        for (const JobFile& f : files_)
            was.push_back(f.waiting());
        admitWaiting(host_, files_, host_.uploads->queueRoom().free);
        bool added = false;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!was[i] || files_[i].waiting()) continue;
            if (files_[i].taskID != 0) {
                tasks_.push_back(watched(files_[i].taskID));
                added = true;
                if (!send_({{"type", "queued"}, {"index", i}, {"id", files_[i].taskID}})) return false;
            } else if (!send_({{"type", "refused"}, {"index", i}, {"error", files_[i].error}})) {
                return false;
            }
        }
        if (added) host_.uploads->startQueue();
        return true;
    }

    // Reports what changed on one task; false when the receiver has gone.
    bool look(Watched& w) {
        if (w.retry) {
            if (Clock::now() < *w.retry) return true;
            w.retry.reset();
            w.progress = -1;
            if (utils::Status retried = host_.uploads->RetryTask(w.id); !retried) {
                w.finished = true;
                return send_({{"type", "failed"}, {"id", w.id}, {"error", retried.error().message()}});
            }
            return true;
        }
        utils::Result<store::UploadTask> task = host_.store->GetTask(w.id);
        if (!task) {
            w.finished = true;
            return send_({{"type", "failed"}, {"id", w.id}, {"error", task.error().message()}});
        }
        if (task->Status == store::kStatusDone) {
            w.finished = true;
            return send_({{"type", "done"}, {"id", w.id}, {"task", store::ToJSON(*task)}});
        }
        if (task->Status == store::kStatusFailed) {
            const bool transient = host_.uploads->failedTransiently(w.id);
            if (transient && w.attempts < retries_) {
                const auto delay = kFirstRetryDelay * (1 << w.attempts);
                ++w.attempts;
                w.retry = Clock::now() + delay;
                return send_({{"type", "retry"},
                              {"id", w.id},
                              {"attempt", w.attempts},
                              {"delay_ms", delay.count()},
                              {"error", task->ErrorMsg}});
            }
            w.finished = true;
            utils::json failed = {{"type", "failed"}, {"id", w.id}, {"error", task->ErrorMsg}};
            if (transient) {
                failed["transient"] = true;
                failed["attempts"] = w.attempts + 1;
            }
            return send_(failed);
        }
        if (task->Progress == w.progress) return true;
        w.progress = task->Progress;
        return send_({{"type", "progress"}, {"id", w.id}, {"progress", task->Progress}});
    }

    const UploadHost& host_;
    std::vector<JobFile> files_;
    std::vector<Watched> tasks_;
    const int retries_;
    const Send& send_;
};

utils::json noteMessage(const utils::PathExpansion& expanded) {
    return {{"type", "note"},
            {"text", expanded.Note},
            {"skipped_dirs", expanded.SkippedDirs},
            {"skipped_names", expanded.SkippedNames},
            {"truncated", expanded.Truncated}};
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
    if (!*taken) {
        held = std::move(instance);
        heldRole = role;
    }
    return *taken;
}

void SetActivateHandler(std::function<void()> handler) {
    std::lock_guard lock(mu);
    onActivate = std::move(handler);
}

void SetSessionChangedHandler(std::function<void(const utils::json&)> handler) {
    std::lock_guard lock(mu);
    onSessionChanged = std::move(handler);
}

utils::Result<std::optional<utils::json>> AnnounceSessionChange() {
    auto channel = platform::SingleInstance::Connect(lockDir(), kSessionVerb);
    if (!channel) {
        // Nobody listens: no copy runs when the lock can be had.
        utils::Result<bool> taken = CheckSingleInstance(InstanceRole::CommandLine);
        if (taken && !*taken) {
            ReleaseLock();
            return std::optional<utils::json>();
        }
        return utils::Fail("the running copy does not answer");
    }
    std::optional<std::string> line = channel->ReadLine(kRequestBytes, kRequestWait);
    if (!line) return utils::Fail("the running copy did not answer");
    if (*line == "busy") return utils::Fail("the running copy is starting or quitting");
    utils::Result<utils::json> answer = utils::ParseJSON(*line);
    if (!answer || answer->value("type", "") != "session")
        return utils::Fail("the running copy gave an answer this version does not know: " + *line);
    return std::optional<utils::json>(*answer);
}

bool ActivateExistingInstance() {
    // A window answers at once; one still loading answers later, and is not waited for.
    auto answer = platform::SingleInstance::SendActivate(lockDir(), 500ms);
    return answer && *answer == platform::kCommandLineAnswer;
}

void WaitUntilLockFree() {
    (void)platform::SingleInstance::WaitUntilFree(lockDir());
}

bool AskCommandLineToYield() {
    auto channel = platform::SingleInstance::Connect(lockDir(), platform::kYieldVerb);
    if (!channel) return false;
    const std::optional<std::string> answer = channel->ReadLine(64, kRequestWait);
    return answer && *answer == platform::kYieldingAnswer;
}

bool YieldRequested() {
    return yieldAsked.load();
}

void ClearYield() {
    yieldAsked = false;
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
    const utils::json options = request.is_object() ? request : utils::json::object();
    // The command's files go to the account it names, never to another one that this copy has open.
    if (const std::string profile = options.value("profile", std::string());
        !profile.empty() && profile != utils::ActiveProfileID()) {
        (void)sendError(send,
                        "窗口当前使用的站点配置是“" + utils::ActiveProfile().Name + "”，不是命令所用的配置");
        return;
    }
    site::FolderCache cache;
    utils::Result<int64_t> target = targetFolder(host, options.value("folder", std::string()), cache);
    if (!target) {
        (void)sendError(send, target.error().message());
        return;
    }
    const bool wholeFolders = options.value("whole_folders", false);
    const utils::PathExpansion expanded =
        utils::ExpandPathsForUpload(paths, wholeFolders ? kWholeFolderFiles : utils::kFolderFileLimit);
    if (!expanded.Note.empty() && !send(noteMessage(expanded))) return;
    std::vector<JobFile> files;
    for (const utils::LocalEntry& e : expanded.Entries)
        files.push_back({.entry = e, .size = fileSize(e.Path), .parentID = 0, .taskID = 0, .error = {}});

    placeInFolders(host, *target, cache, files);
    joinPending(host, files);
    const int retries = std::clamp(options.value("retries", 0), 0, kMostRetries);
    const size_t count = files.size();
    Job job(host, std::move(files), retries, send);
    if (!job.start()) return;
    // A command that made way for this window: the user learns where its uploads went.
    if (options.value("taken_over", false) && count > 0)
        utils::NotifyDesktop("Korvex Desktop", "命令行的 " + std::to_string(count) + " 个上传在窗口中继续");
    if (job.watch(gone)) (void)send({{"type", "end"}});
}

}  // namespace app
