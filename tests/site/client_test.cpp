#include <array>
#include <filesystem>
#include <thread>
#include <tuple>
#include <utility>

#include "app/utils/config/profiles.h"
#include "tests/site/site_fixture.h"
#include "tests/support/proxies.h"
#include "tests/support/socket_system.h"
#include "tests/system.h"

namespace {

using sitetest::LocalServer;
using testsupport::NativeSocket;
using Fault = devsite::Server::Fault;

// A socket bound to an ephemeral port of 127.0.0.1, and that port.
std::pair<NativeSocket, int> boundOnLoopback() {
    // The caller receives the open socket and has to close it.
    const NativeSocket fd = testsupport::OpenSocket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port asked for is 0 and the system picks a free one; getsockname then
    // overwrites addr with the port actually given.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Passed to getsockname both as the room available and as the length written back.
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port is stored in network byte order and has to be converted before it goes into an
    // address text.
    return {fd, ntohs(addr.sin_port)};
}

// Adds a helper for the proxy setting to the common site fixture.
class SiteClient : public sitetest::SiteTest {
  protected:
    void useProxySetting(bool enabled, const std::string& url) {
        // Writes a document holding nothing but the proxy section. A failed assertion leaves this
        // helper, not the calling test.
        ASSERT_TRUE(utils::writeConfigDoc({{"proxy", {{"enabled", enabled}, {"url", url}}}}).has_value());
        // The file is reloaded so that a client built afterwards sees the new setting.
        utils::LoadConfig();
    }
};

// A loopback port with a listening socket that never accepts: connections complete in the kernel,
// requests are never answered.
class SilentPort {
  public:
    // Both members come from one call, so they are assigned together here; the socket stays open
    // for the object's whole life, which keeps the port taken.
    SilentPort() {
        std::tie(fd_, port_) = boundOnLoopback();
        ::listen(fd_, 8);
    }
    ~SilentPort() { testsupport::CloseSocket(fd_); }
    int port() const { return port_; }
    NativeSocket fd() const { return fd_; }

  private:
    NativeSocket fd_;
    int port_ = 0;
};

// Accepts one connection, reads the request and aborts the connection (RST) without a reply.
class ResettingPort {
  public:
    // The thread starts in the body, after silent_ has been built, so the listening socket exists
    // before accept uses it.
    ResettingPort() {
        port_ = silent_.port();
        thread_ = std::thread([this] {
            const NativeSocket conn = testsupport::AcceptSocket(silent_.fd());
            if (conn == testsupport::kNoSocket) return;
            std::string request;
            std::array<char, 4096> buf;
            // Reads up to the blank line that ends the request head, so the client has finished
            // sending a request without a body and fails while reading the reply, not while
            // writing.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const long n = testsupport::ReceiveSome(conn, buf);
                if (n <= 0) break;
                request.append(buf.data(), static_cast<size_t>(n));
            }
            // Lingering switched on with a time of zero makes the close drop the connection with a
            // reset instead of ending it normally.
            const linger abort{1, 0};
            ::setsockopt(conn, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
            testsupport::CloseSocket(conn);
        });
    }
    // Joining before the members go away keeps the listening socket valid for the thread. The
    // thread waits in accept, so a test has to connect once or this blocks.
    ~ResettingPort() { thread_.join(); }
    int port() const { return port_; }

  private:
    SilentPort silent_;
    int port_ = 0;
    std::thread thread_;
};

// A port nothing listens on.
int closedPort() {
    // Binding first lets the system choose a port that is free; closing the socket then leaves it
    // with no listener, so connections are refused.
    const auto [fd, port] = boundOnLoopback();
    testsupport::CloseSocket(fd);
    return port;
}

site::UserInfo someUser() {
    site::UserInfo user;
    user.ID = 7;
    user.Username = "someone";
    return user;
}

// Returns a page of at least the given size, which must be 14 or more because the subtraction is
// unsigned. For 5120 the 70-byte head grows by 187 paragraphs of 27 bytes to 5119, and the 14-byte
// tail makes 5133.
std::string htmlPage(size_t size) {
    std::string page = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>";
    while (page.size() < size - 14)
        page += "<p>upstream unavailable</p>";
    return page + "</body></html>";
}

TEST_F(SiteClient, DecodesTheResponseEnvelope) {
    devsite::Server& srv = startSite();
    site::Client client;
    const std::string page = htmlPage(5 * 1024);
    struct Case {
        const char* what;
        Fault::Kind kind;
        int status;
        std::string body;
        utils::Result<utils::json> want;
    };
    const std::vector<Case> cases = {
        {"failure with empty message and code 0 takes the HTTP status", Fault::Kind::Status, 403,
         R"({"success":false,"message":"","error_code":0})",
         std::unexpected(utils::Error::API(403, "request failed"))},
        {"failure keeps the site's code and message", Fault::Kind::Status, 200,
         R"({"success":false,"message":"余额不足","error_code":4031})",
         std::unexpected(utils::Error::API(4031, "余额不足"))},
        {"success without data", Fault::Kind::Status, 200, R"({"success":true,"message":"ok"})",
         utils::json()},
        {"success with null data", Fault::Kind::Status, 200, R"({"success":true,"data":null})",
         utils::json()},
        {"success with data", Fault::Kind::Status, 200, R"({"success":true,"data":{"n":1}})",
         utils::json{{"n", 1}}},
        {"members matched without regard to case", Fault::Kind::Status, 200, R"({"Success":true,"DATA":[1]})",
         utils::json::array({1})},
        {"a member of the wrong type", Fault::Kind::Status, 200, R"({"success":"true"})",
         std::unexpected(utils::Error(R"(invalid json: {"success":"true"})"))},
        {"not an object", Fault::Kind::Status, 200, "[1,2]",
         std::unexpected(utils::Error("invalid json: [1,2]"))},
        {"a 5 KB HTML page is cut to 200 bytes", Fault::Kind::HtmlPage, 502, page,
         std::unexpected(utils::Error("invalid json: " + page.substr(0, 200) + "..."))},
        {"a failure with a 5xx status", Fault::Kind::Status, 503, R"({"success":false,"message":"busy"})",
         std::unexpected(utils::Error::API(503, "busy"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        srv.injectFault({.path = "/api/probe", .status = c.status, .kind = c.kind, .body = c.body});
        const utils::Result<utils::json> got = client.GetJSON("/api/probe");
        ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? got->dump() : got.error().message());
        if (got) {
            EXPECT_EQ(*got, *c.want);
            continue;
        }
        EXPECT_EQ(got.error().message(), c.want.error().message());
        EXPECT_EQ(got.error().apiCode(), c.want.error().apiCode());
        // A 5xx reply may pass when tried again; the site's own refusals do not.
        EXPECT_EQ(got.error().transient(), c.status >= 500);
    }
}

// An absolute address is not followed: the request goes to the root of the configured site, which
// keeps the session's cookies from reaching another host. A path without its leading slash gets
// one.
TEST_F(SiteClient, PathsAlwaysStayOnTheSite) {
    devsite::Server& srv = startSite();
    site::Client client;
    struct Case {
        const char* path;
        const char* seenPath;
        const char* seenQuery;
    };
    for (const Case& c :
         {Case{"https://elsewhere.example/api/steal", "/", ""}, Case{"http://127.0.0.1:1/x", "/", ""},
          Case{"api?mod=user&act=info", "/api", "mod=user&act=info"}, Case{"", "/", ""}}) {
        SCOPED_TRACE(c.path);
        // Emptied for every row, so that exactly one request in the log shows that the call
        // arrived here and nowhere else.
        srv.clearRequests();
        (void)client.GetJSON(c.path);
        const auto seen = srv.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, c.seenPath);
        EXPECT_EQ(seen[0].query, c.seenQuery);
    }
}

// One handler serves GET and POST and records what arrived; the table then compares method,
// headers and body for each kind of call.
TEST_F(SiteClient, SendsTheHeadersAndBodiesOfEachCall) {
    struct Seen {
        std::string method, accept, contentType, expect, body;
    };
    // The handler runs on a thread of the server while the test reads the record, so both sides
    // take this lock.
    std::mutex mu;
    Seen last;
    LocalServer local([&](httplib::Server& s) {
        auto record = [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            last = {req.method, req.get_header_value("Accept"), req.get_header_value("Content-Type"),
                    req.get_header_value("Expect"), req.body};
            res.set_content(R"({"success":true})", "application/json");
        };
        s.Get("/api/x", record).Post("/api/x", record);
    });
    pointAt(local.url());
    site::Client client;
    const utils::json payload = {{"name", "<a & b>"}};
    struct Case {
        const char* what;
        std::function<utils::Result<utils::json>()> call;
        Seen want;
    };
    const std::vector<Case> cases = {
        {"GET", [&] { return client.GetJSON("/api/x"); }, {"GET", "application/json", "", "", ""}},
        {"form, keys sorted and escaped",
         [&] {
             // Given as b, a and sent as a, b. The "&" inside a value becomes %26, so that it does
             // not split the field, and the blank becomes "+".
             return client.PostForm("/api/x", {{"b", "x y"}, {"a", "1&2"}});
         },
         {"POST", "application/json", "application/x-www-form-urlencoded", "", "a=1%262&b=x+y"}},
        {"JSON body",
         [&] { return client.PostJSON("/api/x", &payload); },
         {"POST", "application/json", "application/json", "", R"({"name":"\u003ca \u0026 b\u003e"})"}},
        {"JSON without a body",
         [&] { return client.PostJSON("/api/x", nullptr); },
         {"POST", "application/json", "application/json", "", ""}},
        {"caller-built body with its own type",
         [&] { return client.PostMultipart("/api/x", "application/octet-stream", "raw\x01bytes"); },
         {"POST", "application/json", "application/octet-stream", "", "raw\x01bytes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.call().has_value());
        // Taken after the call has returned, as the handler needs the same lock to store the
        // request.
        std::lock_guard lock(mu);
        EXPECT_EQ(last.method, c.want.method);
        EXPECT_EQ(last.accept, c.want.accept);
        EXPECT_EQ(last.contentType, c.want.contentType);
        EXPECT_EQ(last.expect, c.want.expect);
        EXPECT_EQ(last.body, c.want.body);
    }
}

// A 401 clears the user in memory and deletes the saved session, so that a restart does not bring
// back a session the site has already rejected.
TEST_F(SiteClient, Status401SignsOutAndRemovesTheSessionFile) {
    devsite::Server& srv = startSite();
    site::Client client;
    signIn(client);
    // Saved explicitly, so there is a file whose removal can be seen.
    ASSERT_TRUE(client.saveSession().has_value());
    const std::filesystem::path file = utils::SessionFile();
    ASSERT_TRUE(std::filesystem::exists(file));

    srv.setUnauthorized(true);
    const auto refused = client.GetJSON("/api?mod=user&act=info");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().isAPI());
    EXPECT_FALSE(client.UserSnapshot().second);
    EXPECT_EQ(client.UserSnapshot().first.Username, "");
    EXPECT_FALSE(std::filesystem::exists(file));

    // Even a 401 whose body claims success signs out.
    srv.setUnauthorized(false);
    client.SetUser(someUser(), true);
    ASSERT_TRUE(client.saveSession().has_value());
    srv.injectFault({.path = "/api/probe", .status = 401, .body = R"({"success":true,"data":1})"});
    const auto odd = client.GetJSON("/api/probe");
    // Body and status are used separately: the body makes the call succeed, the status still ends
    // the session.
    ASSERT_TRUE(odd.has_value());
    EXPECT_FALSE(client.UserSnapshot().second);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SiteClient, TransportFailuresReadAsNetworkErrors) {
    devsite::Server& srv = startSite();
    const int refusedPort = closedPort();
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort);
    srv.injectFault({.path = "/api/drop", .count = 2, .kind = Fault::Kind::Drop, .body = ""});
    struct Case {
        const char* what;
        std::string base;
        const char* method;
        const char* path;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"refused", refused, "GET", "/api/x",
         "Get \"" + refused + "/api/x\": dial tcp 127.0.0.1:" + std::to_string(refusedPort) +
             ": connect: connection refused"},
        {"refused post", refused, "POST", "/api/x",
         "Post \"" + refused + "/api/x\": dial tcp 127.0.0.1:" + std::to_string(refusedPort) +
             ": connect: connection refused"},
        {"unresolvable", "http://nohost.invalid", "GET", "/api/x",
         "Get \"http://nohost.invalid/api/x\": dial tcp: lookup nohost.invalid: no such host"},
        {"dropped", srv.baseURL(), "GET", "/api/drop", "Get \"" + srv.baseURL() + "/api/drop\": EOF"},
        {"dropped post", srv.baseURL(), "POST", "/api/drop", "Post \"" + srv.baseURL() + "/api/drop\": EOF"},
    };
    site::Client client;
    client.SetUser(someUser(), true);
    // Wine closes a socket whose linger time is zero with a plain end of stream instead of a reset:
    // there the client reads "EOF", which the dropped cases below cover.
    if (!testsys::UnderWine()) {
        ResettingPort resetting;
        const std::string url = "http://127.0.0.1:" + std::to_string(resetting.port());
        client.SetBaseURL(url);
        const auto got = client.GetJSON("/api/x");
        ASSERT_FALSE(got.has_value());
        const std::string& text = got.error().message();
        EXPECT_TRUE(text.starts_with("Get \"" + url + "/api/x\": read tcp 127.0.0.1:")) << text;
        EXPECT_TRUE(text.ends_with("->127.0.0.1:" + std::to_string(resetting.port()) +
                                   ": read: connection reset by peer"))
            << text;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.SetBaseURL(c.base);
        const auto got =
            std::string(c.method) == "GET" ? client.GetJSON(c.path) : client.PostForm(c.path, {});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.want);
        EXPECT_FALSE(got.error().isAPI());
        EXPECT_TRUE(got.error().transient()) << "a broken or refused connection may pass when tried again";
    }
    // Transport failures leave the session alone.
    EXPECT_TRUE(client.UserSnapshot().second);
}

// Reachable means that some HTTP reply came back: a 500 will do, while a connection that opens but
// stays silent must end in a timeout.
TEST_F(SiteClient, ReachabilityAcceptsAnyHTTPReplyAndFailsOnSilence) {
    LocalServer failing([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("broken", "text/plain");
        });
    });
    pointAt(failing.url());
    // Built after pointAt, so that it picks up the new address.
    EXPECT_TRUE(site::Client().CheckServerReachable().has_value());

    SilentPort silent;
    const std::string silentURL = "http://127.0.0.1:" + std::to_string(silent.port());
    pointAt(silentURL);
    site::ClientOptions options;
    // Short, because the silent port never answers and the test waits out the full time.
    options.reachTimeout = std::chrono::milliseconds(300);
    site::Client client(options);
    const utils::Status st = client.Ping();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().message().starts_with("Get \"" + silentURL + "/\": ")) << st.error().message();
    EXPECT_NE(st.error().message().find("Client.Timeout exceeded"), std::string::npos)
        << st.error().message();

    // After the blanks and the slash are stripped nothing is left, so the call fails with its own
    // message before any connection is made.
    client.SetBaseURL(" / ");
    ASSERT_FALSE(client.Ping().has_value());
    EXPECT_EQ(client.Ping().error().message(), "site url empty");
}

// The check must not expose the session, so it goes out without cookies even when the client has
// signed in.
TEST_F(SiteClient, ReachabilityCheckSendsNoCookies) {
    devsite::Server& srv = startSite();
    site::Client client;
    signIn(client);
    // Drops the requests of the sign-in, leaving the check as the one entry.
    srv.clearRequests();
    ASSERT_TRUE(client.CheckServerReachable().has_value());
    const auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/");
    EXPECT_TRUE(seen[0].cookies.empty());
}

// A configured proxy is used even for loopback, which a proxy from the environment is not. The
// site must still receive the requests, which shows that the proxy passed them on.
TEST_F(SiteClient, HttpProxySettingCarriesPlainAndTLSRequests) {
    testsupport::HttpProxy proxy;
    useProxySetting(true, proxy.url());
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        devsite::Server& srv = startSite(tls);
        site::Client client;
        signIn(client);
        const std::string hostPort = "127.0.0.1:" + std::to_string(srv.port());
        const auto seen = proxy.seen();
        // For plain HTTP the proxy gets the full address in the request line. For TLS it is asked
        // for a tunnel and sees the host and port alone.
        const std::string want = tls ? "CONNECT " + hostPort : "POST " + srv.baseURL() + "/login";
        EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << testing::PrintToString(seen);
        EXPECT_FALSE(srv.requests().empty());
    }
}

// The address uses a name and not numbers: had the client resolved it itself, the proxy would have
// recorded 127.0.0.1.
TEST_F(SiteClient, Socks5SettingResolvesNamesAtTheProxy) {
    testsupport::Socks5Proxy proxy;
    useProxySetting(true, proxy.url());
    devsite::Server& srv = startSite();
    pointAt("http://localhost:" + std::to_string(srv.port()));
    site::Client client;
    const auto reply = client.Send("GET", "/?mod=register&act=captcha", "", "");
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->status, 200);
    // A single entry also shows that the request did not open a second connection through the
    // proxy.
    EXPECT_EQ(proxy.seen(), std::vector<std::string>{"localhost:" + std::to_string(srv.port())});
}

// Without a valid setting the client falls back to http_proxy and no_proxy. Were the bad setting
// or ALL_PROXY used, the requests would go to port 1 and fail.
TEST_F(SiteClient, WithoutTheSettingOnlyTheStandardProxyVariablesApply) {
    testsupport::HttpProxy proxy;
    devsite::Server& srv = startSite();
    // An invalid setting counts as off; ALL_PROXY is not one of the standard variables.
    useProxySetting(true, "ftp://127.0.0.1:1");
    vars.set("ALL_PROXY", "http://127.0.0.1:1");
    vars.set("http_proxy", proxy.url());
    {
        site::Client client;
        EXPECT_TRUE(client.CheckServerReachable().has_value());  // loopback: never through a proxy
        // Names under .invalid never resolve, so getting any reply proves that the proxy took the
        // request.
        client.SetBaseURL("http://nohost.invalid:" + std::to_string(srv.port()));
        const auto viaProxy = client.GetJSON("/api/x");
        ASSERT_FALSE(viaProxy.has_value());
        // An unreadable answer is still an answer; a direct attempt would have ended in a failed
        // lookup.
        EXPECT_TRUE(viaProxy.error().message().starts_with("invalid json: ")) << viaProxy.error().message();
        // One entry alone, so the loopback check above did not pass through the proxy.
        EXPECT_EQ(proxy.seen(), std::vector<std::string>{
                                    "GET http://nohost.invalid:" + std::to_string(srv.port()) + "/api/x"});
    }
    // A new client is built after this change. The host is now excluded, so the request goes out
    // directly and the lookup fails.
    vars.set("no_proxy", "nohost.invalid");
    site::Client client;
    client.SetBaseURL("http://nohost.invalid:" + std::to_string(srv.port()));
    const auto direct = client.GetJSON("/api/x");
    ASSERT_FALSE(direct.has_value());
    EXPECT_NE(direct.error().message().find("no such host"), std::string::npos) << direct.error().message();
    // Still the one entry from the first client.
    EXPECT_EQ(proxy.seen().size(), 1u);
}

// Several threads use one client. Each sets a cookie under its own name and must find that value
// in its very next request, whatever the others store meanwhile.
TEST_F(SiteClient, CookieStoreIsSharedByConcurrentRequests) {
    LocalServer local([](httplib::Server& s) {
        s.Get("/set", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Set-Cookie",
                           req.get_param_value("name") + "=" + req.get_param_value("value") + "; Path=/");
            res.set_content(R"({"success":true})", "application/json");
        });
        s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(utils::json{{"success", true}, {"data", req.get_header_value("Cookie")}}.dump(),
                            "application/json");
        });
    });
    pointAt(local.url());
    site::Client client;
    constexpr int kThreads = 4, kRounds = 20;
    // The threads count their misses here, and the expectation is made once on the main thread
    // after they have been joined.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A name per thread keeps the threads from overwriting one another, so any wrong value
            // comes from the store.
            const std::string name = "t" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                const std::string pair = name + "=" + std::to_string(i);
                auto set = client.GetJSON("/set?name=" + name + "&value=" + std::to_string(i));
                auto echo = client.GetJSON("/echo");
                // An echo that failed gives an empty text and so counts as a miss. Matching
                // loosely would let the stale "t1=19" pass for "t1=1".
                const std::string sent = echo ? echo->get<std::string>() : "";
                // The header is "a=1; b=2": match whole pairs only.
                if (!set || ("; " + sent + ";").find("; " + pair + ";") == std::string::npos) ++mismatches;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Asked without a request: the store must hold the last round's value, 19, for every thread.
    // at() throws if a cookie is missing.
    const auto cookies = client.CookiesFor(local.url() + "/");
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(cookies.at("t" + std::to_string(t)), std::to_string(kRounds - 1));
}

// Asks the store which cookies would go to an address, without sending anything.
TEST_F(SiteClient, CookiesForMatchesHostAndPath) {
    LocalServer local([](httplib::Server& s) {
        s.Get("/api/set", [](const httplib::Request&, httplib::Response& res) {
            // Repeated calls add headers and do not replace the earlier one, so the reply carries
            // four cookies. The one with a past expiry must never be returned.
            res.set_header("Set-Cookie", "root=1; Path=/");
            res.set_header("Set-Cookie", "api=2; Path=/api");
            res.set_header("Set-Cookie", "deep=3; Path=/api/v2");
            res.set_header("Set-Cookie", "old=4; Path=/; Expires=Thu, 01 Jan 2015 00:00:00 GMT");
            res.set_content(R"({"success":true})", "application/json");
        });
    });
    pointAt(local.url());
    site::Client client;
    ASSERT_TRUE(client.GetJSON("/api/set").has_value());
    using Map = std::map<std::string, std::string>;
    struct Case {
        std::string url;
        Map want;
    };
    const std::string base = local.url();
    for (const Case& c :
         {Case{base, Map{{"root", "1"}}}, Case{base + "/api", Map{{"root", "1"}, {"api", "2"}}},
          Case{base + "/apix", Map{{"root", "1"}}},
          Case{base + "/api/v2/list?x=1", Map{{"root", "1"}, {"api", "2"}, {"deep", "3"}}},
          Case{"https://127.0.0.1:" + std::to_string(local.port()) + "/", Map{{"root", "1"}}},
          Case{"http://127.0.0.2:" + std::to_string(local.port()) + "/", Map{}}, Case{"not a url", Map{}}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(client.CookiesFor(c.url), c.want);
    }
}

}  // namespace
