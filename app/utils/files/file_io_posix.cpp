#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/utils/files/file_io.h"

namespace utils {
namespace {

Error sysError(std::string_view op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + std::generic_category().message(err));
}

std::string parentDir(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes, closes and reports the first failure; the descriptor is closed in every case.
Status writeAndClose(int fd, std::string_view bytes, const std::string& path, bool sync) {
    Status ok;
    if (!writeAll(fd, bytes)) ok = Fail(sysError("write", path, errno));
    if (ok && sync && ::fsync(fd) != 0) ok = Fail(sysError("sync", path, errno));
    if (::close(fd) != 0 && ok) ok = Fail(sysError("close", path, errno));
    return ok;
}

Result<FileIdentity> identityOf(const struct stat& st, const std::string& path) {
    if (!S_ISREG(st.st_mode)) return Fail(path + ": not a regular file");
    return FileIdentity{
        .Device = static_cast<uint64_t>(st.st_dev),
        .Index = static_cast<uint64_t>(st.st_ino),
        .Size = static_cast<int64_t>(st.st_size),
        .ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Opens without waiting: a pipe or a device put in a file's place must not hold the caller up.
int openNoWait(const std::string& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

Status ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return Fail(sysError("open", tmp, errno));
    Status ok = writeAndClose(fd, bytes, tmp, true);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = Fail(sysError("rename", path, errno));
    if (!ok) {
        ::unlink(tmp.c_str());
        return ok;
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::string UntrustedBecause(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::generic_category().message(errno);
    if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write to it";
    return "";
}

Status WriteFile(const std::string& path, std::string_view bytes, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return Fail(sysError("open", path, errno));
    return writeAndClose(fd, bytes, path, false);
}

Result<std::optional<NewFile>> NewFile::Create(const std::string& path, unsigned mode) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        if (errno == EEXIST) return std::optional<NewFile>();
        return Fail(sysError("open", path, errno));
    }
    return std::optional<NewFile>(NewFile(fd, path));
}

Status NewFile::Append(std::string_view bytes) {
    if (handle_ < 0) return Fail("write " + path_ + ": file closed");
    if (!writeAll(static_cast<int>(handle_), bytes)) return Fail(sysError("write", path_, errno));
    return {};
}

Status NewFile::Close() {
    if (handle_ < 0) return {};
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (::close(fd) != 0) return Fail(sysError("close", path_, errno));
    return {};
}

Result<FileIdentity> IdentifyFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail(sysError("stat", path, errno));
    return identityOf(st, path);
}

Result<ReadOnlyFile> ReadOnlyFile::OpenAdmitted(const std::string& path,
                                                const std::optional<FileIdentity>& admitted) {
    int fd = openNoWait(path, O_NOFOLLOW);
    // Admitted through a link: the link may be read through while it still leads to that file.
    if (fd < 0 && errno == ELOOP && admitted) fd = openNoWait(path, 0);
    if (fd < 0) {
        if (errno == ELOOP) return Fail(kFileReplacedMessage);
        return Fail(sysError("open", path, errno));
    }
    ReadOnlyFile file(fd, path);
    Result<FileIdentity> now = file.Identity();
    if (!now || (admitted && *now != *admitted)) return Fail(kFileReplacedMessage);
    return file;
}

Result<FileIdentity> ReadOnlyFile::Identity() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(sysError("stat", path_, errno));
    return identityOf(st, path_);
}

// Never waits at the open: a pipe put where a file was checked (a preview's file, say) would otherwise
// hold the caller until some program writes to it. Reads of regular files are not changed by the flag;
// a pipe then fails at its first read.
Result<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(sysError("open", path, errno));
    return ReadOnlyFile(fd, path);
}

void ReadOnlyFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<int64_t> ReadOnlyFile::Size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(sysError("stat", path_, errno));
    return static_cast<int64_t>(st.st_size);
}

Result<size_t> ReadOnlyFile::ReadAt(std::span<unsigned char> buffer, int64_t offset) const {
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(sysError("read", path_, errno));
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

AppendFile* AppendFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 ? new AppendFile(fd) : nullptr;
}

AppendFile& AppendFile::StandardError() {
    static AppendFile standardError(STDERR_FILENO);
    return standardError;
}

// The file is opened with O_APPEND, so one write(2) per line keeps lines of concurrent writers (and
// of other processes) whole; a short write is completed rather than losing the rest of the line.
void AppendFile::Append(std::string_view line) {
    (void)writeAll(static_cast<int>(handle_), line);
}

}  // namespace utils
