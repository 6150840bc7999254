#include "app/utils/files/dirs.h"

#include "app/utils/files/dirs_system.h"

namespace utils {
namespace {

std::string parentOf(const std::string& path) {
    const size_t end = path.find_last_not_of(kSeparators);
    if (end == std::string::npos) return {};
    const size_t slash = path.find_last_of(kSeparators, end);
    if (slash == std::string::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// A directory under the data directory, created on every request so that a folder removed while the
// client runs comes back; creation errors surface at the caller's first write instead.
std::string ensuredDir(std::string path) {
    (void)makeDirs(path, 0700);
    return path;
}

}  // namespace

Status makeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return Fail("mkdir: empty path");
    if (isDirectory(path)) return {};
    if (const std::string parent = parentOf(path); !parent.empty() && parent != path) {
        if (Status s = makeDirs(parent, mode); !s) return s;
    }
    return makeDir(path, mode);
}

std::string PathIn(const std::string& dir, std::string_view name) {
    // The first of the system's separators is the one it writes.
    const char separator = kSeparators.front();
    std::string path = dir + separator;
    for (const char c : name)
        path += c == '/' ? separator : c;
    return path;
}

std::string DataDir() {
    const std::string base = userConfigDir();
    std::string dir = ensuredDir(base.empty() ? std::string("Korvex") : PathIn(base, "Korvex"));
    // The task database, the sessions and the log lie below: readable by this user only.
    MakePrivate(dir);
    return dir;
}

std::string DBFile() {
    return PathIn(DataDir(), "client.db");
}

std::string CacheDir() {
    return ensuredDir(PathIn(DataDir(), "cache"));
}

std::string LogDir() {
    return ensuredDir(PathIn(DataDir(), "logs"));
}

std::string LogPath() {
    return PathIn(LogDir(), "client.log");
}

}  // namespace utils
