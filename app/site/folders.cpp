#include "app/site/folders.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/site/files.h"
#include "app/utils/files/paths.h"

namespace site {
namespace {

std::vector<std::string> segments(std::string_view path) {
    std::string s(path);
    std::ranges::replace(s, '\\', '/');
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes s.size() so that an empty last piece is handled like the others; after
    // it, start is size + 1 and the loop ends. "a\b//c" is cut into "a", "b", "" and "c", and the
    // empty piece is dropped.
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        if (std::string part = utils::cleanPathPart(std::string_view(s).substr(start, end - start));
            !part.empty())
            out.push_back(std::move(part));
        start = end + 1;
    }
    return out;
}

std::string cacheKey(int64_t parentID, const std::string& name) {
    std::string key = std::to_string(parentID);
    // The NUL keeps number and name apart: without it, parent 1 with "2x" and parent 12 with "x"
    // would share the key "12x". It is appended as a char because a "\0" literal would append
    // nothing.
    key += '\0';
    return key + name;
}

// The id of the first sub-folder named exactly `name` (0 when none).
utils::Result<int64_t> findChild(Client& c, int64_t parentID, const std::string& name) {
    utils::Result<std::vector<FolderNode>> folders = ListFolders(c, parentID);
    if (!folders) return utils::Fail(folders.error());
    const auto it = std::ranges::find(*folders, name, &FolderNode::Name);
    return it == folders->end() ? 0 : it->ID;
}

utils::Result<int64_t> ensureChild(Client& c, int64_t parentID, const std::string& name) {
    utils::Result<int64_t> found = findChild(c, parentID, name);
    if (!found) return found;
    // A folder that exists is returned without any create request.
    if (*found != 0) return found;
    utils::Result<int64_t> created = CreateFolder(c, name, parentID);
    if (created && *created != 0) return created;
    // Another client may have made it meanwhile, or the site refused a duplicate: look once more.
    const std::optional<utils::Error> creationError =
        created ? std::nullopt : std::optional<utils::Error>(created.error());
    // This second look outranks the outcome of the creation: if the folder is there now, the call
    // succeeds even though creating it failed.
    utils::Result<int64_t> again = findChild(c, parentID, name);
    if (again && *again != 0) return again;
    // The creation error is reported ahead of whatever went wrong in the second look; the general
    // message is left for a creation that succeeded without naming an id.
    if (creationError) return utils::Fail(*creationError);
    return utils::Fail("创建目录失败：" + name);
}

}  // namespace

utils::Result<int64_t> EnsureFolderPath(Client& c, int64_t parentID, std::string_view path,
                                        FolderCache* cache) {
    const std::vector<std::string> names = segments(path);
    FolderCache own;
    FolderCache& known = cache ? *cache : own;
    int64_t current = parentID;
    for (const std::string& name : names) {
        // The parent id is part of the key, so the two levels of "a/a" get separate entries.
        const std::string key = cacheKey(current, name);
        if (const auto it = known.find(key); it != known.end()) {
            current = it->second;
            continue;
        }
        utils::Result<int64_t> id = ensureChild(c, current, name);
        // Stops at the first failure. Folders resolved before it stay in the caller's cache, so a
        // later call with the same cache picks up from there.
        if (!id) return id;
        known[key] = *id;
        current = *id;
    }
    return current;
}

}  // namespace site
