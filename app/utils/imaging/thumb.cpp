#include "app/utils/imaging/thumb.h"
#include "app/utils/files/file_io.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <semaphore>
#include <span>

#include "app/utils/core/encoding.h"
#include "app/utils/files/fingerprint.h"
#include "app/utils/imaging/image.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

// ".webp" is known but refused: there is no decoder for it.
bool previewable(const std::string& extension) {
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".gif" ||
           extension == ".bmp";
}

// Trimmed and lexically cleaned, with no trailing separator; "" for an empty path or ".".
std::string cleanPath(const std::string& raw) {
    const std::string_view trimmed = trimSpace(raw);
    if (trimmed.empty()) return "";
    std::string cleaned = PathText(FsPath(trimmed).lexically_normal());
    while (cleaned.size() > 1 && cleaned.back() == '/')
        cleaned.pop_back();
    return cleaned == "." ? "" : cleaned;
}

bool sizeInRange(int64_t size) {
    return size > 0 && size <= kThumbMaxFileBytes;
}

// Only regular files: a directory named x.png, a pipe or a device gives no preview.
bool eligibleFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(FsPath(path), ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(FsPath(path), ec);
    return !ec && sizeInRange(int64_t(size));
}

// The whole file, or nothing if it cannot be read or has changed size out of range since the check.
std::optional<std::string> readSmallFile(const std::string& path) {
    auto file = ReadOnlyFile::Open(path);
    if (!file) return std::nullopt;
    auto size = file->Size();
    if (!size || !sizeInRange(*size)) return std::nullopt;
    std::string bytes(size_t(*size), '\0');
    auto got = file->ReadAt(std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()), 0);
    if (!got || *got == 0) return std::nullopt;
    bytes.resize(*got);
    return bytes;
}

// Decoding a large image takes a lot of memory for a moment; the view asks for many previews at
// once, so only a few decodes run together.
std::counting_semaphore<kThumbMaxConcurrentDecodes> decodeSlots(kThumbMaxConcurrentDecodes);

class DecodeSlot {
  public:
    DecodeSlot() { decodeSlots.acquire(); }
    ~DecodeSlot() { decodeSlots.release(); }
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;
};

// The scaled image, or nothing when the file gives no preview.
std::optional<Image> previewImage(const std::string& path) {
    DecodeSlot slot;
    const std::optional<std::string> bytes = readSmallFile(path);
    if (!bytes) return std::nullopt;
    // The header's claim is checked before any pixel memory is taken.
    auto info = ReadImageInfo(*bytes);
    if (!info || int64_t(info->Width) * info->Height > kThumbMaxPixels) return std::nullopt;
    const ThumbSize fit = FitThumb(info->Width, info->Height);
    auto image = DecodeImageScaled(*bytes, fit.Width, fit.Height, kThumbMaxPixels);
    if (!image) return std::nullopt;
    return std::move(*image);
}

}  // namespace

ThumbSize FitThumb(int width, int height) {
    int64_t w = width, h = height;
    if (w > kThumbBox) {
        h = std::max<int64_t>(1, h * kThumbBox / w);
        w = kThumbBox;
    } else if (h <= kThumbBox) {
        return {width, height};
    }
    if (h > kThumbBox) {
        w = std::max<int64_t>(1, kThumbBox * w / h);
        h = kThumbBox;
    }
    return {int(w), int(h)};
}

std::string thumbExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return "";
    std::string extension = path.substr(dot);
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return extension;
}

Result<std::string> LocalThumb(const std::string& rawPath) {
    const std::string path = cleanPath(rawPath);
    if (path.empty() || !previewable(thumbExtension(path)) || !eligibleFile(path)) return std::string();
    const std::optional<Image> image = previewImage(path);
    if (!image) return std::string();
    auto jpeg = EncodeJPEG(*image, kThumbJPEGQuality);
    if (!jpeg) return Fail(Error::Wrap("encode thumb", jpeg.error()));
    return "data:image/jpeg;base64," + Base64Encode(*jpeg);
}

}  // namespace utils
