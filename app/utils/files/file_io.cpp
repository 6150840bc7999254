#include "app/utils/files/file_io.h"

#include <vector>

namespace utils {

std::filesystem::path FsPath(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool RemoveFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(FsPath(path), ec);
    return !ec;
}

Result<std::string> ReadWholeFile(const std::string& path) {
    Result<ReadOnlyFile> file = ReadOnlyFile::Open(path);
    if (!file) return Fail(file.error());
    std::string bytes;
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        const Result<size_t> n = file->ReadAt(buffer, static_cast<int64_t>(bytes.size()));
        if (!n) return Fail(n.error());
        if (*n == 0) return bytes;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
}

Result<bool> WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
    Result<std::optional<NewFile>> file = NewFile::Create(path, mode);
    if (!file) return Fail(file.error());
    if (!*file) return false;
    Status written = (*file)->Append(bytes);
    if (Status closed = (*file)->Close(); written && !closed) written = closed;
    if (!written) {
        RemoveFile(path);
        return Fail(written.error());
    }
    return true;
}

NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        (void)Close();
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

NewFile::~NewFile() {
    (void)Close();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

}  // namespace utils
