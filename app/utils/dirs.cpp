#include "app/utils/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace utils {
namespace {

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string parentOf(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return {};
    const size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory under the data directory, created on every request so that a folder removed while the
// client runs comes back; creation errors surface at the caller's first write instead.
std::string ensuredDir(std::string path) {
    (void)makeDirs(path, 0700);
    return path;
}

}  // namespace

std::string userConfigDir() {
    // Relative values are invalid by the XDG base-directory rules and are ignored.
    if (std::string xdg = envValue("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
    if (std::string home = envValue("HOME"); !home.empty()) return home + "/.config";
    return {};
}

Status makeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return Fail("mkdir: empty path");
    if (isDirectory(path)) return {};
    if (const std::string parent = parentOf(path); !parent.empty() && parent != path) {
        if (Status s = makeDirs(parent, mode); !s) return s;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        if (err == EEXIST && isDirectory(path)) return {};
        return Fail("mkdir " + path + ": " + std::strerror(err));
    }
    return {};
}

std::string DataDir() {
    const std::string base = userConfigDir();
    return ensuredDir(base.empty() ? std::string("Korvex") : base + "/Korvex");
}

std::string DBFile() {
    return DataDir() + "/client.db";
}

std::string CacheDir() {
    return ensuredDir(DataDir() + "/cache");
}

std::string LogDir() {
    return ensuredDir(DataDir() + "/logs");
}

std::string LogPath() {
    return LogDir() + "/client.log";
}

}  // namespace utils
