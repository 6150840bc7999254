#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/utils/files/dirs.h"
#include "app/utils/files/dirs_system.h"

namespace utils {
namespace {

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

const std::string_view kSeparators = "/";

std::string userConfigDir() {
    // Relative values are invalid by the XDG base-directory rules and are ignored.
    if (std::string xdg = envValue("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
    if (std::string home = envValue("HOME"); !home.empty()) return home + "/.config";
    return {};
}

std::string userCacheDir() {
    if (std::string xdg = envValue("XDG_CACHE_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
    if (std::string home = envValue("HOME"); !home.empty()) return home + "/.cache";
    return {};
}

std::string autostartPlace() {
    const std::string base = userConfigDir();
    return base.empty() ? std::string() : base + "/autostart";
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakePrivate(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 07700);
}

Status makeDir(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        if (err == EEXIST && isDirectory(path)) return {};
        return Fail("mkdir " + path + ": " + std::strerror(err));
    }
    return {};
}

}  // namespace utils
