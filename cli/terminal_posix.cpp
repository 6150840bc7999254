#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/terminal.h"

extern char** environ;

namespace cli {
namespace {

// Echo off on a terminal for the life of the object.
class HiddenInput {
  public:
    HiddenInput() {
        if (::isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~HiddenInput() {
        if (!active_) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        std::fputc('\n', stderr);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

// Bytes and UTF-8 already: nothing to ready.
StandardStreams::StandardStreams() = default;
StandardStreams::~StandardStreams() = default;

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

int TerminalColumns(FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && std::atoi(columns) > 0)
        return std::atoi(columns);
    return 80;
}

bool SystemLanguageIsChinese() {
    return false;
}

std::optional<std::string> ReadLine(bool secret) {
    std::optional<HiddenInput> hidden;
    if (secret) hidden.emplace();
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

utils::Result<std::string> ReadStandardInput(size_t maxBytes) {
    std::string bytes;
    char buf[64 * 1024];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return utils::Fail(std::string("read standard input: ") + std::strerror(errno));
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > maxBytes) return bytes;
    }
}

ViewerOutcome OpenInViewer(const std::string& path) {
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return ViewerOutcome::NoViewer;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ViewerOutcome::Opened : ViewerOutcome::NotOpened;
}

}  // namespace cli
