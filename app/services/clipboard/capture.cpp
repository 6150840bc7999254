#include "app/services/clipboard/capture.h"

#include <chrono>
#include <filesystem>

#include "app/services/clipboard/dib.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"
#include "app/utils/imaging/image.h"
#include "platform/clipboard.h"

namespace clipboard {
namespace {

utils::Error readError(const platform::ClipboardError& e) {
    switch (e.kind) {
        case platform::ClipboardError::Kind::Unavailable:
            return utils::Error("无法打开剪贴板: " + e.detail);
        case platform::ClipboardError::Kind::Empty:
            return utils::Error("剪贴板中没有图片，请先截图或复制图片");
        // Leaves the switch for the general message below, which also ends the function for a
        // value outside the enumeration.
        case platform::ClipboardError::Kind::ReadFailed:
            break;
    }
    return utils::Error("读取剪贴板图片失败: " + e.detail);
}

// A PNG from the clipboard passes the same limits as a bitmap before any pixel memory is taken.
utils::Result<utils::Image> decodePNG(const std::string& bytes) {
    utils::Result<utils::ImageInfo> info = utils::ReadImageInfo(bytes);
    if (!info) return utils::Fail(info.error());
    if (info->Width <= 0 || info->Height <= 0 || info->Width > kMaxDIBSide || info->Height > kMaxDIBSide)
        return utils::Fail("invalid clipboard image dimensions");
    // The pixel limit is the product of the two side limits, so it admits every size that passed
    // the check above.
    return utils::DecodeImage(bytes, kMaxDIBSide * kMaxDIBSide);
}

utils::Result<utils::Image> decodeClipboardImage(const platform::ClipboardImage& image) {
    const bool dib = image.format == platform::ClipboardImage::Format::DIB;
    // Both formats share the byte limit, and empty data is refused here before a decoder sees it;
    // the format changes only the error's wording.
    if (image.bytes.empty() || image.bytes.size() > kMaxDIBBytes)
        return utils::Fail(dib ? "invalid clipboard dib size" : "invalid clipboard image size");
    return dib ? decodeDIB(image.bytes) : decodePNG(image.bytes);
}

std::string imagePath() {
    const std::string dir = utils::PathIn(utils::CacheDir(), "clipboard");
    (void)utils::makeDirs(dir, 0700);  // a failure shows when the file is created
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return utils::PathIn(dir, "clip_" + std::to_string(ns) + ".png");
}

}  // namespace

utils::Result<std::vector<std::string>> readClipboardFileDrop() {
    auto offered = platform::Clipboard::ReadFiles();
    if (!offered) return utils::Fail("no files on the clipboard");
    std::vector<std::string> paths;
    for (const std::string& raw : *offered) {
        const std::string_view path = utils::trimSpace(raw);
        std::error_code ec;
        // The error_code overload does not throw: a path that cannot be examined counts as missing
        // and is skipped, without failing the rest of the list.
        if (path.empty() || !std::filesystem::exists(utils::FsPath(path), ec)) continue;
        paths.push_back(utils::CleanPath(path));
    }
    if (paths.empty()) return utils::Fail("no files on the clipboard");
    return paths;
}

utils::Result<std::string> saveClipboardImagePNG() {
    auto copied = platform::Clipboard::ReadImage();
    if (!copied) return utils::Fail(readError(copied.error()));
    utils::Result<utils::Image> image = decodeClipboardImage(*copied);
    if (!image) return utils::Fail(image.error());
    utils::Result<std::string> png = utils::EncodePNG(*image);
    if (!png) return utils::Fail(png.error());
    const std::string path = imagePath();
    // A new file of a new name, private as the rest of the cache: nothing in its place is followed.
    utils::Result<bool> written = utils::WriteNewFile(path, *png, 0600);
    if (!written) return utils::Fail(written.error());
    if (!*written) return utils::Fail("create " + path + ": the name is taken");
    return path;
}

utils::Result<std::vector<std::string>> ReadClipboardUploadPaths() {
    // A failure here is not reported, since it only means that the image should be tried.
    if (auto files = readClipboardFileDrop(); files) return files;
    utils::Result<std::string> image = saveClipboardImagePNG();
    // The image's own error is replaced by one that covers both attempts; callers wanting the
    // detail get it from saveClipboardImagePNG.
    if (!image) return utils::Fail("剪贴板中没有可上传的文件或图片");
    return std::vector<std::string>{*image};
}

}  // namespace clipboard
