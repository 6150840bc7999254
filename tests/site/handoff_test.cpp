/*
 * Checks which address is opened in the browser for a client that is signed out, signed in, or
 * without a site address. Each test calls BrowserOpenURL against the simulator and looks at both
 * ends: the returned URL or error, and the handoff requests the simulator logged. Signed out, the
 * base URL and a page path are joined locally; signed in, the site is asked by POST and its answer
 * is checked before it becomes the URL. Canned replies must be queued before the call they are
 * meant for, since each is used up by one request.
 */
#include "app/site/handoff.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/site/site_fixture.h"

namespace site {
namespace {

using Fault = devsite::Server::Fault;

constexpr const char* kHandoffPath = "/api?mod=user&act=desktop-handoff";

class Handoff : public sitetest::SimulatorTest {
  protected:
    void answerHandoffOnce(const std::string& body, int status = 200) {
        answerOnce(kHandoffPath, body, status);
    }

    // Compares the query as a whole, so a handoff request carrying a further parameter would not
    // be counted.
    std::vector<devsite::Server::Seen> handoffRequests() {
        return seen("POST", "/api", "mod=user&act=desktop-handoff");
    }
};

TEST_F(Handoff, SignedOutOpensThePlainPageWithoutAskingTheSite) {
    struct Case {
        const char* path;
        std::string want;
    };
    // A path on the site is kept with its query. An empty one, a "//host" form that browsers read
    // as another host, an absolute URL and a path with a space all fall back to /dashboard.
    for (const Case& c : {Case{"", "/dashboard"}, Case{"/dashboard?item=invite", "/dashboard?item=invite"},
                          Case{"//evil.example/x", "/dashboard"}, Case{"https://evil.example/", "/dashboard"},
                          Case{"/a b", "/dashboard"}}) {
        utils::Result<std::string> url = BrowserOpenURL(*client, c.path);
        ASSERT_TRUE(url.has_value()) << c.path << ": " << url.error().message();
        EXPECT_EQ(*url, srv.baseURL() + c.want) << c.path;
    }
    EXPECT_TRUE(handoffRequests().empty());
}

TEST_F(Handoff, SignedInOpensTheHandoffAddressThatSignsTheBrowserIn) {
    signInDemo();
    // The path starts with a slash, but its query holds a full address; the "next" value checked
    // below shows it is replaced by /dashboard.
    utils::Result<std::string> url = BrowserOpenURL(*client, "/x?u=https://evil.example");
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_TRUE(url->starts_with(srv.baseURL() + "/desktop/handoff?token=")) << *url;

    const auto sent = handoffRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].contentType, "application/json");
    EXPECT_EQ(utils::json::parse(sent[0].body), (utils::json{{"next", "/dashboard"}}));

    // The page path travels as JSON with the characters that matter to HTML escaped.
    ASSERT_TRUE(DesktopHandoffPath(*client, "/files?a=1&b=<2>").has_value());
    const std::string body = handoffRequests().back().body;
    EXPECT_EQ(body, R"({"next":"/files?a=1\u0026b=\u003c2\u003e"})");
}

TEST_F(Handoff, HandoffAnswersAreCheckedBeforeAnythingOpens) {
    signInDemo();
    struct Case {
        std::string reply;
        int status;
        std::string want;  // the URL, or the error text
        bool ok;
    };
    const std::string base = srv.baseURL();
    // Accepted are a path joined to the base, a URL on the site itself, and an https host below
    // the domain the fixture sets. The "@" reply has no leading slash: put straight behind the
    // base it would make evil.example the host, so the check has to see the joined address.
    for (const Case& c : {
             Case{R"({"success":true,"data":{"path":"/desktop/handoff?token=abc"}})", 200,
                  base + "/desktop/handoff?token=abc", true},
             Case{R"({"success":true,"data":{"path":)" + utils::json(base + "/welcome").dump() + "}}", 200,
                  base + "/welcome", true},
             Case{R"({"success":true,"data":{"path":"https://img.korvex.test/p"}})", 200,
                  "https://img.korvex.test/p", true},
             Case{R"({"success":true,"data":{"path":"https://evil.example/steal"}})", 200,
                  "url host not allowed", false},
             Case{R"({"success":true,"data":{"path":"http://evil.example/steal"}})", 200,
                  "http url host not allowed", false},
             Case{R"({"success":true,"data":{"path":"@evil.example/x"}})", 200, "http url host not allowed",
                  false},
             Case{R"({"success":true,"data":{"path":"  "}})", 200,
                  "浏览器会话同步失败: desktop handoff failed", false},
             Case{R"({"success":true})", 200, "浏览器会话同步失败: desktop handoff failed", false},
             Case{R"({"success":false,"message":"会话已过期","error_code":4001})", 200,
                  "浏览器会话同步失败: 会话已过期", false},
         }) {
        answerHandoffOnce(c.reply, c.status);
        utils::Result<std::string> url = BrowserOpenURL(*client, "/dashboard");
        if (c.ok) {
            ASSERT_TRUE(url.has_value()) << c.reply << ": " << url.error().message();
            EXPECT_EQ(*url, c.want);
        } else {
            ASSERT_FALSE(url.has_value()) << c.reply << " gave " << *url;
            EXPECT_EQ(url.error().message(), c.want) << c.reply;
        }
    }
}

TEST_F(Handoff, FailedHandoffKeepsTheCauseAndOpensNothing) {
    signInDemo();
    answerHandoffOnce(R"({"success":false,"message":"会话已过期","error_code":4001})");
    utils::Result<std::string> url = BrowserOpenURL(*client, "/traffic");
    ASSERT_FALSE(url.has_value());
    // The outer message gains a prefix, but the site's own error stays reachable through cause(),
    // and its code through apiCode().
    ASSERT_NE(url.error().cause(), nullptr);
    EXPECT_EQ(url.error().cause()->message(), "会话已过期");
    EXPECT_EQ(url.error().apiCode(), 4001);
    EXPECT_EQ(handoffRequests().size(), 1u);  // not retried, and no plain page instead

    // The transport may retry a dropped kept-alive connection once, so the drop is served twice.
    srv.injectFault({.path = kHandoffPath, .count = 2, .kind = Fault::Kind::Drop, .body = ""});
    url = BrowserOpenURL(*client, "/traffic");
    ASSERT_FALSE(url.has_value());
    // Only the prefix is compared, since the rest is the transport's wording.
    EXPECT_TRUE(url.error().message().starts_with("浏览器会话同步失败: ")) << url.error().message();
}

TEST_F(Handoff, NoSiteAddressOpensNothing) {
    // Spaces count as no address. The client is signed out here, so this is the branch that joins
    // the base URL locally.
    client->SetBaseURL("  ");
    utils::Result<std::string> url = BrowserOpenURL(*client, "/dashboard");
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().message(), "site url empty");
}

}  // namespace
}  // namespace site
