#include "app/utils/file_io.h"

namespace utils {

std::filesystem::path FsPath(std::string_view utf8) {
    // The char8_t view makes the path constructor read the bytes as UTF-8 instead of the system's
    // narrow encoding.
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool RemoveFile(const std::string& path) {
    std::error_code ec;
    // A file that does not exist sets no error, so removing it counts as success.
    std::filesystem::remove(FsPath(path), ec);
    return !ec;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        // The handle held so far is released before it is overwritten, or it would leak.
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
