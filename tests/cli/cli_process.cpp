#include "tests/cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>

#include "tests/bridge/harness_process.h"

namespace clitest {
namespace {

// KORVEX_CLI_COMMAND: the command that runs instead of this build's test command, e.g.
// "scripts/wine-run build/windows/korvex-cli-test.exe".
std::vector<std::string> cliCommand() {
    return harnesstest::CommandFrom("KORVEX_CLI_COMMAND", KORVEX_CLI_EXE);
}

}  // namespace

bool UnderWine() {
    return harnesstest::RunsUnderWine(cliCommand());
}

std::string PathFor(const std::string& path) {
    return UnderWine() ? harnesstest::WindowsPath(path) : path;
}

std::string LocalPath(const std::string& printed) {
    return UnderWine() ? harnesstest::UnixPath(printed) : printed;
}

struct CliProcess::Stream {
    int fd = -1;
    mutable std::mutex mu;
    std::condition_variable grew;
    std::string text;    // guarded by mu
    bool ended = false;  // guarded by mu
    std::thread reader;

    explicit Stream(int f) : fd(f) {
        reader = std::thread([this] {
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                std::lock_guard lock(mu);
                text.append(buf, static_cast<size_t>(n));
                grew.notify_all();
            }
            std::lock_guard lock(mu);
            ended = true;
            grew.notify_all();
        });
    }
    ~Stream() {
        finish();
        ::close(fd);
    }
    // Waits for the end of the output (the child has exited).
    void finish() {
        if (reader.joinable()) reader.join();
    }
    std::string get() const {
        std::lock_guard lock(mu);
        return text;
    }
};

CliProcess::CliProcess(const std::vector<std::string>& args, std::string input, bool keepInputOpen,
                       const std::string& program) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // The command as KORVEX_CLI_COMMAND runs it; another program of the build as it is.
    std::vector<std::string> all =
        program == KORVEX_CLI_EXE ? cliCommand() : std::vector<std::string>{program};
    const bool wine = harnesstest::RunsUnderWine(all);
    all.insert(all.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        if (wine) harnesstest::GiveWindowsFolders();
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // whichever of the two runs first
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    out_ = new Stream(out[0]);
    err_ = new Stream(err[0]);
    in_ = in[1];
    Write(input);
    if (!keepInputOpen) CloseInput();
}

void CliProcess::Write(const std::string& text) {
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void CliProcess::CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

CliProcess::~CliProcess() {
    if (!status_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        (void)wait(std::chrono::seconds(10));
    }
    CloseInput();
    delete out_;
    delete err_;
}

std::optional<int> CliProcess::wait(std::chrono::milliseconds limit) {
    if (status_ || pid_ <= 0) return status_;
    // A pidfd becomes readable when the process exits, which allows a wait with a limit. After a
    // timeout no status is stored and wait() can be called again.
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (exited < 0) return std::nullopt;
    pollfd p{exited, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(limit.count()));
    ::close(exited);
    int raw = 0;
    if (ready <= 0 || waitpid(pid_, &raw, 0) != pid_) return std::nullopt;
    // Death by a signal is reported as a shell does it: SIGKILL, 9, gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    out_->finish();
    err_->finish();
    return status_;
}

void CliProcess::kill(int sig) {
    if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

std::string CliProcess::out() const {
    return out_ ? out_->get() : "";
}

std::string CliProcess::waitErr(const std::function<bool(const std::string&)>& match,
                                std::chrono::milliseconds limit) {
    std::unique_lock lock(err_->mu);
    // match runs with the lock held; the text is returned even when nothing matched.
    err_->grew.wait_for(lock, limit, [&] { return err_->ended || match(err_->text); });
    return err_->text;
}

std::string CliProcess::err() const {
    return err_ ? err_->get() : "";
}

Ran Run(const std::vector<std::string>& args, const std::string& input) {
    return RunProgram(KORVEX_CLI_EXE, args, input);
}

Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    Ran r;
    {
        CliProcess p(args, input, false, program);
        r.status = p.wait().value_or(-1);
        r.out = p.out();
        r.err = p.err();
    }
    return r;
}

Ran RunInTerminal(const std::vector<std::string>& args, unsigned short columns) {
    Ran r;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        std::vector<std::string> all = cliCommand();
        if (harnesstest::RunsUnderWine(all)) harnesstest::GiveWindowsFolders();
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    char buf[4096];
    // The terminal answers EIO once the child and every copy of its side have closed it.
    for (ssize_t n; (n = ::read(terminal, buf, sizeof(buf))) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    ::close(terminal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

namespace {

// A word for the shell, whatever it holds.
std::string shellWord(const std::string& word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string RunOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> words = cliCommand();
    const bool wine = harnesstest::RunsUnderWine(words);
    words.insert(words.end(), args.begin(), args.end());
    std::string command;
    if (wine) {
        // The folders GiveWindowsFolders hands a child, for a command started by the shell.
        const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        const char* config = std::getenv("XDG_CONFIG_HOME");
        command = "APPDATA=" + shellWord(config != nullptr ? config : "") +
                  " LOCALAPPDATA=" + shellWord(home + "/AppData/Local") + " USERPROFILE=" + shellWord(home) +
                  " ";
    }
    for (const std::string& w : words)
        command += shellWord(w) + " ";
    // A terminal of a known width (script(1)'s takes its size from its own input, none here).
    command = "stty cols 80 rows 24; " + command;
    FILE* terminal = ::popen(("script -qec " + shellWord(command) + " /dev/null </dev/null").c_str(), "r");
    if (terminal == nullptr) return {};
    std::string shown;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), terminal)) > 0;)
        shown.append(buf, n);
    ::pclose(terminal);
    // Control sequences (a console under Wine also moves the cursor over blanks) and carriage returns.
    static const std::regex control("\x1b\\[[0-9;?]*[A-Za-z]|\x1b|\r");
    return std::regex_replace(shown, control, "");
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        // An empty line is kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace clitest
