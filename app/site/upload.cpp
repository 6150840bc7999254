#include "app/site/upload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <random>

#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/encoding.h"
#include "app/utils/core/loose.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"
#include "app/utils/urlrules/urlrules.h"

namespace site {
namespace {

// Counted in bytes of the storage server's reply: a longer body is cut to this length and marked
// with "..." in the error text.
constexpr size_t kDirectFailurePreview = 120;

// A member of a generic reply object by its exact key, as a map lookup reads it.
const utils::json* member(const utils::json& object, std::string_view key) {
    // Null stands for both "not an object" and "no such key", so callers need no type check of
    // their own. The pointer otherwise returned points into `object` and is good only as long as
    // that value lives unchanged.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text(const utils::json& object, std::string_view key) {
    return utils::looseText(member(object, key));
}

// A missing key reads as 0. Callers that must tell "absent" from a real count treat 0 as unknown,
// as stillMatches does with the number of chunks.
int64_t integer(const utils::json& object, std::string_view key) {
    const utils::json* v = member(object, key);
    return v != nullptr ? utils::toInt64(*v) : 0;
}

bool flag(const utils::json& object, std::string_view key) {
    const utils::json* v = member(object, key);
    return v != nullptr && utils::toBool(*v);
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can give for bytes above 0x7f.
    std::ranges::transform(out, out.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return out;
}

// A multipart boundary only has to be unlikely to occur in the bytes (which are checked for it), not
// secret: a generator seeded once per thread. Drawing each byte from the system's entropy source cost
// a third of the CPU of a small file's upload.
std::string randomHex(size_t bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string out;
    out.reserve(bytes * 2);
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned v = random() & 0xff;
        out += kHex[v >> 4];
        out += kHex[v & 0xf];
    }
    return out;
}

// A file name inside a quoted multipart header: quotes and backslashes escaped, and line breaks
// encoded so that a local name can never add header lines of its own.
std::string quotedName(std::string_view name) {
    std::string out;
    for (char ch : name) {
        // The backslash goes in first and the character itself is then added by the last branch
        // below, so a"b becomes a\"b. Line breaks are replaced instead of being kept.
        if (ch == '\\' || ch == '"') out += '\\';
        if (ch == '\r')
            out += "%0D";
        else if (ch == '\n')
            out += "%0A";
        else
            out += ch;
    }
    return out;
}

bool isLoopbackName(std::string_view host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Object-storage endpoints, told apart from the other services under the same provider domains (whose
// host names anyone can choose: compute instances, load balancers) by the labels that name storage.
bool isStorageEndpoint(const std::string& host) {
    // Compares whole labels from the right instead of searching the text, so "s3" counts only at
    // set distances from the provider's domain. The host must already be in lower case, because
    // the comparisons are exact.
    std::vector<std::string> labels;
    for (size_t start = 0;;) {
        const size_t dot = host.find('.', start);
        // For the last label `dot` is npos; the length is then far too large and substr stops at
        // the end of the host.
        labels.push_back(host.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Returns the labels in front of the suffix, or an empty list when the suffix does not match
    // or nothing stands before it. A bare "amazonaws.com" therefore names no storage. With
    // b.s3.eu-west-1.amazonaws.com the result is {b, s3, eu-west-1}.
    const auto strip = [&](std::initializer_list<std::string_view> suffix) -> std::vector<std::string> {
        if (labels.size() <= suffix.size()) return {};
        if (!std::equal(suffix.begin(), suffix.end(), labels.end() - static_cast<long>(suffix.size())))
            return {};
        return {labels.begin(), labels.end() - static_cast<long>(suffix.size())};
    };
    const auto isS3 = [](const std::string& l) { return l == "s3" || l.starts_with("s3-"); };
    for (const auto& suffix : {std::initializer_list<std::string_view>{"amazonaws", "com"},
                               std::initializer_list<std::string_view>{"amazonaws", "com", "cn"}}) {
        const std::vector<std::string> r = strip(suffix);
        const size_t n = r.size();
        // [bucket.]s3[-region].amazonaws.com, [bucket.]s3.region..., [bucket.]s3.dualstack.region...
        if (n >= 1 && isS3(r[n - 1])) return true;
        // The second label from the right covers the form with a region: in {b, s3, eu-west-1} n
        // is 3 and r[1] is "s3". The size test before each index keeps it inside the list.
        if (n >= 2 && isS3(r[n - 2])) return true;
        // With {b, s3, dualstack, eu-west-1} n is 4, so r[1] must be "s3" and r[2] "dualstack".
        if (n >= 3 && r[n - 3] == "s3" && r[n - 2] == "dualstack") return true;
    }
    // [bucket.]oss-<region>.aliyuncs.com
    if (const auto r = strip({"aliyuncs", "com"}); !r.empty() && r.back().starts_with("oss-")) return true;
    // [bucket.]cos.<region>.myqcloud.com
    if (const auto r = strip({"myqcloud", "com"}); r.size() >= 2 && r[r.size() - 2] == "cos") return true;
    // <account>.r2.cloudflarestorage.com
    return utils::HostAllowed(host, {"r2.cloudflarestorage.com"});
}

// One upload's working state, from the fingerprint to the merge.
struct Upload {
    Upload(Client& client, const std::string& name, const utils::ReadOnlyFile& opened,
           const TaskIDFunc& taskIDFunc, const ProgressFunc& progressFunc)
        : c(client), path(name), file(opened), onTaskID(taskIDFunc), onProgress(progressFunc) {}

    Client& c;
    const std::string& path;
    const utils::ReadOnlyFile& file;  // every byte sent, and the fingerprint, come from this handle
    std::string name;
    int64_t size = 0;
    int64_t folderID = 0;
    UploadConfig config;
    utils::InstantHashResult fp;
    int64_t chunk = kDefaultChunkSize;
    int64_t total = 1;
    std::string taskID;
    std::string mode;  // "direct": chunks go to the storage URLs of the init reply
    // True for a task made by init in this run, false for one taken over by resume. Only a fresh
    // task can use direct mode, since only init fills uploadURLs.
    bool fresh = true;
    std::vector<bool> onSite;  // chunk indexes the site already holds
    utils::json uploadURLs;
    const TaskIDFunc& onTaskID;
    const ProgressFunc& onProgress;
    const StopFunc* stopRequested = nullptr;

    // Tests the pointer first, then whether the function holds a target, and only then calls it,
    // so an upload without a stop function is never stopped.
    bool stopped() const { return stopRequested && *stopRequested && (*stopRequested)(); }

    void progress(int64_t done) const {
        if (onProgress) onProgress(done, size);
    }
    // Indexes come from the site's replies and are dropped when outside 0..total-1, which also
    // keeps the write inside the vector. This relies on onSite having been sized to `total`
    // beforehand.
    void markOnSite(int64_t index) {
        if (index >= 0 && index < total) onSite[static_cast<size_t>(index)] = true;
    }
};

UploadResult instantFromCheck(const Upload& u, const utils::json& reply) {
    UploadResult r;
    r.FileID = text(reply, "file_id");
    r.Filename = u.name;
    r.Size = u.size;
    r.InstantUpload = true;
    r.HashMode = u.fp.HashMode;
    // The link is built from the file id here, while the other two result builders take theirs
    // from the reply.
    r.ExternalLink = guessDownloadLink(u.c, r.FileID);
    return r;
}

UploadResult instantFromInit(const Upload& u, const utils::json& reply) {
    UploadResult r;
    r.FileID = text(reply, "file_id");
    r.InstantScope = text(reply, "instant_scope");
    r.HashMode = text(reply, "hash_mode");
    r.ExternalLink = text(reply, "external_link");
    r.DirectLink = text(reply, "direct_link");
    r.DownloadURL = text(reply, "download_url");
    r.Filename = u.name;
    r.Size = u.size;
    r.InstantUpload = true;
    // The reply's own values win. The mode used for the local fingerprint and the download address
    // only fill gaps.
    if (r.HashMode.empty()) r.HashMode = u.fp.HashMode;
    if (r.ExternalLink.empty()) r.ExternalLink = r.DownloadURL;
    return r;
}

UploadResult resultFromMerge(const Upload& u, const utils::json& reply) {
    UploadResult r;
    r.FileID = text(reply, "file_id");
    r.Filename = text(reply, "filename");
    if (utils::trimSpace(r.Filename).empty()) r.Filename = u.name;
    r.ExternalLink = text(reply, "external_link");
    r.DirectLink = text(reply, "direct_link");
    r.FileViewURL = text(reply, "file_view_url");
    r.DetailSlug = text(reply, "detail_slug");
    r.Thumbnail200 = text(reply, "thumbnail_link_200");
    r.Thumbnail800 = text(reply, "thumbnail_link_800");
    r.DownloadURL = text(reply, "download_url");
    r.Size = u.size;
    r.TaskID = u.taskID;
    // The order of these two fallbacks matters: the external link is completed first, so a reply
    // with nothing but a download address ends up with that address in both links.
    if (r.ExternalLink.empty()) r.ExternalLink = r.DownloadURL;
    if (r.DirectLink.empty()) r.DirectLink = r.ExternalLink;
    return r;
}

// The instant-upload check; any failure of it reads as "no match".
std::optional<UploadResult> checkInstant(Upload& u) {
    utils::json body = {{"hash", u.fp.Hash},
                        {"filename", u.name},
                        {"size", u.size},
                        {"folder_id", u.folderID},
                        {"hash_mode", u.fp.HashMode}};
    // Sent only when the fingerprint has one; otherwise the key is left out instead of being sent
    // empty. init does the same.
    if (!u.fp.SliceMD5.empty()) body["slice_md5"] = u.fp.SliceMD5;
    utils::Result<utils::json> reply = u.c.PostJSON("/api/check", &body);
    if (!reply) return std::nullopt;
    // Either flag alone counts as a match.
    if (!flag(*reply, "skip_upload") && !flag(*reply, "exists")) return std::nullopt;
    return instantFromCheck(u, *reply);
}

// A saved task may only be continued while it still describes this very file: otherwise chunks of
// an older version would be merged with the new ones and the corrupt result reported as done.
bool stillMatches(const RemoteUploadTask& t, const Upload& u) {
    if (t.Size != u.size) return false;
    // An empty hash on the site's side proves nothing either way and is let through; a present one
    // must agree, ignoring the case of the hex digits.
    if (!t.Hash.empty() && lowerCase(t.Hash) != lowerCase(u.fp.Hash)) return false;
    // Chunk indexes mean something only for one way of cutting the file. If a task was cut into 3
    // chunks and the present chunk size gives 2, index 1 would cover other bytes, so the task is
    // refused. A count below 1 means the task does not state one.
    return t.TotalChunks < 1 || t.TotalChunks == u.total;
}

// Returns false for every reason not to continue: no id, a failed lookup, an unknown task or a
// mismatch. None of them ends the upload, because the caller then starts a new task with init. `u`
// is changed only after the match is confirmed.
bool resume(Upload& u, std::string_view previousTaskID) {
    if (utils::trimSpace(previousTaskID).empty()) return false;
    utils::Result<RemoteUploadTask> found = FindPendingUploadTask(u.c, previousTaskID);
    if (!found) return false;
    if (!stillMatches(*found, u)) {
        utils::Log("upload task " + found->TaskID + " no longer matches " + u.path + "; starting a new one");
        return false;
    }
    u.taskID = found->TaskID;
    for (int64_t index : found->UploadedChunks)
        u.markOnSite(index);
    if (u.onTaskID) u.onTaskID(u.taskID);
    // Anything but "direct" sends the chunks through the site, and a resumed task has no storage
    // URLs to use.
    u.mode = "proxy";
    u.fresh = false;
    return true;
}

// POST "/api/init": a new task, or the site's instant match.
utils::Result<std::optional<UploadResult>> init(Upload& u) {
    utils::json body = {{"filename", u.name},         {"size", u.size},        {"hash", u.fp.Hash},
                        {"hash_mode", u.fp.HashMode}, {"chunk_size", u.chunk}, {"total_chunks", u.total},
                        {"folder_id", u.folderID}};
    if (!u.fp.SliceMD5.empty()) body["slice_md5"] = u.fp.SliceMD5;
    utils::Result<utils::json> reply = u.c.PostJSON("/api/init", &body);
    if (!reply) return utils::Fail(reply.error());
    // Tested before the task id, so an instant match is accepted even if the reply names no task.
    if (flag(*reply, "instant_upload")) return instantFromInit(u, *reply);
    u.taskID = text(*reply, "task_id");
    if (u.taskID.empty()) return utils::Fail("init 未返回 task_id");
    // Reported before any chunk is sent, so a caller that keeps the id can pass it as
    // previousTaskID after an interruption.
    if (u.onTaskID) u.onTaskID(u.taskID);
    u.mode = text(*reply, "upload_mode");
    if (const utils::json* done = member(*reply, "uploaded_chunks"); done != nullptr && done->is_array()) {
        for (const utils::json& index : *done)
            u.markOnSite(utils::toInt64(index));
    }
    if (const utils::json* urls = member(*reply, "upload_urls")) u.uploadURLs = *urls;
    u.fresh = true;
    return std::optional<UploadResult>();
}

// The multipart form of one chunk, built around the bytes in memory: "task_id", "chunk_index" and the
// file part "chunk". The bytes are read straight into their place in the body.
class ChunkForm {
  public:
    // Fills the body for chunk `index` with `length` bytes produced by `fill` (which writes them to
    // the given address and reports success).
    utils::Status build(const Upload& u, int64_t index, size_t length,
                        const std::function<utils::Status(char*)>& fill) {
        // A new random boundary for each build: "korvex" and 30 hex digits, 36 characters, within
        // the 70 that multipart allows.
        boundary_ = "korvex" + randomHex(15);
        const std::string prefix = head(u, index);
        const std::string suffix = "\r\n--" + boundary_ + "--\r\n";
        body_.resize(prefix.size() + length + suffix.size());
        std::memcpy(body_.data(), prefix.data(), prefix.size());
        // The bytes land directly behind the prefix in the body already sized for them. If this
        // fails the body is incomplete, and the error makes sendChunk return without posting it.
        if (utils::Status st = fill(body_.data() + prefix.size()); !st) return st;
        std::memcpy(body_.data() + prefix.size() + length, suffix.data(), suffix.size());
        // A boundary that happens to occur in the bytes would cut the part short: pick another.
        const std::string_view bytes(body_.data() + prefix.size(), length);
        // The bytes are copied out first because `bytes` is a view into body_, which the next
        // build resizes and overwrites.
        if (bytes.find(boundary_) != std::string_view::npos) return rebuild(u, index, std::string(bytes));
        return {};
    }
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }
    std::string_view body() const { return body_; }

  private:
    std::string head(const Upload& u, int64_t index) const {
        const std::string dash = "--" + boundary_ + "\r\n";
        return dash + "Content-Disposition: form-data; name=\"task_id\"\r\n\r\n" + u.taskID + "\r\n" + dash +
               "Content-Disposition: form-data; name=\"chunk_index\"\r\n\r\n" + std::to_string(index) +
               "\r\n" + dash + "Content-Disposition: form-data; name=\"chunk\"; filename=\"" +
               quotedName(u.name + ".part" + std::to_string(index)) +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    }
    utils::Status rebuild(const Upload& u, int64_t index, const std::string& bytes) {
        return build(u, index, bytes.size(), [&](char* out) -> utils::Status {
            std::memcpy(out, bytes.data(), bytes.size());
            return {};
        });
    }

    std::string boundary_;
    std::string body_;  // reused from chunk to chunk
};

utils::Status postChunk(Upload& u, const ChunkForm& form) {
    utils::Result<utils::json> reply =
        u.c.PostMultipart("/api/upload/chunk", form.contentType(), form.body());
    if (!reply) return utils::Fail(reply.error());
    return {};
}

// Reads exactly `out.size()` bytes at `offset`; a file that ends early has changed since it was
// measured and fingerprinted, and sending what is left would store a corrupt file.
utils::Status readChunk(const utils::ReadOnlyFile& file, std::span<unsigned char> out, int64_t offset) {
    utils::Result<size_t> n = file.ReadAt(out, offset);
    if (!n) return utils::Fail(n.error());
    if (*n != out.size()) return utils::Fail("file changed during upload");
    return {};
}

std::string directTarget(const utils::json& uploadURLs, int64_t index) {
    if (!uploadURLs.is_array()) return {};
    for (const utils::json& entry : uploadURLs) {
        // The first entry with this index wins. An empty result, also given when the reply held no
        // list, makes uploadChunkDirect fail and sendChunk fall back to the site.
        if (entry.is_object() && integer(entry, "chunk_index") == index) return text(entry, "upload_url");
    }
    return {};
}

// PUT of the raw chunk bytes to the storage URL the site handed out for this chunk.
utils::Status uploadChunkDirect(Upload& u, int64_t index, std::string_view bytes) {
    const std::string target = directTarget(u.uploadURLs, index);
    if (target.empty()) return utils::Fail("missing direct upload url for chunk " + std::to_string(index));
    if (utils::Status ok = validateDirectUploadURL(u.c, target); !ok) return ok;
    utils::Result<Client::Response> r =
        u.c.SendExternal("PUT", utils::trimSpace(target), "application/octet-stream", bytes);
    if (!r) return utils::Fail(r.error());
    if (r->status < 300) return {};
    const std::string shown =
        r->body.size() > kDirectFailurePreview ? r->body.substr(0, kDirectFailurePreview) + "..." : r->body;
    utils::Error failed("direct put failed: " + shown);
    return utils::Fail(r->status >= 500 ? std::move(failed).markedTransient() : std::move(failed));
}

// Sends chunk `index` of `length` bytes: through the site, or first straight to storage in direct
// mode, falling back to the site when that fails for any reason.
utils::Status sendChunk(Upload& u, const utils::ReadOnlyFile& file, int64_t index, size_t length,
                        ChunkForm& form, std::string& raw) {
    const int64_t offset = index * u.chunk;
    const auto readInto = [&](char* out) {
        return readChunk(file, {reinterpret_cast<unsigned char*>(out), length}, offset);
    };
    // Through the site the chunk is read straight into the form, which avoids a second buffer.
    if (u.mode != "direct" || !u.fresh) {
        if (utils::Status st = form.build(u, index, length, readInto); !st) return st;
        return postChunk(u, form);
    }
    // In direct mode the bytes are kept in `raw`, so the fallback below builds its form from
    // memory and does not read the file again. A failed read ends the upload, while a failed PUT
    // does not.
    raw.resize(length);
    if (utils::Status st = readInto(raw.data()); !st) return st;
    if (utils::Status direct = uploadChunkDirect(u, index, raw); direct) return {};
    const auto copyRaw = [&](char* out) -> utils::Status {
        std::memcpy(out, raw.data(), length);
        return {};
    };
    if (utils::Status st = form.build(u, index, length, copyRaw); !st) return st;
    return postChunk(u, form);
}

utils::Status sendChunks(Upload& u) {
    // Cut since it was fingerprinted: its bytes no longer belong to this task.
    if (utils::Result<int64_t> now = u.file.Size(); !now || *now != u.size)
        return utils::Fail(now ? utils::Error("file changed during upload") : now.error());
    ChunkForm form;
    std::string raw;
    int64_t done = 0;
    for (int64_t i = 0; i < u.total; ++i) {
        if (u.onSite[static_cast<size_t>(i)]) {
            done = std::min(done + u.chunk, u.size);
            u.progress(done);
            continue;
        }
        if (u.stopped()) return utils::Fail(std::string(kUploadStopped));
        const int64_t length = std::max<int64_t>(0, std::min(u.chunk, u.size - i * u.chunk));
        if (utils::Status st = sendChunk(u, u.file, i, static_cast<size_t>(length), form, raw); !st)
            return st;
        done += length;
        u.progress(done);
    }
    return {};
}

utils::Result<UploadResult> merge(Upload& u) {
    // The last chance to stop: once the request below is sent, the stop function is not asked
    // again.
    if (u.stopped()) return utils::Fail(std::string(kUploadStopped));
    const utils::json body = {{"task_id", u.taskID}};
    utils::Result<utils::json> reply = u.c.PostJSON("/api/merge", &body);
    if (!reply) return utils::Fail(reply.error());
    return resultFromMerge(u, *reply);
}

}  // namespace

// The keys are the same as those read by FromJSON below. A field added to one must be added to the
// other, or it is lost when a written config is read back.
utils::ordered_json ToJSON(const UploadConfig& c) {
    utils::ordered_json out;
    out["max_file_size"] = c.MaxFileSize;
    out["chunk_size"] = c.ChunkSize;
    out["allowed_extensions"] = c.AllowedExtensions;
    out["max_concurrent_files"] = c.MaxConcurrentFiles;
    out["max_queue_size"] = c.MaxQueueSize;
    out["max_concurrent_chunks"] = c.MaxConcurrentChunks;
    out["enable_remote_upload"] = c.EnableRemoteUpload;
    out["instant_upload_scope"] = c.InstantUploadScope;
    out["instant_sample_threshold"] = c.InstantSampleThreshold;
    out["instant_sample_chunk"] = c.InstantSampleChunk;
    out["instant_sample_points"] = c.InstantSamplePoints;
    out["instant_slice_bytes"] = c.InstantSliceBytes;
    out["is_vip"] = c.IsVIP;
    out["vip_level"] = c.VIPLevel;
    return out;
}

utils::Status FromJSON(const utils::json& value, UploadConfig& c) {
    return utils::Decoder(value, "site.UploadConfig")
        .field("max_file_size", c.MaxFileSize)
        .field("chunk_size", c.ChunkSize)
        .field("allowed_extensions", c.AllowedExtensions)
        .field("max_concurrent_files", c.MaxConcurrentFiles)
        .field("max_queue_size", c.MaxQueueSize)
        .field("max_concurrent_chunks", c.MaxConcurrentChunks)
        .field("enable_remote_upload", c.EnableRemoteUpload)
        .field("instant_upload_scope", c.InstantUploadScope)
        .field("instant_sample_threshold", c.InstantSampleThreshold)
        .field("instant_sample_chunk", c.InstantSampleChunk)
        .field("instant_sample_points", c.InstantSamplePoints)
        .field("instant_slice_bytes", c.InstantSliceBytes)
        .field("is_vip", c.IsVIP)
        .field("vip_level", c.VIPLevel)
        .status();
}

// All keys are written whichever way the upload ended, so fields that a path leaves unset appear
// with their default values.
utils::ordered_json ToJSON(const UploadResult& r) {
    utils::ordered_json out;
    out["file_id"] = r.FileID;
    out["filename"] = r.Filename;
    out["size"] = r.Size;
    out["external_link"] = r.ExternalLink;
    out["direct_link"] = r.DirectLink;
    out["file_view_url"] = r.FileViewURL;
    out["detail_slug"] = r.DetailSlug;
    out["thumbnail_link_200"] = r.Thumbnail200;
    out["thumbnail_link_800"] = r.Thumbnail800;
    out["download_url"] = r.DownloadURL;
    out["instant_upload"] = r.InstantUpload;
    out["instant_scope"] = r.InstantScope;
    out["hash_mode"] = r.HashMode;
    out["task_id"] = r.TaskID;
    return out;
}

constexpr std::string_view kUploadConfigPath = "/api/upload/config";

utils::Result<UploadConfig> GetUploadConfig(Client& c) {
    utils::Result<utils::json> data = c.GetJSON(kUploadConfigPath);
    if (!data) return utils::Fail(data.error());
    UploadConfig config;
    if (utils::Status st = FromJSON(*data, config); !st) return utils::Fail(st.error());
    if (config.ChunkSize <= 0) config.ChunkSize = kDefaultChunkSize;
    return config;
}

void KeepUploadConfig(Client& c) {
    c.KeepReplies(std::string(kUploadConfigPath));
}

utils::InstantHashParams InstantHashParamsFromConfig(const UploadConfig* config) {
    // Without a config the default parameters are used as they are; values from the site go
    // through normalization first.
    if (config == nullptr) return {};
    return utils::NormalizeInstantHashParams({config->InstantSampleThreshold, config->InstantSampleChunk,
                                              config->InstantSamplePoints, config->InstantSliceBytes});
}

utils::Result<utils::InstantHashResult> ComputeInstantFingerprint(const std::string& path,
                                                                  const UploadConfig* config) {
    const utils::InstantHashParams p = InstantHashParamsFromConfig(config);
    return utils::ComputeInstantHash(path, p.Threshold, p.Chunk, p.Points, p.Slice);
}

utils::Result<UploadResult> UploadFileAutoEx(Client& c, const std::string& path, int64_t folderID,
                                             std::string_view fileHash, std::string_view previousTaskID,
                                             const TaskIDFunc& onTaskID, const ProgressFunc& onProgress) {
    return UploadFileAutoEx(c, path, folderID, fileHash, previousTaskID, onTaskID, onProgress, {});
}

utils::Result<UploadResult> UploadFileAutoEx(Client& c, const std::string& path, int64_t folderID,
                                             std::string_view /*fileHash*/, std::string_view previousTaskID,
                                             const TaskIDFunc& onTaskID, const ProgressFunc& onProgress,
                                             const UploadControl& control) {
    // Opened once, before anything reaches the site: a file replaced since it was admitted (another
    // user's link in a shared folder, say) is never read, let alone sent.
    utils::Result<utils::ReadOnlyFile> file = utils::ReadOnlyFile::OpenAdmitted(path, control.admitted);
    if (!file) return utils::Fail(file.error());
    Upload u(c, path, *file, onTaskID, onProgress);
    u.stopRequested = &control.stopRequested;
    u.name = utils::FileNameOf(path);
    u.folderID = folderID;
    utils::Result<int64_t> size = file->Size();
    if (!size) return utils::Fail(size.error());
    u.size = *size;
    if (control.config != nullptr) {
        u.config = *control.config;
    } else {
        utils::Result<UploadConfig> config = GetUploadConfig(c);
        if (!config) return utils::Fail(config.error());
        u.config = std::move(*config);
    }
    utils::Result<utils::InstantHashResult> fp =
        utils::ComputeInstantHash(*file, InstantHashParamsFromConfig(&u.config));
    if (!fp) return utils::Fail(fp.error());
    u.fp = std::move(*fp);

    if (std::optional<UploadResult> instant = checkInstant(u)) {
        u.progress(u.size);
        return *instant;
    }
    u.chunk = u.config.ChunkSize >= 1 ? u.config.ChunkSize : kDefaultChunkSize;
    u.total = std::max<int64_t>(1, (u.size + u.chunk - 1) / u.chunk);
    u.onSite.assign(static_cast<size_t>(u.total), false);
    if (!resume(u, previousTaskID)) {
        utils::Result<std::optional<UploadResult>> started = init(u);
        if (!started) return utils::Fail(started.error());
        if (*started) {
            u.progress(u.size);
            return **started;
        }
    }
    if (utils::Status sent = sendChunks(u); !sent) return utils::Fail(sent.error());
    return merge(u);
}

utils::Result<UploadResult> UploadFileAuto(Client& c, const std::string& path, int64_t folderID,
                                           std::string_view fileHash, const ProgressFunc& onProgress) {
    return UploadFileAutoEx(c, path, folderID, fileHash, "", nullptr, onProgress);
}

utils::Result<RemoteUploadTask> FindPendingUploadTask(Client& c, std::string_view taskID) {
    const std::string id(utils::trimSpace(taskID));
    if (id.empty()) return utils::Fail("empty task_id");
    utils::Result<utils::json> reply = c.GetJSON("/api/task/list");
    if (!reply) return utils::Fail(reply.error());
    const utils::json* list = member(*reply, "data");
    // The tasks are looked for under "data" first and then under "list"; a reply with an array
    // under neither is reported as "task not found".
    if (list == nullptr || !list->is_array()) list = member(*reply, "list");
    if (list == nullptr || !list->is_array()) return utils::Fail("task not found: " + id);
    for (const utils::json& entry : *list) {
        if (text(entry, "task_id") != id) continue;
        RemoteUploadTask t;
        t.TaskID = id;
        t.FileID = text(entry, "file_id");
        t.Filename = text(entry, "filename");
        t.Hash = text(entry, "hash");
        t.Status = text(entry, "status");
        t.Size = integer(entry, "size");
        t.TotalChunks = integer(entry, "total_chunks");
        if (const utils::json* done = member(entry, "uploaded_chunks"); done != nullptr && done->is_array()) {
            for (const utils::json& index : *done)
                t.UploadedChunks.push_back(utils::toInt64(index));
        }
        return t;
    }
    return utils::Fail("task not found: " + id);
}

std::string guessDownloadLink(const Client& c, std::string_view fileID) {
    if (fileID.empty()) return {};
    // The id is escaped so that characters such as '&' or '=' in it stay part of the value and do
    // not start another parameter.
    return c.BaseURL() + "/api?act=file-download&id=" + utils::QueryEscape(fileID);
}

utils::Status validateDirectUploadURL(const Client& c, std::string_view target) {
    utils::Result<utils::ParsedURL> url = utils::parseLooseURL(target);
    if (!url || url->Hostname().empty()) return utils::Fail("invalid direct upload url");
    const std::string scheme = lowerCase(url->Scheme);
    if (scheme != "https" && scheme != "http") return utils::Fail("direct upload scheme not allowed");
    // Host names ignore case, but the checks below compare exactly, so the host is lowered once
    // here.
    const std::string host = lowerCase(url->Hostname());
    if (utils::HostAllowed(host, utils::DefaultAllowedHosts(c.BaseURL()))) return {};
    if (isStorageEndpoint(host)) return {};
    for (const std::string& extra : c.Options().directUploadLoopbackHosts) {
        if (isLoopbackName(lowerCase(extra)) && host == lowerCase(extra)) return {};
    }
    return utils::Fail("direct upload host not allowed");
}

}  // namespace site
