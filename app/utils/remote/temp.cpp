#include "app/utils/remote/temp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/utils/files/dirs.h"
#include "app/utils/files/file_io.h"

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

// Creates the file only if nothing (not even a dangling link) has that name yet.
Result<NewFile> createPrivateFile(const std::string& dir, const std::string& base) {
    int64_t stamp = nowNanos();
    std::string path;
    for (int attempt = 0; attempt < 100; ++attempt, ++stamp) {
        path = PathIn(dir, fitName(std::to_string(stamp) + "_", base));
        Result<std::optional<NewFile>> made = NewFile::Create(path, 0600);
        if (!made) return Fail(made.error());
        if (*made) return std::move(**made);
    }
    return Fail("open " + path + ": " + std::generic_category().message(EEXIST));
}

// Whether `entry` is one of the files in `inUse` (under whichever name or link they were given).
bool inUseFile(const fs::path& entry, const std::vector<std::string>& inUse) {
    return std::ranges::any_of(inUse, [&](const std::string& p) {
        std::error_code ec;
        return fs::equivalent(entry, FsPath(p), ec);
    });
}

}  // namespace

Result<std::string> RemoteURLTempDir() {
    if (userConfigDir().empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    std::string dir = PathIn(CacheDir(), "remote_url");
    if (Status s = makeDirs(dir, 0700); !s) return Fail(s.error());
    return dir;
}

Result<RemoteTempFile> RemoteTempFile::Create(std::string_view name) {
    Result<std::string> dir = RemoteURLTempDir();
    if (!dir) return Fail(dir.error());
    Result<NewFile> file = createPrivateFile(*dir, baseNameOf(name));
    if (!file) return Fail(file.error());
    return RemoteTempFile(std::move(*file));
}

RemoteTempFile::RemoteTempFile(RemoteTempFile&& other) noexcept : file_(std::exchange(other.file_, {})) {}

RemoteTempFile::~RemoteTempFile() {
    if (!file_) return;
    (void)file_->Close();
    RemoveFile(file_->Path());
}

Status RemoteTempFile::Append(std::string_view bytes) {
    if (!file_) return Fail("remote temporary file already handed over");
    return file_->Append(bytes);
}

Result<std::string> RemoteTempFile::Keep() {
    if (!file_) return Fail("remote temporary file already handed over");
    if (Status closed = file_->Close(); !closed) return Fail(closed.error());
    return std::exchange(file_, {})->Path();
}

Result<std::string> WriteRemoteTempFile(std::string_view name, std::string_view bytes) {
    Result<RemoteTempFile> file = RemoteTempFile::Create(name);
    if (!file) return Fail(file.error());
    if (Status written = file->Append(bytes); !written) return Fail(written.error());
    return file->Keep();
}

void CleanupRemoteURLTemp(const std::vector<std::string>& inUse) {
    Result<std::string> dir = RemoteURLTempDir();
    if (!dir) return;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::error_code ec;
    for (fs::directory_iterator it(FsPath(*dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeErr;
        if (!it->is_regular_file(typeErr) || it->is_symlink(typeErr)) continue;
        if (inUseFile(it->path(), inUse)) continue;
        std::error_code timeErr;
        const auto modified = fs::last_write_time(it->path(), timeErr);
        if (!timeErr && modified < cutoff) fs::remove(it->path(), timeErr);
    }
}

}  // namespace utils
