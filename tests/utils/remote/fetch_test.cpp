#include "app/utils/remote/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/utils/files/file_io.h"
#include "tests/support/proxies.h"
#include "tests/utils/remote/image_server.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using remotetest::ImageServer;
using remotetest::onlyServer;

class RemoteFetch : public ::testing::Test {
  protected:
    RemoteFetch() { remotetest::clearProxyVariables(env); }

    RemoteFetchOutcome fetch(const std::string& path, int64_t limit = kDefaultRemoteSizeLimit) {
        return fetchRemoteImageWith(onlyServer(server.port()), cancel, server.url(path), limit);
    }
    // What the downloads left in the temporary folder.
    std::vector<fs::path> tempFiles() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home.dataDir() / "cache" / "remote_url", ec))
            out.push_back(e.path());
        return out;
    }

    testsupport::TempEnv home;  // the temporary folder lies in its data directory
    testsupport::ScopedEnv env;
    ImageServer server;
    Cancellation cancel;
};

void expectFailure(const RemoteFetchOutcome& got, std::string_view code, std::string_view message,
                   const std::string& what) {
    ASSERT_FALSE(got.has_value()) << what;
    EXPECT_EQ(got.error().code, code) << what;
    EXPECT_EQ(got.error().message, message) << what;
}

TEST_F(RemoteFetch, DownloadsAnImageWithItsTypeNameAndOriginReferer) {
    ASSERT_TRUE(server.ok());
    const RemoteFetchOutcome got = fetch("/img.png");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(ReadWholeFile(got->Path).value_or(""), remotetest::pngBytes());
    EXPECT_EQ(got->Size, std::ssize(remotetest::pngBytes()));
    EXPECT_EQ(tempFiles(), std::vector<fs::path>{FsPath(got->Path)});
    EXPECT_TRUE(FsPath(got->Path).filename().string().ends_with("_img.png")) << got->Path;
    EXPECT_EQ(got->ContentType, "image/png");
    EXPECT_EQ(got->FinalURL, server.url("/img.png"));
    EXPECT_EQ(got->Filename, "img.png");
    EXPECT_EQ(server.referers(), std::vector<std::string>{server.url("/")});
}

TEST_F(RemoteFetch, NamesFilesFromTheContentTypeWhenTheAddressHasNoImageName) {
    const RemoteFetchOutcome php = fetch("/photo.php");
    ASSERT_TRUE(php.has_value());
    EXPECT_EQ(php->Filename, "photo.php.png");
    const RemoteFetchOutcome root = fetch("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->Filename, "127.0.0.1:" + std::to_string(server.port()) + ".jpg");
}

TEST_F(RemoteFetch, FollowsTwoRedirectsAndRefusesTheThird) {
    const RemoteFetchOutcome two = fetch("/redirect/2");
    ASSERT_TRUE(two.has_value()) << two.error().message;
    EXPECT_EQ(two->FinalURL, server.url("/img.png"));

    const RemoteFetchOutcome three = fetch("/redirect/3");
    ASSERT_FALSE(three.has_value());
    EXPECT_EQ(three.error().code, "network");
    EXPECT_EQ(three.error().message, "下载失败: Get \"" + server.url("/img.png") + "\": 重定向过多");
    const std::vector<std::string> seen = server.seen();
    EXPECT_EQ(std::ranges::count(seen, "/img.png"), 1) << "the fourth request is never made";
}

TEST_F(RemoteFetch, StatusCodesBecomeForbiddenOrNetworkFailures) {
    struct Case {
        int status;
        const char* code;
        const char* message;
    };
    for (const Case& c : {Case{401, "forbidden", "源站拒绝访问 (401)"},
                          Case{403, "forbidden", "源站拒绝访问 (403)"}, Case{404, "network", "HTTP 404"},
                          Case{500, "network", "HTTP 500"}, Case{304, "network", "HTTP 304"}}) {
        expectFailure(fetch("/status/" + std::to_string(c.status)), c.code, c.message,
                      std::to_string(c.status));
    }
}

TEST_F(RemoteFetch, AcceptsABodyOfExactlyTheLimitAndNotOneByteMore) {
    const RemoteFetchOutcome exact = fetch("/size/1000", 1000);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->Size, 1000);
    EXPECT_EQ(fs::file_size(FsPath(exact->Path)), 1000u);
    RemoveFile(exact->Path);
    expectFailure(fetch("/size/1001", 1000), "too_large", "超出大小限制", "limit + 1");
    expectFailure(fetch("/size/20000000", 1000), "too_large", "超出大小限制", "far above the limit");
    EXPECT_TRUE(tempFiles().empty()) << "a refused body leaves no file";
}

// Bodies stream to the temporary file, and the limit holds as the bytes arrive: for a body without
// end, for one that decodes without end (a compression bomb: a few hundred bytes on the wire per
// megabyte), and for one whose bytes on the wire decode to nothing at all. Each ends at the limit,
// long before the download's time budget, and leaves no file behind.
TEST_F(RemoteFetch, StopsEndlessAndCompressedBodiesAtTheLimit) {
    constexpr int64_t kLimit = 4 * 1024 * 1024;
    for (const char* path : {"/endless", "/gzip/bomb", "/gzip/hollow"})
        expectFailure(fetch(path, kLimit), "too_large", "超出大小限制", path);
    EXPECT_TRUE(tempFiles().empty());

    // A compressed image is stored decoded.
    const RemoteFetchOutcome image = fetch("/gzip/image", kLimit);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(ReadWholeFile(image->Path).value_or(""), remotetest::pngBytes());
}

TEST_F(RemoteFetch, TellsChallengePagesAndOtherNonImagesApart) {
    expectFailure(fetch("/waf/5000"), "waf",
                  "源站防护拦截（返回的是挑战页，不是图片）。又拍等站点请用浏览器另存后本地上传，或改用本软件"
                  "「相册搬家」",
                  "small challenge page");
    expectFailure(fetch("/waf/25000"), "not_image", "不是支持的图片", "large page");
    expectFailure(fetch("/text.txt"), "not_image", "不是支持的图片", "plain text");
    EXPECT_TRUE(tempFiles().empty()) << "what is not an image is never written";
}

TEST_F(RemoteFetch, RefusesRedirectTargetsBeforeAskingThem) {
    ImageServer other;  // on loopback too, but not the one the policy admits
    struct Case {
        std::string target;
        const char* code;
        std::string message;
    };
    for (const Case& c : {
             Case{"http://10.1.2.3/a.png", "invalid_url", "不允许访问该地址"},
             Case{"http://169.254.169.254/latest/meta-data/", "invalid_url", "不允许访问该地址"},
             Case{other.url("/img.png"), "invalid_url", "不允许访问该地址"},
             Case{"ftp://127.0.0.1/a.png", "network",
                  "下载失败: Get \"ftp://127.0.0.1/a.png\": unsupported protocol scheme \"ftp\""},
         }) {
        expectFailure(fetch("/to?url=" + c.target), c.code, c.message, c.target);
    }
    EXPECT_TRUE(other.seen().empty());
}

// The host check passes a name; the address it resolves to is judged again at connect time, so a
// name that points at this machine (or changes its answer) is still refused, with no packet sent.
TEST_F(RemoteFetch, JudgesTheAddressActuallyConnectedTo) {
    const AddressPolicy namesPass{
        .refusesHost = [](std::string_view) { return false; },
        .refusesAddress = [](const sockaddr* a) { return isBlockedRemoteAddress(a); },
    };
    const std::string port = std::to_string(server.port());
    for (const std::string& url :
         {"http://localhost:" + port + "/img.png", "http://127.0.0.1:" + port + "/img.png",
          "http://[::ffff:127.0.0.1]:" + port + "/img.png"}) {
        expectFailure(fetchRemoteImageWith(namesPass, cancel, url, 1000), "invalid_url", "不允许访问该地址",
                      url);
    }
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(RemoteFetch, CancelEndsADownloadWaitingForData) {
    auto pending = std::async(std::launch::async, [&] { return fetch("/slow"); });
    server.awaitSlowRequests(1);
    cancel.Cancel();
    expectFailure(pending.get(), "cancelled", "已取消", "in flight");
    expectFailure(fetch("/img.png"), "cancelled", "已取消", "already cancelled");
    EXPECT_EQ(std::ranges::count(server.seen(), "/img.png"), 0);
}

// A proxy from the environment carries the request; its own (loopback) address is not judged,
// since the target is never connected to from here.
TEST_F(RemoteFetch, ConnectsThroughTheEnvironmentProxy) {
    testsupport::HttpProxy proxy;
    env.set("HTTP_PROXY", proxy.url());
    // Only the proxy could reach this name; it cannot resolve it either, and answers 502.
    const std::string target = "http://img.invalid:" + std::to_string(server.port()) + "/img.png";
    const AddressPolicy policy = onlyServer(server.port(), {"img.invalid", "127.0.0.1"});
    const RemoteFetchOutcome viaProxy = fetchRemoteImageWith(policy, cancel, target, 1000);
    ASSERT_FALSE(viaProxy.has_value());
    EXPECT_EQ(viaProxy.error().code, "network") << viaProxy.error().message;
    EXPECT_EQ(proxy.seen(), std::vector<std::string>{"GET " + target});

    // The machine itself is never reached through a proxy; names listed in NO_PROXY neither.
    EXPECT_TRUE(fetchRemoteImageWith(policy, cancel, server.url("/img.png"), 1000).has_value());
    env.set("NO_PROXY", "example.test, .img.invalid");
    const RemoteFetchOutcome direct = fetchRemoteImageWith(policy, cancel, target, 1000);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().code, "network");
    EXPECT_EQ(proxy.seen().size(), 1u);
}

TEST(FetchRemoteImage, RefusesLocalPrivateAndSpecialAddresses) {
    testsupport::ScopedEnv env;
    remotetest::clearProxyVariables(env);
    const Cancellation cancel;
    for (const char* url : {
             "http://localhost/a.png",
             "http://LOCALHOST:8080/a.png",
             "http://a.localhost/a.png",
             "http://127.0.0.1/a.png",
             "http://127.1.2.3/a.png",
             "http://[::1]/a.png",
             "http://[::ffff:127.0.0.1]/a.png",
             "http://10.1.2.3/a.png",
             "http://172.16.0.1/a.png",
             "http://192.168.1.1/a.png",
             "http://[fc00::1]/a.png",
             "http://169.254.169.254/a.png",
             "http://[fe80::1]/a.png",
             "http://224.0.0.1/a.png",
             "http://0.0.0.0/a.png",
             "http://[::]/a.png",
             "https://127.1/a.png",
             "http://2130706433/a.png",
             "http:///a.png",
         }) {
        expectFailure(FetchRemoteImage(cancel, url, 0), "invalid_url", "不允许访问该地址", url);
    }
    for (const char* url : {"ftp://example.test/a.png", "no scheme at all", "  ", "javascript:alert(1)",
                            "http://exa mple.test/a.png"}) {
        expectFailure(FetchRemoteImage(cancel, url, 0), "invalid_url", "无效链接", url);
    }
}

TEST(IsBlockedRemoteHost, RefusesTheListedRangesAndAllowsPublicLiterals) {
    struct Case {
        const char* host;
        bool blocked;
    };
    for (const Case& c : {
             Case{"", true},
             Case{"  ", true},
             Case{"Localhost", true},
             Case{"x.y.localhost:80", true},
             Case{"localhost.example.test", true},  // does not resolve
             Case{"no-such-host.invalid", true},
             Case{"127.255.255.254", true},
             Case{"10.0.0.0", true},
             Case{"172.15.255.255", false},
             Case{"172.16.0.0", true},
             Case{"172.31.255.255", true},
             Case{"172.32.0.0", false},
             Case{"192.168.255.1:8443", true},
             Case{"169.254.0.1", true},
             Case{"224.0.0.251", true},
             Case{"239.255.255.250", true},
             Case{"0.0.0.0", true},
             Case{"8.8.8.8", false},
             Case{"198.51.100.7", false},
             Case{"100.64.0.1", false},
             Case{"[::1]:443", true},
             Case{"[::]", true},
             Case{"[fd12::1]", true},
             Case{"fe80::1", true},
             Case{"[febf::1]", true},
             Case{"[fec0::1]", false},
             Case{"[ff02::1]", true},
             Case{"[::ffff:10.0.0.1]", true},
             Case{"[::ffff:8.8.8.8]", false},
             Case{"[2001:db8::1]", false},
         }) {
        EXPECT_EQ(isBlockedRemoteHost(c.host), c.blocked) << c.host;
    }
}

}  // namespace
}  // namespace utils
