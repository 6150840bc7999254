#include "cli/stdin_image.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "app/utils/config/datadir.h"
#include "app/utils/files/dirs.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"
#include "cli/terminal.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The site's own limit is far below this; the rest of standard input is not read.
constexpr size_t kMaxImageBytes = 1024ull * 1024 * 1024;
// Names tried for a new folder before giving up (each taken one is another run's).
constexpr int kFolderAttempts = 100;

std::string defaultName(const std::string& extension) {
    const std::tm local = utils::LocalTime(std::time(nullptr));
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

std::string randomName() {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    std::string name(6, ' ');
    for (char& c : name)
        c = kLetters[pick(random)];
    return name;
}

}  // namespace

std::string ImageExtension(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (b.starts_with("\xff\xd8\xff")) return "jpg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "gif";
    // RIFF is a container that other formats such as WAV share, so the form type in bytes 8 to 11
    // decides. The size check comes first because substr throws when the text is shorter than 8
    // bytes.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    if (b.starts_with("BM")) return "bmp";
    return "";
}

utils::Result<std::string> CliCacheDir() {
    const std::string base = utils::userCacheDir();
    const std::string dir =
        base.empty() ? utils::PathIn(utils::CacheDir(), "cli") : utils::PathIn(base, "korvex/cli");
    if (utils::Status made = utils::makeDirs(dir, 0700); !made) return utils::Fail(made.error());
    return dir;
}

bool InCacheDir(const std::string& path) {
    utils::Result<std::string> dir = CliCacheDir();
    return dir && utils::CleanPath(path).starts_with(utils::PathIn(*dir, ""));
}

utils::Result<std::string> NewCacheFolder() {
    utils::Result<std::string> dir = CliCacheDir();
    if (!dir) return dir;
    std::error_code ec;
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        const std::string folder = utils::PathIn(*dir, randomName());
        // Made here, or taken: a folder that exists already is never used.
        if (fs::create_directory(utils::FsPath(folder), ec)) {
            utils::MakePrivate(folder);
            return folder;
        }
        if (ec) return utils::Fail("create a folder in " + *dir + ": " + ec.message());
    }
    return utils::Fail("create a folder in " + *dir + ": " + std::strerror(EEXIST));
}

utils::Result<std::string> SaveCacheFile(std::string_view bytes, const std::string& name) {
    utils::Result<std::string> folder = NewCacheFolder();
    if (!folder) return folder;
    const std::string path = utils::PathIn(*folder, name);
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
    if (!InCacheDir(path)) return;
    const fs::path file = utils::FsPath(utils::CleanPath(path));
    std::error_code ec;
    fs::remove(file, ec);
    // Its own folder, once empty; never the cache directory itself.
    if (InCacheDir(utils::PathText(file.parent_path()))) fs::remove(file.parent_path(), ec);
}

utils::Result<std::string> SaveStdinImage(const std::string& name) {
    utils::Result<std::string> bytes = ReadStandardInput(kMaxImageBytes);
    if (!bytes) return utils::Fail(bytes.error());
    if (bytes->size() > kMaxImageBytes) return utils::Fail("standard input: image too large");
    if (bytes->empty()) return utils::Fail("standard input: empty");
    const std::string extension = ImageExtension(*bytes);
    if (extension.empty()) return utils::Fail("standard input: not a PNG, JPEG, GIF, WebP or BMP image");
    const std::string file = name.empty()                    ? defaultName(extension)
                             : hasExtension(name, extension) ? name
                                                             : name + "." + extension;
    return SaveCacheFile(*bytes, file);
}

}  // namespace cli
