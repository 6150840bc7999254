#include "cli/stdin_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/utils/config/datadir.h"
#include "app/utils/files/dirs.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"

namespace cli {
namespace {

// The site's own limit is far below this; the rest of standard input is not read.
constexpr size_t kMaxImageBytes = 1024ull * 1024 * 1024;

utils::Error errnoError(const std::string& what) {
    return utils::Error(what + ": " + std::strerror(errno));
}

std::string defaultName(const std::string& extension) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    return "image-" + std::string(stamp) + "." + extension;
}

bool hasExtension(const std::string& name, const std::string& extension) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == extension || (extension == "jpg" && ext == "jpeg");
}

}  // namespace

std::string ImageExtension(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (b.starts_with("\xff\xd8\xff")) return "jpg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "gif";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    if (b.starts_with("BM")) return "bmp";
    return "";
}

utils::Result<std::string> CliCacheDir() {
    const std::string base = utils::userCacheDir();
    const std::string dir = base.empty() ? utils::CacheDir() + "/cli" : base + "/korvex/cli";
    if (utils::Status made = utils::makeDirs(dir, 0700); !made) return utils::Fail(made.error());
    return dir;
}

utils::Result<std::string> NewCacheFolder() {
    utils::Result<std::string> dir = CliCacheDir();
    if (!dir) return dir;
    std::string pattern = *dir + "/XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return utils::Fail(errnoError("create a folder in " + *dir));
    return pattern;
}

utils::Result<std::string> SaveCacheFile(std::string_view bytes, const std::string& name) {
    utils::Result<std::string> folder = NewCacheFolder();
    if (!folder) return folder;
    const std::string path = *folder + "/" + name;
    // A new private file: a name taken (even by a dangling link) is an error, never followed.
    utils::Result<bool> written = utils::WriteNewFile(path, bytes, 0600);
    if (!written || !*written) {
        const utils::Error error =
            written ? utils::Error("create " + path + ": " + std::strerror(EEXIST)) : written.error();
        RemoveCacheFile(path);
        return utils::Fail(error);
    }
    return path;
}

void RemoveCacheFile(const std::string& path) {
    utils::Result<std::string> dir = CliCacheDir();
    if (!dir) return;
    const std::string clean = utils::CleanPath(path);
    if (!clean.starts_with(*dir + "/")) return;
    ::unlink(clean.c_str());
    const std::string folder = clean.substr(0, clean.rfind('/'));
    if (folder != *dir) ::rmdir(folder.c_str());
}

utils::Result<std::string> SaveStdinImage(const std::string& name) {
    std::string bytes;
    std::vector<char> buf(64 * 1024);
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return utils::Fail(errnoError("read standard input"));
        if (n == 0) break;
        bytes.append(buf.data(), static_cast<size_t>(n));
        if (bytes.size() > kMaxImageBytes) return utils::Fail("standard input: image too large");
    }
    if (bytes.empty()) return utils::Fail("standard input: empty");
    const std::string extension = ImageExtension(bytes);
    if (extension.empty()) return utils::Fail("standard input: not a PNG, JPEG, GIF, WebP or BMP image");
    const std::string file = name.empty()                    ? defaultName(extension)
                             : hasExtension(name, extension) ? name
                                                             : name + "." + extension;
    return SaveCacheFile(bytes, file);
}

}  // namespace cli
