#include "tests/support/temp_env.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace fs = std::filesystem;
namespace {

// The path as the UTF-8 text the environment holds.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string randomName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name;
    for (int i = 0; i < 10; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// Removes what it can of the tree at `path` and leaves what it cannot, trying each entry once. Not
// fs::remove_all: in the MinGW build it kept calling DeleteFileW on a file this process still holds
// open (the client's log file stays open for the life of the process) and never returned.
void removeTree(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            removeTree(it->path());
    }
    fs::remove(path, ec);
}

}  // namespace

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        SetEnv(it->first, it->second);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, GetEnv(name));
    SetEnv(name, value);
}

TempDir::TempDir() {
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        // Creating is what claims the name: a directory that already exists belongs to someone else.
        std::error_code ec;
        const fs::path dir = base / ("korvex-test-" + randomName());
        if (fs::create_directory(dir, ec)) path_ = dir;
        if (ec && ec != std::errc::file_exists) throw std::runtime_error("cannot create " + utf8(dir));
    }
    if (path_.empty()) throw std::runtime_error("no free name for a directory in " + utf8(base));
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
}

TempDir::~TempDir() {
    removeTree(path_);
}

TempEnv::TempEnv() : oldCwd_(fs::current_path()) {
    std::vector<std::pair<std::string, fs::path>> folders = {{"HOME", "home"},
                                                             {"XDG_CONFIG_HOME", "home/.config"},
                                                             {"XDG_CACHE_HOME", "home/.cache"},
                                                             {"XDG_RUNTIME_DIR", "run"}};
    for (auto& folder : SystemFolderVariables())
        folders.push_back(std::move(folder));
    for (const auto& [name, relative] : folders) {
        const fs::path folder = (root() / relative).lexically_normal();
        fs::create_directories(folder);
        // A runtime folder is the user's alone (the client uses no other).
        if (name == "XDG_RUNTIME_DIR")
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        vars_.set(name, utf8(folder));
    }
    fs::create_directories(workDir());
    fs::current_path(workDir());
}

TempEnv::~TempEnv() {
    std::error_code ec;
    fs::current_path(oldCwd_, ec);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace testsupport
