#include "tests/bridge/harness_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace harnesstest {

std::vector<std::string> CommandFrom(const char* variable, const std::string& ownBuild) {
    const char* command = std::getenv(variable);
    if (command == nullptr || *command == '\0') return {ownBuild};
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool RunsUnderWine(const std::vector<std::string>& command) {
    return !command.empty() && command.front().find("wine") != std::string::npos;
}

void GiveWindowsFolders() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr) setenv("APPDATA", config, 1);
    if (home != nullptr) {
        setenv("LOCALAPPDATA", (std::string(home) + "/AppData/Local").c_str(), 1);
        setenv("USERPROFILE", home, 1);
    }
}

std::string WindowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    std::ranges::replace(windows, '/', '\\');
    return windows;
}

std::string UnixPath(const std::string& windowsPath) {
    std::string path = windowsPath.starts_with("Z:") ? windowsPath.substr(2) : windowsPath;
    std::ranges::replace(path, '\\', '/');
    return path;
}

namespace {

// KORVEX_BRIDGE_COMMAND: the command that runs the harness instead of this build's korvex-bridge.
std::vector<std::string> bridgeCommand() {
    return CommandFrom("KORVEX_BRIDGE_COMMAND", KORVEX_BRIDGE_EXE);
}

}  // namespace

HarnessProcess::HarnessProcess(const std::string& siteURL, std::vector<std::string> extra, bool waitReady) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    std::vector<std::string> args = bridgeCommand();
    const bool ownBuild = args.size() == 1 && args[0] == KORVEX_BRIDGE_EXE;
    args.insert(args.end(), {"--site-url", siteURL});
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own: a harness run through a wrapper (Wine) is several processes, and a
        // signal must reach all of them.
        setpgid(0, 0);
        if (!ownBuild) GiveWindowsFolders();
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // whichever of the two runs first
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    reader_ = std::thread([this] { readLoop(); });
    if (waitReady && waitEvent("shell:ready", {}, 0, 60s).is_null())
        ADD_FAILURE() << "no shell:ready from the harness";
}

// Killing the group closes the output, which lets waitExit() reap the child and the reader finish.
// The descriptor is closed after the join, since the reader uses it until then.
HarnessProcess::~HarnessProcess() {
    if (pid_ > 0 && !status_) {
        kill(-pid_, SIGKILL);
        waitExit(10s);
    }
    closeStdin();
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) close(out_);
}

void HarnessProcess::readLoop() {
    std::string pending;
    char buf[65536];
    while (true) {
        const ssize_t n = read(out_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read may hold several lines or part of one: after {"a":1}, a newline and {"b" the
        // first is handled and the rest waits in pending.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // With exceptions off, a parse failure gives a discarded value, which is not an object
            // and so lands in bad_, as does valid JSON of another type.
            json parsed = json::parse(line, nullptr, false);
            std::lock_guard lock(mu_);
            if (parsed.is_object())
                messages_.push_back(std::move(parsed));
            else
                bad_.push_back(line);
            arrived_.notify_all();
        }
    }
    std::lock_guard lock(mu_);
    // Text without a final newline counts as bad even if it would parse. eof_ is set after it, so
    // whoever sees eof_ sees the complete lists.
    if (!pending.empty()) bad_.push_back(pending);
    eof_ = true;
    arrived_.notify_all();
}

bool HarnessProcess::UnderWine() {
    return RunsUnderWine(bridgeCommand());
}

std::string HarnessProcess::pathFor(const std::string& path) {
    return UnderWine() ? WindowsPath(path) : path;
}

void HarnessProcess::writeRaw(const std::string& text) {
    size_t done = 0;
    while (done < text.size() && in_ >= 0) {
        // A pipe may accept only part of a long text, so the loop continues from what was written.
        // Errors end it silently, and after closeStdin() nothing is written.
        const ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

int64_t HarnessProcess::send(const std::string& method, Args args) {
    // The first call of a harness has id 1, which tests rely on. Text sent through writeRaw() does
    // not advance the counter.
    const int64_t id = nextID_++;
    json list = json::array();
    for (const json& a : args)
        list.push_back(a);
    writeRaw(json{{"id", id}, {"method", method}, {"args", list}}.dump() + "\n");
    return id;
}

json HarnessProcess::call(const std::string& method, Args args, std::chrono::milliseconds timeout) {
    return waitReply(send(method, args), timeout);
}

json HarnessProcess::waitReply(const json& id, std::chrono::milliseconds timeout) {
    // Searches from the start, so a reply that came before the wait is found too. The contains()
    // check is needed because reading a missing key of a const json is undefined.
    return waitMessage([&](const json& m) { return m.contains("id") && m["id"] == id; }, 0, timeout);
}

json HarnessProcess::waitEvent(const std::string& name, std::function<bool(const json&)> pred, size_t from,
                               std::chrono::milliseconds timeout) {
    return waitMessage(
        [&](const json& m) {
            return m.value("event", "") == name && (!pred || pred(m.contains("data") ? m["data"] : json()));
        },
        from, timeout);
}

json HarnessProcess::waitMessage(std::function<bool(const json&)> match, size_t from,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    json found;
    // The condition is tested before the first wait and after each wake-up, with mu_ held, so
    // match must not call messages(), count() or another method that locks. When the output ends
    // without a match, found is still null.
    arrived_.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < messages_.size(); ++i) {
            if (match(messages_[i])) {
                found = messages_[i];
                return true;
            }
        }
        return eof_;
    });
    return found;
}

std::vector<json> HarnessProcess::messages() const {
    std::lock_guard lock(mu_);
    return messages_;
}

size_t HarnessProcess::count() const {
    std::lock_guard lock(mu_);
    return messages_.size();
}

std::vector<json> HarnessProcess::events(const std::string& name) const {
    std::vector<json> out;
    for (const json& m : messages())
        if (m.value("event", "") == name) out.push_back(m.contains("data") ? m["data"] : json());
    return out;
}

std::vector<std::string> HarnessProcess::badLines() const {
    std::lock_guard lock(mu_);
    return bad_;
}

void HarnessProcess::closeStdin() {
    if (in_ >= 0) close(in_);
    // Makes a second call harmless: the destructor closes again, and the number could by then
    // belong to another file.
    in_ = -1;
}

void HarnessProcess::signal(int sig) {
    // The negative number addresses the whole group. Once the child is reaped nothing is sent, as
    // its id may be reused.
    if (pid_ > 0 && !status_) kill(-pid_, sig);
}

std::optional<int> HarnessProcess::waitExit(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so the status is kept for later calls.
    if (status_) return status_;
    {
        // The child's stdout closes when it exits (or is killed): wait for that, then reap it.
        std::unique_lock lock(mu_);
        if (!arrived_.wait_for(lock, timeout, [this] { return eof_; })) return std::nullopt;
    }
    int raw = 0;
    if (waitpid(pid_, &raw, 0) != pid_) return std::nullopt;
    // An exit with 2 gives 2; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

}  // namespace harnesstest
