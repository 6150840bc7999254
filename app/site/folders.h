#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/site/client.h"
#include "app/utils/core/error.h"

// Remote folder chains: a relative directory path recreated under a remote folder, reusing the
// folders that exist and creating the missing ones.
namespace site {

// Folder ids already found, keyed by the parent id in decimal, a NUL byte and the folder name. One
// cache per start of the waiting list, so each remote folder is looked up once however many files
// share it.
using FolderCache = std::map<std::string, int64_t>;

// The id of the folder `path` ("a/b/c", "\" read as "/") below `parentID`, created where missing.
// Segments are trimmed, "." and ".." and empty ones dropped, each cut to 255 bytes; an empty path is
// the parent itself. `cache` may be null (a private one is used).
utils::Result<int64_t> EnsureFolderPath(Client& c, int64_t parentID, std::string_view path,
                                        FolderCache* cache);

}  // namespace site
