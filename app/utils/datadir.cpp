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
