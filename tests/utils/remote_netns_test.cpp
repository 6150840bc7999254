// The production address rules end to end: the image server lives in a network namespace of its
// own at a documentation address (198.51.100.0/24), which the rules allow, so that nothing but the
// rules themselves decides what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/remote_fetch.h"
#include "tests/support/temp_env.h"
#include "tests/utils/remote_image_server.h"

extern char** environ;

namespace utils {
namespace {

namespace fs = std::filesystem;
using remotetest::ImageServer;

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

// A namespace joined to this one by a veth pair, 198.51.100.1 here and 198.51.100.2 inside.
// Test processes that run in parallel take turns (a lock file), since the addresses are the same;
// the namespace is removed when the object goes, whatever the test did, and leftovers of a crashed
// earlier run are removed first.
class TestNetwork {
  public:
    TestNetwork() : name_("kvxrf" + std::to_string(::getpid())), peer_("kvxrn" + std::to_string(::getpid())) {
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
    ~TestNetwork() {
        runIp({"link", "del", name_});
        runIp({"netns", "del", name_});
        if (lockFd_ >= 0) ::close(lockFd_);
    }
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    bool up() const { return up_; }
    const std::string& nsAddress() const { return nsAddr_; }

    // Moves the calling thread into the namespace.
    bool enter() const {
        const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

  private:
    static void removeStale() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/run/netns", ec)) {
            const std::string n = e.path().filename().string();
            if (!n.starts_with("kvxrf") || fs::exists("/proc/" + n.substr(5))) continue;
            runIp({"link", "del", n});
            runIp({"netns", "del", n});
        }
    }

    std::string name_, peer_;
    std::string hostAddr_ = "198.51.100.1", nsAddr_ = "198.51.100.2";
    int lockFd_ = -1;
    bool up_ = false;
};

class RemoteFetchNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        remotetest::clearProxyVariables(vars);
        if (::geteuid() != 0) {
            GTEST_SKIP()
                << "skipped: needs root, to create a network namespace and a veth pair with `ip netns`";
        }
        net.emplace();
        if (!net->up()) {
            GTEST_SKIP()
                << "skipped: `ip netns` / veth pairs are not available here (iproute2 missing, or no "
                   "CAP_NET_ADMIN in this container)";
        }
        remote.emplace(net->nsAddress(), [this] { return net->enter(); });
        ASSERT_TRUE(remote->ok()) << "image server in the namespace did not start";
    }

    remotetest::ScopedEnv vars;
    std::optional<TestNetwork> net;  // declared before the servers: removed after they stop
    std::optional<ImageServer> remote;
    ImageServer local;  // on this machine's loopback: what a redirect must never reach
    Cancellation cancel;
};

TEST_F(RemoteFetchNetns, DownloadsFromAnAddressTheRulesAllow) {
    const RemoteFetchOutcome got = FetchRemoteImage(cancel, remote->url("/redirect/2"), 0);
    ASSERT_TRUE(got.has_value()) << got.error().code << ": " << got.error().message;
    EXPECT_EQ(got->Body, remotetest::pngBytes());
    EXPECT_EQ(got->FinalURL, remote->url("/img.png"));
}

TEST_F(RemoteFetchNetns, RefusesAPublicAddressThatRedirectsToAPrivateOne) {
    const std::string port = std::to_string(local.port());
    for (const std::string& target : std::vector<std::string>{
             "http://127.0.0.1:" + port + "/img.png", "http://localhost:" + port + "/img.png",
             "http://[::ffff:127.0.0.1]:" + port + "/img.png", "http://169.254.169.254/latest/meta-data/",
             "http://10.1.2.3/a.png"}) {
        const RemoteFetchOutcome got = FetchRemoteImage(cancel, remote->url("/to?url=" + target), 0);
        ASSERT_FALSE(got.has_value()) << target;
        EXPECT_EQ(got.error().code, "invalid_url") << target;
        EXPECT_EQ(got.error().message, "不允许访问该地址") << target;
    }
    EXPECT_TRUE(local.seen().empty());
    EXPECT_EQ(remote->seen().size(), 5u);
}

// Names are looked up through the system resolver. A thread that leaves this process's mount
// namespace gets a hosts file of its own without touching the machine's; the resolver threads it
// starts inherit that namespace. (A forked child would be unsafe here: the image servers' threads
// may hold locks at the moment of the fork.)
TEST_F(RemoteFetchNetns, RefusesANameThatResolvesToThisMachine) {
    testsupport::TempDir dir;
    const fs::path hosts = dir.path() / "hosts";
    std::ofstream(hosts) << "127.0.0.1 loopback.example.test\n"
                         << net->nsAddress() << " public.example.test\n"
                         << net->nsAddress() << " mixed.example.test\n"
                         << "10.9.8.7 mixed.example.test\n";
    const std::string port = std::to_string(remote->port());
    bool isolated = false;
    std::optional<RemoteFetchOutcome> loopback, mixed, pub;
    std::thread([&] {
        isolated = ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
        if (!isolated) return;
        const auto fetch = [&](const std::string& host) {
            return FetchRemoteImage(cancel, "http://" + host + ":" + port + "/img.png", 0);
        };
        loopback = fetch("loopback.example.test");
        mixed = fetch("mixed.example.test");
        pub = fetch("public.example.test");
    }).join();
    if (!isolated) GTEST_SKIP() << "skipped: mount namespaces are not available here";

    for (const auto* refused : {&*loopback, &*mixed}) {
        ASSERT_FALSE(refused->has_value()) << "a name with a private address was fetched";
        EXPECT_EQ(refused->error().code, "invalid_url");
        EXPECT_EQ(refused->error().message, "不允许访问该地址");
    }
    ASSERT_TRUE(pub->has_value()) << pub->error().code << ": " << pub->error().message;
    EXPECT_EQ(remote->seen(), std::vector<std::string>{"/img.png"});
}

}  // namespace
}  // namespace utils
