#include "app/utils/datadir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/utils/config.h"

namespace utils {
namespace {

std::mutex logOpenMutex;     // serialises the opening of the log file
std::atomic<int> logFd{-1};  // the open log file, kept for the life of the process once open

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

std::string localTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// The file is opened with O_APPEND, so one write(2) per line keeps lines of concurrent writers (and
// of other processes) whole; a short write is completed rather than losing the rest of the line.
void writeLine(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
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

Status ClearCache() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(CacheDir(), ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) return {};
    // remove_all does not follow symbolic links: a link in the cache goes, its target stays.
    for (const fs::path& entry : entries) {
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
    return {};
}

std::string LogDir() {
    return ensuredDir(DataDir() + "/logs");
}

std::string LogPath() {
    return LogDir() + "/client.log";
}

void InitLogger() {
    std::lock_guard lock(logOpenMutex);
    if (logFd.load() >= 0) return;
    const int fd = ::open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) logFd.store(fd);
}

void Log(const std::string& message) {
    if (GetConfig()->Debug) {
        StdLog("[Korvex Desktop] " + message);
        return;
    }
    InitLogger();
    if (const int fd = logFd.load(); fd >= 0) {
        writeLine(fd, localTime("%Y-%m-%d %H:%M:%S") + " [Korvex Desktop] " + message + "\n");
    }
}

void StdLog(const std::string& message) {
    InitLogger();
    std::string line = localTime("%Y/%m/%d %H:%M:%S") + " " + message;
    if (line.back() != '\n') line += '\n';
    // Before the log file can be opened, start-up messages still reach the terminal.
    const int fd = logFd.load();
    writeLine(fd >= 0 ? fd : STDERR_FILENO, line);
}

}  // namespace utils
