// The upload family: configuration, instant check, pending tasks, init (through the site or straight
// to storage), chunks, the storage PUT and the merge; plus its controls under /__dev/uploads/.
#include <algorithm>
#include <cctype>

#include "app/utils/core/encoding.h"
#include "app/utils/core/loose.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

using Kind = ChunkFault::Kind;

constexpr const char* kStoragePath = "/storage/put";

// The request's JSON object body, or a refusal.
std::optional<utils::json> jsonBody(Call& call) {
    auto body = utils::ParseJSON(call.req.body);
    if (body && body->is_object()) return *body;
    // The refusal is sent here, so a caller that gets nothing back must return without replying
    // again.
    ReplyFail(call, kCodeBadRequest, "无效的请求参数");
    return std::nullopt;
}

std::string textOf(const utils::json& object, const char* key) {
    auto it = object.find(key);
    return utils::looseText(it == object.end() ? nullptr : &*it);
}

// An absent key reads as 0, so initRefusal turns away a missing chunk_size and applies no limit
// when max_file_size has been removed from the configuration.
int64_t intOf(const utils::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? 0 : utils::toInt64(*it);
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of a UTF-8 filename have where char is signed.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The queue's own extension rule, as the site applies it again.
bool extensionAllowed(const std::string& filename, const utils::json& allowed) {
    if (!allowed.is_array() || allowed.empty()) return true;
    const size_t dot = filename.find_last_of('.');
    // A slash behind the last dot means that the dot belongs to a directory: "a.b/photo" has no
    // extension and is refused, even when the list holds "*".
    if (dot == std::string::npos || filename.find_first_of("/\\", dot) != std::string::npos) return false;
    const std::string ext = lower(filename.substr(dot + 1));
    for (const utils::json& entry : allowed) {
        // Entries count with or without a dot and in either case: "Photo.JPG" gives "jpg", which
        // matches both ".jpg" and "JPG". An entry that is not text becomes empty and matches
        // nothing.
        std::string e = entry.is_string() ? entry.get<std::string>() : "";
        if (e.starts_with('.')) e.erase(0, 1);
        e = lower(e);
        if (!e.empty() && (e == ext || e == "*")) return true;
    }
    return false;
}

// Shared by merge and by the instant branch of init, so that both describe a stored file alike.
// The filename is escaped because it comes from the client; merge makes the id from "f" and
// digits.
utils::json links(const Call& call, const StoredFile& f) {
    const std::string base = call.site.baseURL;
    const std::string download = base + "/api?act=file-download&id=" + utils::QueryEscape(f.fileID);
    return {{"file_id", f.fileID},
            {"filename", f.filename},
            {"external_link", base + "/s/" + f.fileID},
            {"direct_link", base + "/i/" + f.fileID + "/" + utils::QueryEscape(f.filename)},
            {"file_view_url", base + "/file/" + f.fileID},
            {"detail_slug", f.fileID},
            {"thumbnail_link_200", base + "/thumb/200/" + f.fileID},
            {"thumbnail_link_800", base + "/thumb/800/" + f.fileID},
            {"download_url", download}};
}

void uploadConfig(Call& call) {
    ReplyOK(call, call.site.uploads.config());
}

void check(Call& call) {
    auto body = jsonBody(call);
    if (!body) return;
    auto found = call.site.uploads.findStored(call.userID, textOf(*body, "hash"), intOf(*body, "size"),
                                              textOf(*body, "slice_md5"));
    if (!found) return ReplyOK(call, {{"exists", "0"}, {"skip_upload", false}});
    // The site writes its flags loosely: a text "1", not a boolean.
    ReplyOK(call, {{"exists", "1"}, {"skip_upload", false}, {"file_id", found->fileID}});
}

void taskList(Call& call) {
    utils::json list = utils::json::array();
    for (const Uploads::TaskPtr& t : call.site.uploads.pendingTasks(call.userID))
        list.push_back(call.site.uploads.pendingJSON(t));
    ReplyOK(call, {{"list", list}, {"total", list.size()}});
}

// The storage addresses of every chunk of a task: this server under the storage host name.
utils::json storageURLs(const Call& call, const Uploads::TaskPtr& t, const UploadTaskReport& r) {
    const std::string& base = call.site.baseURL;
    // Only the host is swapped: scheme and port are cut from the base address, the port being
    // whatever follows its last colon, so the base has to end in an explicit port.
    const std::string scheme = base.substr(0, base.find("://"));
    const std::string port = base.substr(base.find_last_of(':') + 1);
    std::string host = call.site.uploads.storageHost();
    // A colon in the host means an IPv6 literal, which a URL needs in brackets so that its colons
    // are not read as the port separator: ::1 becomes [::1].
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    utils::json urls = utils::json::array();
    for (int64_t i = 0; i < r.totalChunks; ++i) {
        urls.push_back({{"chunk_index", i},
                        {"upload_url", scheme + "://" + host + ":" + port + kStoragePath +
                                           "?task_id=" + r.taskID + "&chunk_index=" + std::to_string(i) +
                                           "&token=" + call.site.uploads.token(t)}});
    }
    return urls;
}

// Refuses what the site refuses: bad chunk arithmetic, a file over the size limit, an extension
// outside the allowed list. Empty when the request may go on.
std::string initRefusal(const UploadTaskReport& r, const utils::json& config) {
    if (r.filename.empty() || r.size < 0 || r.hash.empty()) return "无效的请求参数";
    if (r.chunkSize < 1) return "分片参数不正确";
    // Rounds up, and an empty file still counts as one chunk. With chunkSize 2097152, a size of
    // 5000000 gives 7097151 / 2097152 = 3, and a size of 0 gives 0, raised to 1. The chunkSize
    // check above must come first, as it rules out a division by zero.
    const int64_t total = std::max<int64_t>(1, (r.size + r.chunkSize - 1) / r.chunkSize);
    if (r.totalChunks != total) return "分片参数不正确";
    const int64_t limit = intOf(config, "max_file_size");
    if (limit > 0 && r.size > limit) return "文件大小超过限制";
    auto allowed = config.find("allowed_extensions");
    if (allowed != config.end() && !extensionAllowed(r.filename, *allowed)) return "不支持的文件类型";
    return "";
}

// Validates the announced file, then looks for a stored match, and creates a task only when there
// is none. The instant branch therefore leaves no task or part file behind, and its reply has no
// task_id.
void init(Call& call) {
    auto body = jsonBody(call);
    if (!body) return;
    UploadTaskReport r;
    r.userID = call.userID;
    r.filename = textOf(*body, "filename");
    r.size = intOf(*body, "size");
    r.hash = textOf(*body, "hash");
    r.hashMode = textOf(*body, "hash_mode");
    r.chunkSize = intOf(*body, "chunk_size");
    r.totalChunks = intOf(*body, "total_chunks");
    r.folderID = intOf(*body, "folder_id");
    if (const std::string refusal = initRefusal(r, call.site.uploads.config()); !refusal.empty())
        return ReplyFail(call, kCodeBadRequest, refusal);
    const std::string slice = textOf(*body, "slice_md5");
    if (auto found = call.site.uploads.findStored(call.userID, r.hash, r.size, slice)) {
        utils::json reply = links(call, *found);
        reply["instant_upload"] = true;
        reply["instant_scope"] = "user";
        reply["hash_mode"] = found->hashMode;
        return ReplyOK(call, reply);
    }
    auto made = call.site.uploads.createTask(r, slice);
    if (!made) return ReplyFail(call, 500, made.error().message(), 500);
    // Read back from the task because createTask fills in the id and mode on its own copy; r still
    // lacks both.
    const UploadTaskReport created = call.site.uploads.reportOf(*made);
    utils::json reply = {{"instant_upload", false},
                         {"task_id", created.taskID},
                         {"upload_mode", created.mode},
                         {"uploaded_chunks", utils::json::array()}};
    // Only direct mode gets storage addresses; with any other mode text the client has just the
    // task id, to send with each chunk to the site.
    if (created.mode == "direct") reply["upload_urls"] = storageURLs(call, *made, created);
    ReplyOK(call, reply);
}

// Serves a chunk fault; true when the chunk must not be stored.
bool spoiled(Call& call, const Uploads::TaskPtr& t, const std::string& taskID, int64_t index, bool storage) {
    // Taking a fault uses up one of its repetitions, so this must run once per chunk request,
    // after the task is known and before the bytes are stored.
    auto fault = call.site.uploads.takeFault(taskID, index, storage);
    if (!fault) return false;
    switch (fault->kind) {
        case Kind::Delay:
            // A true result is taken as the delay having run its course, and the chunk is then
            // stored as usual. Otherwise the request ends with 503 instead of holding up the
            // shutdown. Neither outcome counts as a refused chunk.
            if (call.site.stop.waitFor(fault->delayMs)) return false;
            ReplyText(call.res, 503, "server stopping");
            return true;
        case Kind::Drop: {
            call.site.uploads.countRefused(t);
            Server::Fault drop;
            drop.kind = Server::Fault::Kind::Drop;
            ServeFaultReply(drop, call.req, call.res);
            return true;
        }
        case Kind::Redirect:
            call.site.uploads.countRefused(t);
            // 307 asks the client to repeat the PUT with the same body. The target already has a
            // query, since the task was found through it, so the marker can follow an ampersand.
            // The repeat meets takeFault again: a fault with times 2 redirects the same chunk
            // twice.
            call.res.status = 307;
            call.res.set_header("Location", call.req.target + "&redirected=1");
            return true;
        case Kind::HtmlPage:
        case Kind::NotJson: {
            call.site.uploads.countRefused(t);
            Server::Fault reply;
            reply.kind =
                fault->kind == Kind::HtmlPage ? Server::Fault::Kind::HtmlPage : Server::Fault::Kind::NotJson;
            reply.status = fault->status;
            ServeFaultReply(reply, call.req, call.res);
            return true;
        }
        case Kind::Fail:
            break;
    }
    call.site.uploads.countRefused(t);
    const std::string message = fault->message.empty() ? "分片写入失败" : fault->message;
    // The two sides fail differently: storage speaks through the HTTP status, 500 unless the fault
    // names one, while the site by default sends code 500 under HTTP 200, so a client has to read
    // the reply itself.
    if (storage)
        ReplyText(call.res, fault->status != 0 ? fault->status : 500, message);
    else
        ReplyFail(call, 500, message, fault->status != 0 ? fault->status : 200);
    return true;
}

void chunk(Call& call) {
    // Held until the handler returns, so time spent in a delay fault is included and overlapping
    // requests show in the peak that the report gives.
    Uploads::InFlight counted(call.site.uploads);
    const auto field = [&](const char* name) {
        return call.req.has_file(name) ? call.req.get_file_value(name).content : std::string();
    };
    const std::string taskID = field("task_id");
    // Wrapped as a JSON string so that the same loose conversion serves form text and JSON
    // numbers; the range is checked later, in storeChunk.
    const int64_t index = utils::toInt64(utils::json(field("chunk_index")));
    Uploads::TaskPtr t = call.site.uploads.task(call.userID, taskID);
    if (!t) return ReplyFail(call, kCodeNotFound, "上传任务不存在");
    if (!call.req.has_file("chunk")) return ReplyFail(call, kCodeBadRequest, "缺少分片数据");
    // Comes after the checks for task and data, so a request that fails those does not use up a
    // fault.
    if (spoiled(call, t, taskID, index, false)) return;
    if (auto stored = call.site.uploads.storeChunk(t, index, call.req.get_file_value("chunk").content, false);
        !stored) {
        call.site.uploads.countRefused(t);
        return ReplyFail(call, kCodeBadRequest, stored.error().message());
    }
    ReplyOK(call, {{"task_id", taskID}, {"chunk_index", index}});
}

// The storage endpoint: a presigned-style address, no session, raw bytes, answered by status only.
void storagePut(Call& call) {
    Uploads::InFlight counted(call.site.uploads);
    const auto query = [&](const char* name) { return Param(call.query, name); };
    if (!call.cookies.empty()) call.site.uploads.noteStorageCookies();
    // There is no user to look up by here; the task id and token in the address have to match a
    // task together.
    Uploads::TaskPtr t = call.site.uploads.taskByToken(query("task_id"), query("token"));
    if (!t) return ReplyText(call.res, 403, "<Error><Code>AccessDenied</Code></Error>");
    const int64_t index = utils::toInt64(utils::json(query("chunk_index")));
    // The marker comes from the Location that spoiled sends, so a hit shows that the client
    // followed the redirect. It is noted before faults apply again.
    if (query("redirected") == "1") call.site.uploads.noteRedirectFollowed();
    if (spoiled(call, t, query("task_id"), index, true)) return;
    if (auto stored = call.site.uploads.storeChunk(t, index, call.req.body, true); !stored) {
        call.site.uploads.countRefused(t);
        return ReplyText(call.res, 400, stored.error().message());
    }
    call.res.status = 200;
}

void merge(Call& call) {
    auto body = jsonBody(call);
    if (!body) return;
    Uploads::TaskPtr t = call.site.uploads.task(call.userID, textOf(*body, "task_id"));
    if (!t) return ReplyFail(call, kCodeNotFound, "上传任务不存在");
    auto merged = call.site.uploads.merge(t);
    if (!merged) return ReplyFail(call, kCodeBadRequest, merged.error().message());
    ReplyOK(call, links(call, *merged));
}

// Controls for a simulator run as its own process.
void controlConfig(Call& call) {
    auto body = utils::ParseJSON(call.req.body);
    if (!body || !body->is_object()) return ReplyText(call.res, 400, "a JSON object is expected");
    // Merges into the present configuration: keys that are left out keep their values, and a null
    // removes its key. The reply shows the result.
    call.site.uploads.setConfig(*body);
    ReplyJSON(call.res, 200, call.site.uploads.config());
}

void controlMode(Call& call) {
    auto body = utils::ParseJSON(call.req.body);
    if (!body || !body->is_object()) return ReplyText(call.res, 400, "a JSON object is expected");
    // An empty or absent field leaves its setting alone. The mode text is stored unchecked, and
    // tasks made earlier keep the mode they were created with.
    if (const std::string mode = textOf(*body, "mode"); !mode.empty()) call.site.uploads.setMode(mode);
    if (const std::string host = textOf(*body, "storage_host"); !host.empty())
        call.site.uploads.setStorageHost(host);
    ReplyJSON(call.res, 200, {{"success", true}});
}

void controlFault(Call& call) {
    static const std::map<std::string, Kind> kKinds = {{"fail", Kind::Fail},     {"delay", Kind::Delay},
                                                       {"drop", Kind::Drop},     {"redirect", Kind::Redirect},
                                                       {"html", Kind::HtmlPage}, {"not_json", Kind::NotJson}};
    static const std::map<std::string, ChunkFault::Where> kWhere = {{"any", ChunkFault::Where::Any},
                                                                    {"site", ChunkFault::Where::Site},
                                                                    {"storage", ChunkFault::Where::Storage}};
    auto body = utils::ParseJSON(call.req.body);
    if (!body || !body->is_object()) return ReplyText(call.res, 400, "a JSON object is expected");
    ChunkFault f;
    f.taskID = textOf(*body, "task_id");
    // -1 matches every chunk. It has to differ from 0, the first chunk's index, so absence is
    // tested here instead of relying on intOf.
    f.chunkIndex = body->contains("chunk_index") ? intOf(*body, "chunk_index") : -1;
    // Clamped as a 64-bit value before the cast, so that an oversized number cannot wrap into a
    // negative int: 5000000 becomes 1000000. A times of 0 arms nothing, as addChunkFault drops it.
    f.times = static_cast<int>(
        std::clamp<int64_t>(body->contains("times") ? intOf(*body, "times") : 1, 0, 1000000));
    f.status = static_cast<int>(std::clamp<int64_t>(intOf(*body, "status"), 0, 999));
    f.message = textOf(*body, "message");
    f.delayMs = static_cast<int>(std::clamp<int64_t>(intOf(*body, "delay_ms"), 0, 600000));
    auto kind = kKinds.find(body->contains("kind") ? textOf(*body, "kind") : "fail");
    auto where = kWhere.find(body->contains("where") ? textOf(*body, "where") : "any");
    if (kind == kKinds.end() || where == kWhere.end())
        return ReplyText(call.res, 400, "kind: fail, delay, drop or redirect; where: any, site or storage");
    f.kind = kind->second;
    f.where = where->second;
    call.site.uploads.addChunkFault(std::move(f));
    ReplyJSON(call.res, 200, {{"success", true}});
}

void controlReport(Call& call) {
    const UploadReport report = call.site.uploads.report();
    utils::json tasks = utils::json::array();
    for (const UploadTaskReport& t : report.tasks) {
        tasks.push_back({{"task_id", t.taskID},
                         {"filename", t.filename},
                         {"size", t.size},
                         {"mode", t.mode},
                         {"total_chunks", t.totalChunks},
                         {"chunks_received", t.chunksReceived},
                         {"site_chunks", t.siteChunks},
                         {"storage_chunks", t.storageChunks},
                         {"bytes_received", t.bytesReceived},
                         {"refused_chunks", t.refusedChunks},
                         {"merged", t.merged},
                         {"file_id", t.fileID},
                         {"assembled_path", t.assembledPath},
                         {"assembled_bytes", t.assembledBytes}});
    }
    ReplyJSON(call.res, 200,
              {{"tasks", tasks},
               {"max_parallel_chunks", report.maxParallelChunks},
               {"followed_redirects", report.followedRedirects},
               {"storage_cookies", report.storageCookies}});
}

}  // namespace

// Handlers that read call.userID are registered with true. The storage PUT is not, since it finds
// its task by token, and neither are the /__dev/ controls.
void AddUploadRoutes(Router& router) {
    router.add({"GET", "/api/upload/config", {}, true, uploadConfig});
    router.add({"POST", "/api/check", {}, true, check});
    router.add({"GET", "/api/task/list", {}, true, taskList});
    router.add({"POST", "/api/init", {}, true, init});
    router.add({"POST", "/api/upload/chunk", {}, true, chunk});
    router.add({"PUT", kStoragePath, {}, false, storagePut});
    router.add({"POST", "/api/merge", {}, true, merge});
    router.add({"POST", "/__dev/uploads/config", {}, false, controlConfig});
    router.add({"POST", "/__dev/uploads/mode", {}, false, controlMode});
    router.add({"POST", "/__dev/uploads/fault", {}, false, controlFault});
    router.add({"GET", "/__dev/uploads/report", {}, false, controlReport});
}

}  // namespace devsite
