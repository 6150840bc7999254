#include "cli/stdin_image.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/utils/config/datadir.h"
#include "app/utils/files/file_io.h"
#include "cli/terminal.h"

namespace cli {
namespace {

// The site's own limit is far below this; the rest of standard input is not read.
constexpr size_t kMaxImageBytes = 1024ull * 1024 * 1024;

}  // namespace

std::string ImageExtension(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (b.starts_with("\xff\xd8\xff")) return "jpg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "gif";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    if (b.starts_with("BM")) return "bmp";
    return "";
}

utils::Result<std::string> SaveCacheFile(std::string_view bytes, std::string_view stem,
                                         std::string_view extension) {
    const std::string dir = utils::PathIn(utils::CacheDir(), "cli");
    if (utils::Status made = utils::makeDirs(dir, 0700); !made) return utils::Fail(made.error());
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    const std::string path =
        utils::PathIn(dir, std::string(stem) + "-" + std::to_string(stamp) + "." + std::string(extension));
    // A new private file: a name taken (even by a dangling link) is an error, never followed.
    utils::Result<bool> written = utils::WriteNewFile(path, bytes, 0600);
    if (!written) return utils::Fail(written.error());
    if (!*written) return utils::Fail("create " + path + ": " + std::strerror(EEXIST));
    return path;
}

utils::Result<std::string> SaveStdinImage() {
    utils::Result<std::string> bytes = ReadStandardInput(kMaxImageBytes);
    if (!bytes) return utils::Fail(bytes.error());
    if (bytes->size() > kMaxImageBytes) return utils::Fail("standard input: image too large");
    if (bytes->empty()) return utils::Fail("standard input: empty");
    const std::string extension = ImageExtension(*bytes);
    if (extension.empty()) return utils::Fail("standard input: not a PNG, JPEG, GIF, WebP or BMP image");
    return SaveCacheFile(*bytes, "stdin", extension);
}

}  // namespace cli
