#include "app/utils/config/datadir.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/utils/config/config.h"
#include "app/utils/files/file_io.h"

namespace utils {
namespace {

std::mutex logOpenMutex;                    // serialises the opening of the log file
std::atomic<AppendFile*> logFile{nullptr};  // the open log file, kept for the life of the process once open

std::string localTime(const char* format) {
    const std::tm tm = LocalTime(std::time(nullptr));
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace

Status ClearCache() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(FsPath(CacheDir()), ec), end; !ec && it != end; it.increment(ec)) {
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
    if (logFile.load() != nullptr) return;
    logFile.store(AppendFile::Open(LogPath()));
}

void Log(const std::string& message) {
    if (GetConfig()->Debug) {
        StdLog("[Korvex Desktop] " + message);
        return;
    }
    InitLogger();
    if (AppendFile* file = logFile.load())
        file->Append(localTime("%Y-%m-%d %H:%M:%S") + " [Korvex Desktop] " + message + "\n");
}

void StdLog(const std::string& message) {
    InitLogger();
    std::string line = localTime("%Y/%m/%d %H:%M:%S") + " " + message;
    if (line.back() != '\n') line += '\n';
    // Before the log file can be opened, start-up messages still reach the terminal.
    AppendFile* file = logFile.load();
    (file ? *file : AppendFile::StandardError()).Append(line);
}

}  // namespace utils
