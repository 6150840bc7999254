#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/utils/core/error.h"

// Files the way the core needs them on every system. Paths are UTF-8 strings everywhere inside the
// program; only the implementations (file_io_posix.cpp, file_io_win32.cpp) turn them into what the
// system calls take.
namespace utils {

// A path of the file system from a UTF-8 string, and back. (On Windows a plain std::string would be
// read in the system's ANSI code page, which cannot name every file.)
std::filesystem::path FsPath(std::string_view utf8);
std::string PathText(const std::filesystem::path& path);

// Removes the file (or empty folder) at `path`: what cleaning up after oneself needs. False when
// something was there and could not be removed.
bool RemoveFile(const std::string& path);

// The calendar time of `t` in the local time zone.
std::tm LocalTime(std::time_t t);

// Replaces the file at `path` with `bytes`: written to a private temporary file beside it, flushed to
// the disk and renamed over it, so that a reader (or a crash) sees the whole old or the whole new
// content, never a truncated one. The new file is readable by its owner only.
Status ReplaceWholeFile(const std::string& path, std::string_view bytes);

// Why a file or folder that another user could have put in place or changed is not to be trusted; ""
// when it may be. On POSIX `path` (links followed) must belong to this user and be writable by nobody
// else; on Windows its access list must let no other account write to it (the system and the
// administrators aside).
std::string UntrustedBecause(const std::string& path);

// The whole content of the file at `path`. On Windows the file is opened sharing every kind of access,
// so that reading never stands in the way of a ReplaceWholeFile, nor is refused while one renames.
Result<std::string> ReadWholeFile(const std::string& path);

// Writes `bytes` to `path`, created with `mode` (the POSIX permission bits; on Windows the owner's
// default access) or emptied first when it exists.
Status WriteFile(const std::string& path, std::string_view bytes, unsigned mode);

// Creates `path` with `mode` and writes `bytes` to it, only when nothing (not even a dangling link)
// has that name yet: false when the name is taken. A file that could not be written whole is removed.
Result<bool> WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// A file this program has just created, written from start to end: what a download streams into.
// Closed when it goes; the file itself stays.
class NewFile {
  public:
    // Creates `path` with `mode` only when nothing (not even a dangling link) has that name yet:
    // nullopt when the name is taken.
    static Result<std::optional<NewFile>> Create(const std::string& path, unsigned mode);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    Status Append(std::string_view bytes);
    // Closes the file, reporting what closing found (a full disk may show only here).
    Status Close();
    const std::string& Path() const { return path_; }

  private:
    NewFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
    std::string path_;
};

// What tells one file from another, recorded when a file is admitted for upload so that the upload
// reads that very file, not whatever has taken its name since (another user's link in a shared folder,
// a copy saved over it).
struct FileIdentity {
    uint64_t Device = 0;     // the device; on Windows the volume's serial number
    uint64_t Index = 0;      // the inode; on Windows the file index
    int64_t Size = 0;        // bytes
    int64_t ModifiedNs = 0;  // the last modification, nanoseconds since 1970

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What an upload fails with when its file is no longer the one that was admitted.
inline constexpr const char* kFileReplacedMessage = "文件已被修改或替换，请重新添加";

// The identity of the regular file the path names now, following links (a file picked through a link
// means its target). Anything else (a folder, a pipe, a device) fails with "<path>: not a regular file".
Result<FileIdentity> IdentifyFile(const std::string& path);

// A file opened read-only for positional reads; closed when it goes. Reads never move a shared
// offset, so the fingerprint does not depend on what else reads the file.
class ReadOnlyFile {
  public:
    static Result<ReadOnlyFile> Open(const std::string& path);
    // Opens the file admitted for upload, for the upload to read all its bytes from this handle. The
    // path's last part must not be a link (unless the link still leads to the admitted file), the file
    // must be a regular one, never waited on, and, when `admitted` is known, the very file admitted,
    // unchanged. Otherwise fails with kFileReplacedMessage; a file that is gone, with the system's text.
    static Result<ReadOnlyFile> OpenAdmitted(const std::string& path,
                                             const std::optional<FileIdentity>& admitted);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    Result<int64_t> Size() const;
    // The open file's identity; fails for anything but a regular file.
    Result<FileIdentity> Identity() const;
    // Fills `buffer` from `offset`, stopping early only at the end of the file: the count read.
    Result<size_t> ReadAt(std::span<unsigned char> buffer, int64_t offset) const;

  private:
    ReadOnlyFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void close();
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
    std::string path_;
};

// A file that lines are appended to by this and other processes (the log). Each Append is one write,
// so the lines of concurrent writers stay whole. Kept open for the life of the process.
class AppendFile {
  public:
    // The opened file, or nullptr when it cannot be opened.
    static AppendFile* Open(const std::string& path);
    // The standard error stream of the process.
    static AppendFile& StandardError();
    void Append(std::string_view line);

  private:
    explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace utils
