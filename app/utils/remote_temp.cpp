#include "app/utils/remote_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "app/utils/datadir.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

constexpr size_t kNameMax = 255;  // bytes of one file name on the file systems we write to
constexpr size_t kMaxKeptExtension = 16;

std::string baseNameOf(std::string_view name) {
    const size_t end = name.find_last_not_of('/');
    if (end == std::string_view::npos) return "remote.jpg";  // "/" names the folder, not a file
    name = name.substr(0, end + 1);
    const size_t slash = name.rfind('/');
    std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
    return base.empty() || base == "." ? "remote.jpg" : base;
}

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence.
std::string_view cutUTF8(std::string_view text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Image addresses can end in very long segments (signed CDN names); the file must still be made.
std::string fitName(const std::string& prefix, const std::string& base) {
    if (prefix.size() + base.size() <= kNameMax) return prefix + base;
    const size_t room = kNameMax - prefix.size();
    const size_t dot = base.rfind('.');
    std::string_view ext;
    if (dot != std::string::npos && base.size() - dot <= kMaxKeptExtension)
        ext = std::string_view(base).substr(dot);
    const std::string_view stem = std::string_view(base).substr(0, base.size() - ext.size());
    return prefix + std::string(cutUTF8(stem, room - ext.size())) + std::string(ext);
}

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail("write " + path + ": " + std::strerror(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Creates the file only if nothing (not even a dangling link) has that name yet.
Result<int> createPrivateFile(const std::string& dir, const std::string& base, std::string& path) {
    int64_t stamp = nowNanos();
    for (int attempt = 0; attempt < 100; ++attempt, ++stamp) {
        path = dir + "/" + fitName(std::to_string(stamp) + "_", base);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return Fail("open " + path + ": " + std::strerror(errno));
    }
    return Fail("open " + path + ": " + std::strerror(EEXIST));
}

using FileID = std::pair<dev_t, ino_t>;

std::set<FileID> fileIDs(const std::vector<std::string>& paths) {
    std::set<FileID> ids;
    for (const std::string& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) ids.emplace(st.st_dev, st.st_ino);
    }
    return ids;
}

}  // namespace

Result<std::string> RemoteURLTempDir() {
    if (userConfigDir().empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    std::string dir = CacheDir() + "/remote_url";
    if (Status s = makeDirs(dir, 0700); !s) return Fail(s.error());
    return dir;
}

Result<std::string> WriteRemoteTempFile(std::string_view name, std::string_view bytes) {
    Result<std::string> dir = RemoteURLTempDir();
    if (!dir) return Fail(dir.error());
    std::string path;
    Result<int> fd = createPrivateFile(*dir, baseNameOf(name), path);
    if (!fd) return Fail(fd.error());
    Status written = writeAll(*fd, bytes, path);
    if (::close(*fd) != 0 && written) written = Fail("close " + path + ": " + std::strerror(errno));
    if (!written) {
        ::unlink(path.c_str());
        return Fail(written.error());
    }
    return path;
}

void CleanupRemoteURLTemp(const std::vector<std::string>& inUse) {
    Result<std::string> dir = RemoteURLTempDir();
    if (!dir) return;
    const std::set<FileID> keep = fileIDs(inUse);
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        const std::string path = it->path().string();
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (keep.contains(FileID{st.st_dev, st.st_ino})) continue;
        std::error_code timeErr;
        const auto modified = fs::last_write_time(it->path(), timeErr);
        if (!timeErr && modified < cutoff) ::unlink(path.c_str());
    }
}

}  // namespace utils
