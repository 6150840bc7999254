#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/site/client.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/fingerprint.h"

// The conversation that turns one local file into one remote file: the site's upload limits, the
// instant-upload check, a chunked upload task (fresh or resumed), the chunks through the site or
// straight to storage, and the merge.
namespace site {

// The site's upload limits and fingerprint parameters. Fetched anew by every caller, never cached.
struct UploadConfig {
    int64_t MaxFileSize = 0;                     // "max_file_size" (bytes; 0 or less: no limit)
    int64_t ChunkSize = 0;                       // "chunk_size" (bytes; 0 or less becomes 2 MiB)
    std::vector<std::string> AllowedExtensions;  // "allowed_extensions"
    int64_t MaxConcurrentFiles = 0;              // "max_concurrent_files"
    int64_t MaxQueueSize = 0;                    // "max_queue_size"
    int64_t MaxConcurrentChunks = 0;             // "max_concurrent_chunks" (chunks go one at a time here)
    bool EnableRemoteUpload = false;             // "enable_remote_upload"
    std::string InstantUploadScope;              // "instant_upload_scope"
    int64_t InstantSampleThreshold = 0;          // "instant_sample_threshold"
    int64_t InstantSampleChunk = 0;              // "instant_sample_chunk"
    int64_t InstantSamplePoints = 0;             // "instant_sample_points"
    int64_t InstantSliceBytes = 0;               // "instant_slice_bytes"
    bool IsVIP = false;                          // "is_vip"
    int64_t VIPLevel = 0;                        // "vip_level"
};
utils::ordered_json ToJSON(const UploadConfig& c);
utils::Status FromJSON(const utils::json& value, UploadConfig& c);

// The outcome of one upload.
struct UploadResult {
    std::string FileID;          // "file_id"
    std::string Filename;        // "filename"
    int64_t Size = 0;            // "size" (the local file's size)
    std::string ExternalLink;    // "external_link"
    std::string DirectLink;      // "direct_link"
    std::string FileViewURL;     // "file_view_url"
    std::string DetailSlug;      // "detail_slug"
    std::string Thumbnail200;    // "thumbnail_link_200"
    std::string Thumbnail800;    // "thumbnail_link_800"
    std::string DownloadURL;     // "download_url"
    bool InstantUpload = false;  // "instant_upload": no bytes were sent
    std::string InstantScope;    // "instant_scope"
    std::string HashMode;        // "hash_mode"
    std::string TaskID;          // "task_id" (chunked uploads only)
};
utils::ordered_json ToJSON(const UploadResult& r);

// One unfinished upload task as the site lists it.
struct RemoteUploadTask {
    std::string TaskID;
    std::string FileID;
    std::string Filename;
    int64_t Size = 0;
    std::string Hash;
    std::string Status;
    std::vector<int64_t> UploadedChunks;
    int64_t TotalChunks = 0;
};

// Learns the site's task id as soon as it exists, so that an interrupted upload can be resumed.
using TaskIDFunc = std::function<void(const std::string& taskID)>;
// Bytes done and total bytes, after every chunk (skipped ones included).
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

inline constexpr int64_t kDefaultChunkSize = 2 * 1024 * 1024;

// GET "/api/upload/config"; a chunk size of 0 or less becomes 2 MiB.
utils::Result<UploadConfig> GetUploadConfig(Client& c);
// Every later GetUploadConfig of `c` answers with the configuration the first one read (a command's
// run asks the site once).
void KeepUploadConfig(Client& c);

// The fingerprint parameters of the site's configuration (all defaults without one).
utils::InstantHashParams InstantHashParamsFromConfig(const UploadConfig* config);
utils::Result<utils::InstantHashResult> ComputeInstantFingerprint(const std::string& path,
                                                                  const UploadConfig* config);

// Uploads one file into the folder. `fileHash` is not consulted (the fingerprint is always computed
// afresh); `previousTaskID` is the task id saved from an earlier attempt ("" for a first one). A saved
// task is resumed only while it still describes this file; otherwise the upload starts fresh. The file
// is opened once (never through a link in its last part, a regular file only: see
// utils::ReadOnlyFile::OpenAdmitted) and its fingerprint and every chunk are read from that handle.
utils::Result<UploadResult> UploadFileAutoEx(Client& c, const std::string& path, int64_t folderID,
                                             std::string_view fileHash, std::string_view previousTaskID,
                                             const TaskIDFunc& onTaskID, const ProgressFunc& onProgress);
// Asked before every chunk and before the merge; true ends the upload at once with "upload stopped",
// leaving the site's task as it is so that a later attempt resumes it.
using StopFunc = std::function<bool()>;
inline constexpr std::string_view kUploadStopped = "upload stopped";
// What the queue adds to an upload of one of its tasks.
struct UploadControl {
    StopFunc stopRequested = nullptr;
    // The file as it was admitted: a file that is not that very file any more, unchanged, is not sent
    // ("文件已被修改或替换，请重新添加"). Unknown for tasks admitted before identities were kept.
    std::optional<utils::FileIdentity> admitted = std::nullopt;
    // The site's upload configuration when the caller has it already (a queue run asks once for all of
    // its files); null: asked for here.
    const UploadConfig* config = nullptr;
};
utils::Result<UploadResult> UploadFileAutoEx(Client& c, const std::string& path, int64_t folderID,
                                             std::string_view fileHash, std::string_view previousTaskID,
                                             const TaskIDFunc& onTaskID, const ProgressFunc& onProgress,
                                             const UploadControl& control);
utils::Result<UploadResult> UploadFileAuto(Client& c, const std::string& path, int64_t folderID,
                                           std::string_view fileHash, const ProgressFunc& onProgress);

// The site's unfinished task with that id: "empty task_id", "task not found: <id>" or the request's
// failure.
utils::Result<RemoteUploadTask> FindPendingUploadTask(Client& c, std::string_view taskID);

// The site's download address of a file ("" for an empty id).
std::string guessDownloadLink(const Client& c, std::string_view fileID);

// Whether chunk bytes may be sent to this storage address: http(s) only, and a host of the service,
// of the current site address, or an object-storage endpoint of Amazon S3, Alibaba Cloud OSS, Tencent
// Cloud COS or Cloudflare R2.
utils::Status validateDirectUploadURL(const Client& c, std::string_view target);

}  // namespace site
