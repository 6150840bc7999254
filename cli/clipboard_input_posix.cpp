#include "cli/clipboard_input.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "cli/stdin_image.h"

extern char** environ;

namespace cli {
namespace {

// The helper's exit status when the clipboard holds neither an image nor files, and when the Wayland
// compositor lets no program but the focused window read it.
constexpr int kEmpty = 3;
constexpr int kNoAccess = 4;

std::string helperProgram() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    const std::string path(self, static_cast<size_t>(n));
    const std::string dir = path.substr(0, path.rfind('/'));
    for (const char* relative :
         {"/../libexec/korvex-desktop/korvex-clipboard", "/libexec/korvex-desktop/korvex-clipboard"}) {
        const std::string candidate = dir + relative;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

utils::Result<std::vector<std::string>> ReadClipboardInput() {
    const std::string helper = helperProgram();
    if (helper.empty()) return utils::Fail("clipboard: the helper program korvex-clipboard is missing");
    utils::Result<std::string> folder = NewCacheFolder();
    if (!folder) return utils::Fail(folder.error());
    const std::string& dir = *folder;

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return utils::Fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(dir.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::rmdir(dir.c_str());
        return utils::Fail("clipboard: " + std::string(std::strerror(spawned)));
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof(buf))) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::rmdir(dir.c_str());  // left empty unless the helper saved an image there
    if (WIFEXITED(status) && WEXITSTATUS(status) == kEmpty)
        return utils::Fail("clipboard: holds no image and no files");
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoAccess)
        return utils::Fail(
            "clipboard: this Wayland desktop lets only the focused window read the clipboard (no "
            "data-control); "
            "paste it in the window's upload view, or save the image and run korvex upload FILE");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return utils::Fail("clipboard: cannot be read");
    return lines(text);
}

}  // namespace cli
