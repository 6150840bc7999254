#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/site/client.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// The user's remote library: the folder tree, pages of files, folder and file edits, share links and
// the site's edge-thumbnail jobs. Most replies are read loosely (either of two key names, numbers sent
// as text); only the share links are decoded strictly.
namespace site {

// One remote folder; id 0 is the root.
struct FolderNode {
    int64_t ID = 0;                    // "id"
    std::string Name;                  // "folder_name"
    int64_t ParentID = 0;              // "parent_id"
    std::vector<FolderNode> Children;  // "children", left out when empty; in the order the site sent
};
utils::ordered_json ToJSON(const FolderNode& n);
utils::ordered_json ToJSON(const std::vector<FolderNode>& nodes);

struct FileItem {
    std::string FileID;         // "file_id"
    int64_t FolderID = 0;       // "folder_id"
    std::string FileName;       // "file_name_all"
    std::string FileSizeTxt;    // "file_size_txt": the size as the site displays it
    int64_t FileSizeBytes = 0;  // "file_size_bytes"
    std::string FileTime;       // "file_time": display text from the site
    std::string ExternalLink;   // "external_link"
    std::string DirectLink;     // "direct_link"
    std::string ThumbURL;       // "thumb_url"
    std::string Thumbnail200;   // "thumbnail_link_200"
    std::string Thumbnail800;   // "thumbnail_link_800"
    std::string FileViewURL;    // "file_view_url": the file's page on the site
    bool IsImage = false;       // "is_image"
    std::string FileType;       // "file_type"
    std::string StorageType;    // "storage_type", e.g. "r2"
    int64_t ThumbsReady = 0;    // "thumbs_ready": 1 when edge thumbnails exist
};
utils::ordered_json ToJSON(const FileItem& f);

// One page of a folder listing; Files is an empty list (never null) for an empty page.
struct FileListResult {
    std::vector<FileItem> Files;  // "files"
    int64_t Page = 0;             // "page"
    int64_t Total = 0;            // "total"
    int64_t PageSize = 0;         // "page_size"
    int64_t TotalPages = 0;       // "total_pages"
    int64_t FolderID = 0;         // "folder_id"
};
utils::ordered_json ToJSON(const FileListResult& r);

// Every link of one file; strings the site leaves out stay empty.
struct ShareLinks {
    std::string ShortLink;       // "short_link"
    std::string DirectLink;      // "direct_link"
    std::string ExternalLink;    // "external_link"
    std::string MarkdownCode;    // "markdown_code"
    std::string HTMLCode;        // "html_code"
    std::string Thumbnail200;    // "thumbnail_link_200"
    std::string Thumbnail800;    // "thumbnail_link_800"
    std::string PageURL;         // "page_url"
    std::string CompressedLink;  // "compressed_link"
};
utils::ordered_json ToJSON(const ShareLinks& s);
// Strict: a member of the wrong JSON type fails the whole decoding.
utils::Status FromJSON(const utils::json& value, ShareLinks& s);

// The state of one edge-thumbnail job.
struct MaterializeJobResult {
    std::string JobID;    // "job_id"
    std::string Status;   // "status"
    std::string Message;  // "message"
    int64_t Total = 0;    // "total"
    int64_t Done = 0;     // "done"
    int64_t Success = 0;  // "success"
    int64_t Failed = 0;   // "failed"
    int64_t Skipped = 0;  // "skipped"
    int64_t Percent = 0;  // "percent"
};
utils::ordered_json ToJSON(const MaterializeJobResult& j);

utils::Result<std::vector<FolderNode>> FolderTree(Client& c);
// One level: the sub-folders of `parentID`.
utils::Result<std::vector<FolderNode>> ListFolders(Client& c, int64_t parentID);
// The keyword is trimmed and sent only when not blank; pages below 1 ask for page 1.
utils::Result<FileListResult> ListFiles(Client& c, int64_t folderID, std::string_view keyword, int64_t page);
// The new folder's id; 0 (and no error) when the site names none. The name is only trimmed: the site
// judges it.
utils::Result<int64_t> CreateFolder(Client& c, std::string_view name, int64_t parentID);
utils::Status RenameFile(Client& c, std::string_view fileID, std::string_view newName);
utils::Status RenameFolder(Client& c, int64_t folderID, std::string_view newName);
// No request for an empty list; one id uses the single delete, more the batch delete.
utils::Status DeleteFiles(Client& c, const std::vector<std::string>& fileIDs);
utils::Status BatchMove(Client& c, const std::vector<std::string>& fileIDs, int64_t folderID);
// Named apart from the record it returns, which already owns the name in this namespace.
utils::Result<ShareLinks> FetchShareLinks(Client& c, std::string_view fileID);
// Starts a job for the non-blank ids (trimmed); fails with "empty file ids" without sending when none.
utils::Result<MaterializeJobResult> MaterializeThumbs(Client& c, const std::vector<std::string>& fileIDs,
                                                      bool force);
// Fails with "empty job id" without sending for a blank id; a reply without a job id gets this one.
utils::Result<MaterializeJobResult> MaterializeThumbsStatus(Client& c, std::string_view jobID);

}  // namespace site
