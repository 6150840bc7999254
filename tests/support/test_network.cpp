#include "tests/support/test_network.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Runs `ip` with the arguments (no shell); its exit status, or -1 when it could not be started.
int runIp(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ip", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void removeStale() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/run/netns", ec)) {
        const std::string n = e.path().filename().string();
        if (!n.starts_with("kvxrf") || fs::exists("/proc/" + n.substr(5))) continue;
        runIp({"link", "del", n});
        runIp({"netns", "del", n});
    }
}

}  // namespace

TestNetwork::TestNetwork()
    : name_("kvxrf" + std::to_string(::getpid())), peer_("kvxrn" + std::to_string(::getpid())) {
    lockFd_ = ::open("/tmp/korvex-remote-netns.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
    removeStale();
    up_ = runIp({"netns", "add", name_}) == 0 &&
          runIp({"link", "add", name_, "type", "veth", "peer", "name", peer_}) == 0 &&
          runIp({"link", "set", peer_, "netns", name_}) == 0 &&
          runIp({"addr", "add", hostAddr_ + "/24", "dev", name_}) == 0 &&
          runIp({"link", "set", name_, "up"}) == 0 &&
          runIp({"-n", name_, "addr", "add", nsAddr_ + "/24", "dev", peer_}) == 0 &&
          runIp({"-n", name_, "link", "set", peer_, "up"}) == 0 &&
          runIp({"-n", name_, "link", "set", "lo", "up"}) == 0;
}

TestNetwork::~TestNetwork() {
    runIp({"link", "del", name_});
    runIp({"netns", "del", name_});
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool TestNetwork::enter() const {
    const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

}  // namespace testsupport
