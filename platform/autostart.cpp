#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

std::string errnoText(std::string_view op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

// Inside a quoted argument these four keep their meaning only when escaped with a backslash.
bool needsArgumentEscape(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

std::string entryText(const std::string& exePath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvex Desktop\n"
           "Exec=" +
           Autostart::ExecValue(exePath) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> writeAll(int fd, const std::string& text, const std::string& path) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errnoText("write", path, errno));
        done += static_cast<size_t>(n);
    }
    return {};
}

// A session manager reading the folder at login never sees half an entry.
std::expected<void, std::string> replaceFile(const std::string& path, const std::string& text) {
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errnoText("create", tmp, errno));
    auto ok = writeAll(fd, text, tmp);
    if (ok && ::fchmod(fd, 0644) != 0) ok = std::unexpected(errnoText("chmod", tmp, errno));
    if (ok && ::fsync(fd) != 0) ok = std::unexpected(errnoText("sync", tmp, errno));
    ::close(fd);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = std::unexpected(errnoText("rename", path, errno));
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

std::string ExecutablePath() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    // An executable replaced by an upgrade while running reads back with this suffix; the new file
    // at the same place is the one to start next time.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    // The window program stands for the launcher that exec'ed it: the launcher is what a login or a
    // menu must start, and its folder is where a configuration kept beside the program lives.
    constexpr std::string_view kWindowProgram = "/libexec/korvex-desktop/korvex-desktop";
    if (path.ends_with(kWindowProgram)) {
        const std::string prefix = path.substr(0, path.size() - kWindowProgram.size());
        for (const std::string& launcher : {prefix + "/bin/korvex-desktop", prefix + "/korvex-desktop"}) {
            if (::access(launcher.c_str(), X_OK) == 0) return launcher;
        }
    }
    return path;
}

std::string Autostart::EntryPath(const std::string& dir) {
    return dir + "/KorvexDesktop.desktop";
}

std::string Autostart::ExecValue(std::string_view path) {
    // First the argument quoting of the Exec key, then the escapes of a string value, which a reader
    // undoes first; "%" is doubled so that it is not taken for a field code.
    std::string quoted = "\"";
    for (char c : path) {
        if (needsArgumentEscape(c)) quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::expected<void, std::string> Autostart::Enable(const std::string& exePath, const std::string& dir) {
    if (exePath.empty()) return std::unexpected(std::string("executable path unknown"));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    return replaceFile(EntryPath(dir), entryText(exePath));
}

std::expected<void, std::string> Autostart::Disable(const std::string& dir) {
    const std::string path = EntryPath(dir);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errnoText("remove", path, errno));
    return {};
}

}  // namespace platform
