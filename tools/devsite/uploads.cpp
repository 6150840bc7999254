#include "tools/devsite/uploads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "app/utils/core/loose.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/fingerprint.h"
#include "tools/devsite/private_dir.h"

namespace devsite {
namespace {

utils::json defaultConfig() {
    return {{"max_file_size", int64_t{2} * 1024 * 1024 * 1024},
            {"chunk_size", 2 * 1024 * 1024},
            {"allowed_extensions", {"jpg", "jpeg", "png", "gif", "webp", "bmp", "ico", "svg", "tif", "tiff"}},
            {"max_concurrent_files", 3},
            {"max_queue_size", 500},
            {"max_concurrent_chunks", 3},
            {"enable_remote_upload", true},
            {"instant_upload_scope", "user"},
            {"instant_sample_threshold", 4 * 1024 * 1024},
            {"instant_sample_chunk", 64 * 1024},
            {"instant_sample_points", 7},
            {"instant_slice_bytes", 256 * 1024},
            {"is_vip", true},
            {"vip_level", 2}};
}

std::filesystem::path makeStorageDir() {
    auto dir = MakePrivateDir("korvex-devsite-uploads-");
    if (!dir) return {};
    std::error_code ec;
    std::filesystem::create_directories(*dir / "tasks", ec);
    std::filesystem::create_directories(*dir / "files", ec);
    return *dir;
}

std::string randomToken() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 24; ++i)
        out += kHex[rd() & 0xf];
    return out;
}

// Full chunks are chunkSize long and the last takes the rest: for size 5000000 and chunkSize
// 2097152 the lengths are 2097152, 2097152 and 805696. An empty file has one chunk of 0 bytes.
int64_t chunkLength(const UploadTaskReport& t, int64_t index) {
    return std::max<int64_t>(0, std::min(t.chunkSize, t.size - index * t.chunkSize));
}

// Missing keys go in as 0, before normalization. The values come from the same configuration that
// the client is served, so that both sides can sample a file alike.
utils::InstantHashParams paramsOf(const utils::json& config) {
    const auto value = [&](const char* key) {
        const auto it = config.find(key);
        return it == config.end() ? int64_t{0} : utils::toInt64(*it);
    };
    return utils::NormalizeInstantHashParams({value("instant_sample_threshold"),
                                              value("instant_sample_chunk"), value("instant_sample_points"),
                                              value("instant_slice_bytes")});
}

}  // namespace

struct Uploads::Task {
    std::mutex mu;
    UploadTaskReport report;  // guarded by mu
    std::string sliceMD5;     // set at creation
    std::string token;        // set at creation: the secret of its storage addresses
    // One flag per chunk, sized from totalChunks at creation. merge goes by these flags and not by
    // chunksReceived, which lists a repeated chunk twice.
    std::vector<bool> have;   // guarded by mu
    std::filesystem::path partPath;
    std::fstream part;  // guarded by mu; closed once merged
};

Uploads::Uploads() : dir_(makeStorageDir()), config_(defaultConfig()) {}

Uploads::~Uploads() {
    std::lock_guard lock(mu_);
    // Dropping the tasks first closes the part files that nobody else holds, as Windows does not
    // delete a file opened this way.
    tasks_.clear();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

utils::json Uploads::config() const {
    std::lock_guard lock(mu_);
    return config_;
}

void Uploads::setConfig(const utils::json& patch) {
    if (!patch.is_object()) return;
    std::lock_guard lock(mu_);
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null())
            config_.erase(key);
        else
            config_[key] = value;
    }
}

void Uploads::setMode(const std::string& mode) {
    std::lock_guard lock(mu_);
    mode_ = mode;
}

void Uploads::setStorageHost(const std::string& host) {
    std::lock_guard lock(mu_);
    storageHost_ = host;
}

std::string Uploads::mode() const {
    std::lock_guard lock(mu_);
    return mode_;
}

std::string Uploads::storageHost() const {
    std::lock_guard lock(mu_);
    return storageHost_;
}

void Uploads::addChunkFault(ChunkFault fault) {
    // takeFault hands a fault out before it looks at the count, so one with no repetitions left
    // would still fire once if it were queued.
    if (fault.times <= 0) return;
    std::lock_guard lock(mu_);
    faults_.push_back(std::move(fault));
}

void Uploads::clearChunkFaults() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

UploadReport Uploads::report() const {
    std::vector<TaskPtr> tasks;
    UploadReport out;
    {
        std::lock_guard lock(mu_);
        // Copying the pointers lets mu_ go before any task is locked, and keeps the tasks alive if
        // reset clears the list meanwhile.
        tasks = tasks_;
        out.followedRedirects = followedRedirects_;
        out.storageCookies = storageCookies_;
    }
    for (const TaskPtr& t : tasks) {
        std::lock_guard lock(t->mu);
        out.tasks.push_back(t->report);
    }
    out.maxParallelChunks = maxInFlight_.load();
    return out;
}

void Uploads::reset() {
    std::lock_guard lock(mu_);
    tasks_.clear();
    files_.clear();
    faults_.clear();
    config_ = defaultConfig();
    mode_ = "proxy";
    storageHost_ = "localhost";
    followedRedirects_ = storageCookies_ = 0;
    maxInFlight_ = 0;
    std::error_code ec;
    for (const char* sub : {"tasks", "files"}) {
        std::filesystem::remove_all(dir_ / sub, ec);
        std::filesystem::create_directories(dir_ / sub, ec);
    }
}

std::optional<StoredFile> Uploads::findStored(int64_t userID, const std::string& hash, int64_t size,
                                              const std::string& sliceMD5) const {
    std::lock_guard lock(mu_);
    for (const StoredFile& f : files_) {
        if (f.userID != userID || f.hash != hash || f.size != size) continue;
        // Two files whose samples agree are still told apart by their first bytes.
        if (!sliceMD5.empty() && !f.sliceMD5.empty() && sliceMD5 != f.sliceMD5) continue;
        return f;
    }
    return std::nullopt;
}

utils::Result<Uploads::TaskPtr> Uploads::createTask(const UploadTaskReport& request,
                                                    const std::string& sliceMD5) {
    auto t = std::make_shared<Task>();
    t->report = request;
    t->sliceMD5 = sliceMD5;
    t->token = randomToken();
    t->have.assign(static_cast<size_t>(request.totalChunks), false);
    std::lock_guard lock(mu_);
    t->report.taskID = "upl" + std::to_string(nextID_++) + randomToken().substr(0, 8);
    t->report.mode = mode_;
    t->partPath = dir_ / "tasks" / (t->report.taskID + ".part");
    // trunc is what creates the file: in and out alone would fail on one that does not exist.
    t->part.open(t->partPath, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!t->part.is_open())
        return utils::Fail(std::string("cannot create task file: ") + std::strerror(errno));
    tasks_.push_back(t);
    return t;
}

Uploads::TaskPtr Uploads::task(int64_t userID, const std::string& taskID) const {
    std::lock_guard lock(mu_);
    for (const TaskPtr& t : tasks_) {
        // Read under mu_ without the task's own lock: id and owner are set before the task is
        // listed and do not change after that.
        if (t->report.taskID == taskID && t->report.userID == userID) return t;
    }
    return nullptr;
}

Uploads::TaskPtr Uploads::taskByToken(const std::string& taskID, const std::string& token) const {
    std::lock_guard lock(mu_);
    for (const TaskPtr& t : tasks_) {
        if (t->report.taskID == taskID && !token.empty() && t->token == token) return t;
    }
    return nullptr;
}

std::vector<Uploads::TaskPtr> Uploads::pendingTasks(int64_t userID) const {
    std::vector<TaskPtr> all;
    {
        std::lock_guard lock(mu_);
        all = tasks_;
    }
    std::vector<TaskPtr> out;
    for (const TaskPtr& t : all) {
        std::lock_guard lock(t->mu);
        if (t->report.userID == userID && !t->report.merged) out.push_back(t);
    }
    return out;
}

std::optional<ChunkFault> Uploads::takeFault(const std::string& taskID, int64_t index, bool storage) {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->taskID.empty() && it->taskID != taskID) continue;
        if (it->chunkIndex >= 0 && it->chunkIndex != index) continue;
        if (it->where == ChunkFault::Where::Site && storage) continue;
        if (it->where == ChunkFault::Where::Storage && !storage) continue;
        if (it->kind == ChunkFault::Kind::Redirect && !storage) continue;
        ChunkFault fault = *it;
        // Each hit uses up one repetition of the first matching fault in queue order, and the last
        // one erases it, which is why the copy is made first. With times 2, two matching chunks
        // get it and the third falls to the next match, if there is one.
        if (--it->times <= 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

utils::Status Uploads::storeChunk(const TaskPtr& t, int64_t index, std::string_view bytes, bool storage) {
    std::lock_guard lock(t->mu);
    UploadTaskReport& r = t->report;
    if (r.merged || !t->part.is_open()) return utils::Fail("任务已完成");
    if (index < 0 || index >= r.totalChunks) return utils::Fail("分片序号无效");
    // The index check has to precede this one: chunkLength multiplies by the index, and the flags
    // below are addressed with it.
    if (static_cast<int64_t>(bytes.size()) != chunkLength(r, index)) return utils::Fail("分片大小不正确");
    // Flushed at once: the merge reads the file by its name. Chunks land at their own offsets, in
    // whatever order they come (a write past the end extends the file).
    t->part.seekp(index * r.chunkSize);
    t->part.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    t->part.flush();
    if (!t->part) {
        const std::string why = std::strerror(errno);
        // A failed stream refuses further writes until it is cleared, so without this one disk
        // error would end the task. The error text is taken first, before another call can change
        // errno.
        t->part.clear();
        return utils::Fail("分片写入失败: " + why);
    }
    t->have[static_cast<size_t>(index)] = true;
    // Repeats are accepted, written over the old bytes and counted again: chunk 0 sent twice adds
    // two entries here and its length twice to bytesReceived, while its flag is simply set again.
    r.chunksReceived.push_back(index);
    r.bytesReceived += static_cast<int64_t>(bytes.size());
    ++(storage ? r.storageChunks : r.siteChunks);
    return {};
}

void Uploads::countRefused(const TaskPtr& t) {
    std::lock_guard lock(t->mu);
    ++t->report.refusedChunks;
}

utils::Result<StoredFile> Uploads::merge(const TaskPtr& t) {
    // Uses the configuration as it is now, not as it was at init; changing the sampling keys in
    // between can make an intact file fail the check.
    const utils::InstantHashParams params = paramsOf(config());
    std::lock_guard lock(t->mu);
    UploadTaskReport& r = t->report;
    if (r.merged) return utils::Fail("任务已完成");
    if (std::ranges::find(t->have, false) != t->have.end()) return utils::Fail("分片不完整，无法合并");
    std::error_code ec;
    std::filesystem::resize_file(t->partPath, static_cast<uintmax_t>(r.size), ec);
    if (ec) return utils::Fail("合并失败: " + ec.message());
    utils::Result<utils::InstantHashResult> fp = utils::ComputeInstantHash(
        utils::PathText(t->partPath), params.Threshold, params.Chunk, params.Points, params.Slice);
    if (!fp) return utils::Fail("合并失败: " + fp.error().message());
    // The site computes the same fingerprint: bytes that do not match what init announced are refused.
    if (fp->Hash != r.hash) return utils::Fail("文件校验失败：内容与指纹不一致");
    StoredFile f;
    {
        // Held just for the counter, since mu_ is taken again below to list the file. Tasks draw
        // from the same counter, so file numbers can have gaps; with nextID_ at 7 the id is
        // f100007.
        std::lock_guard all(mu_);
        f.fileID = "f" + std::to_string(100000 + nextID_++);
    }
    f.filename = r.filename;
    f.hash = r.hash;
    f.hashMode = r.hashMode;
    f.sliceMD5 = t->sliceMD5;
    f.userID = r.userID;
    f.size = r.size;
    f.folderID = r.folderID;
    f.path = utils::PathText(dir_ / "files" / f.fileID);
    // Closed before the rename: Windows does not rename a file that is open.
    t->part.close();
    std::filesystem::rename(t->partPath, utils::FsPath(f.path), ec);
    if (ec) return utils::Fail("合并失败: " + ec.message());
    r.merged = true;
    r.fileID = f.fileID;
    r.assembledPath = f.path;
    r.assembledBytes = r.size;
    std::lock_guard all(mu_);
    // Listed last, so findStored does not offer a file before it is in place.
    files_.push_back(f);
    return f;
}

utils::json Uploads::pendingJSON(const TaskPtr& t) const {
    std::lock_guard lock(t->mu);
    const UploadTaskReport& r = t->report;
    utils::json done = utils::json::array();
    for (size_t i = 0; i < t->have.size(); ++i) {
        if (t->have[i]) done.push_back(i);
    }
    return {{"task_id", r.taskID},
            {"file_id", ""},
            {"filename", r.filename},
            {"size", r.size},
            {"hash", r.hash},
            {"status", "uploading"},
            {"total_chunks", r.totalChunks},
            {"uploaded_chunks", done}};
}

UploadTaskReport Uploads::reportOf(const TaskPtr& t) const {
    std::lock_guard lock(t->mu);
    return t->report;
}

std::string Uploads::token(const TaskPtr& t) const {
    // Needs no lock: the token is set before the task is listed and does not change after that.
    return t->token;
}

void Uploads::noteRedirectFollowed() {
    std::lock_guard lock(mu_);
    ++followedRedirects_;
}

void Uploads::noteStorageCookies() {
    std::lock_guard lock(mu_);
    ++storageCookies_;
}

Uploads::InFlight::InFlight(Uploads& u) : u_(u) {
    const int64_t now = ++u_.inFlight_;
    int64_t seen = u_.maxInFlight_.load();
    // Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once
    // another thread has recorded as much: with now 3 and seen 2, a rival that stores 4 makes the
    // next test false.
    while (now > seen && !u_.maxInFlight_.compare_exchange_weak(seen, now)) {
    }
}

Uploads::InFlight::~InFlight() {
    --u_.inFlight_;
}

}  // namespace devsite
