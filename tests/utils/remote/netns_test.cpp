// The production address rules end to end: the image server lives in a network namespace of its
// own at a documentation address (198.51.100.0/24), which the rules allow, so that nothing but the
// rules themselves decides what is refused.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/files/file_io.h"
#include "app/utils/remote/fetch.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_network.h"
#include "tests/utils/remote/image_server.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using remotetest::ImageServer;
using testsupport::TestNetwork;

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

    testsupport::TempEnv home;  // the downloads' temporary folder lies in its data directory
    testsupport::ScopedEnv vars;
    std::optional<TestNetwork> net;  // declared before the servers: removed after they stop
    std::optional<ImageServer> remote;
    ImageServer local;  // on this machine's loopback: what a redirect must never reach
    Cancellation cancel;
};

TEST_F(RemoteFetchNetns, DownloadsFromAnAddressTheRulesAllow) {
    const RemoteFetchOutcome got = FetchRemoteImage(cancel, remote->url("/redirect/2"), 0);
    ASSERT_TRUE(got.has_value()) << got.error().code << ": " << got.error().message;
    EXPECT_EQ(ReadWholeFile(got->Path).value_or(""), remotetest::pngBytes());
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
