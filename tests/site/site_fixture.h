#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/site/auth.h"
#include "app/site/client.h"
#include "app/utils/config/config.h"
#include "tests/support/temp_env.h"
#include "tools/devsite/server.h"

namespace sitetest {

using Fault = devsite::Server::Fault;
using Seen = devsite::Server::Seen;

// The outcome without the value, for comparing failures of different result types.
template <typename T>
utils::Status statusOf(const utils::Result<T>& r) {
    if (!r) return utils::Fail(r.error());
    return {};
}

// The envelope of a successful API answer around `data` (JSON text).
inline std::string successEnvelope(const std::string& data) {
    return R"({"success":true,"message":"ok","error_code":0,"data":)" + data + "}";
}

// A fresh home and data directory, no Secret Service (the key file is used), no proxy variables
// from the machine, and the configuration reloaded from the empty home.
class SiteTest : public ::testing::Test {
  protected:
    SiteTest() {
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
              "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "KORVEX_CA_FILE"})
            vars.set(name, std::nullopt);
        utils::LoadConfig();
    }

    // Makes `url` the service's site address for the clients built afterwards.
    void pointAt(const std::string& url) {
        utils::OverrideSiteURL(url);
        utils::LoadConfig();
    }

    // Starts the simulator (HTTP or HTTPS) and points the client at it; HTTPS trusts its test CA.
    devsite::Server& startSite(bool tls = false) {
        site.emplace(devsite::Options{.tls = tls});
        EXPECT_FALSE(site->startError().has_value()) << site->startError()->message();
        if (tls) vars.set("KORVEX_CA_FILE", site->caFile());
        pointAt(site->baseURL());
        return *site;
    }

    // Signs in as the demo user through the captcha and the password, which saves the sealed session
    // that the window and the command restore.
    void signInSavingSession() {
        site::Client client;
        utils::Result<site::CaptchaInfo> captcha = site::FetchCaptcha(client);
        ASSERT_TRUE(captcha.has_value()) << captcha.error().message();
        ASSERT_TRUE(site::Login(client, devsite::kDemoUsername, devsite::kDemoPassword, false,
                                site->captchaAnswer(captcha->Key), captcha->Key)
                        .has_value());
    }

    // Signs in to the simulator as the demo user the way the login page does (captcha, then the form).
    void signIn(site::Client& client) {
        auto captcha = client.Send("GET", "/?mod=register&act=captcha", "", "");
        ASSERT_TRUE(captcha.has_value()) << captcha.error().message();
        const std::string key = utils::ParseJSON(captcha->body).value().at("key").get<std::string>();
        auto login = client.PostForm("/login", {{"username", devsite::kDemoUsername},
                                                {"password", devsite::kDemoPassword},
                                                {"captcha", site->captchaAnswer(key)},
                                                {"captcha_key", key}});
        ASSERT_TRUE(login.has_value()) << login.error().message();
        auto info = client.GetJSON("/api?mod=user&act=info");
        ASSERT_TRUE(info.has_value()) << info.error().message();
        site::UserInfo user;
        user.ID = login->value("userid", int64_t{0});
        user.Username = devsite::kDemoUsername;
        user.Email = devsite::kDemoEmail;
        client.SetUser(user, true);
    }

    // The session cookie the simulator handed out, as the client's store holds it.
    std::string sessionCookie(const site::Client& client) {
        const auto cookies = client.CookiesFor(site->baseURL());
        auto it = cookies.find(devsite::kSessionCookie);
        return it == cookies.end() ? "" : it->second;
    }

    testsupport::TempEnv env;
    testsupport::ScopedEnv vars;
    std::optional<devsite::Server> site;
};

// The demo account signed in against the simulator, with the request log cleared; replies the
// simulator would not give are canned through its faults.
class SignedInTest : public SiteTest {
  protected:
    void SetUp() override {
        startSite();
        client = std::make_unique<site::Client>();
        signIn(*client);
        site->clearRequests();
    }

    // The next `count` replies to `path` are `body` with HTTP `status`.
    void answer(const std::string& path, const std::string& body, int status = 200, int count = 1) {
        site->injectFault(
            {.path = path, .count = count, .status = status, .kind = Fault::Kind::Status, .body = body});
    }

    // The next `count` replies to `path` are a success envelope carrying `data` (JSON text).
    void answerData(const std::string& path, const std::string& data, int count = 1) {
        answer(path, successEnvelope(data), 200, count);
    }

    // Requests that reached /api with this action, in order.
    std::vector<Seen> seenAction(const std::string& act) {
        std::vector<Seen> out;
        for (Seen& s : site->requests()) {
            const std::string q = "&" + s.query + "&";
            if (s.path == "/api" && q.find("&act=" + act + "&") != std::string::npos) out.push_back(s);
        }
        return out;
    }

    std::unique_ptr<site::Client> client;
};

// The simulator on a loopback port, and a client built against it inside a fresh home directory;
// the sign-in flows drive the client themselves.
class SimulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(srv.startError().has_value()) << srv.startError()->message();
        utils::OverrideSiteURL(srv.baseURL());
        utils::OverrideSiteDomain("korvex.test");
        client = std::make_unique<site::Client>();
    }

    // Signs the client in as the demo user through the captcha and the password form.
    void signInDemo() { signInDemo(*client); }
    void signInDemo(site::Client& c) {
        utils::Result<site::CaptchaInfo> cap = site::FetchCaptcha(c);
        ASSERT_TRUE(cap.has_value()) << cap.error().message();
        utils::Result<site::UserInfo> u = site::Login(c, devsite::kDemoUsername, devsite::kDemoPassword,
                                                      false, srv.captchaAnswer(cap->Key), cap->Key);
        ASSERT_TRUE(u.has_value()) << u.error().message();
        ASSERT_TRUE(c.UserSnapshot().second);
    }

    // A canned reply for the next request to `path`.
    void answerOnce(const std::string& path, const std::string& body, int status = 200) {
        srv.injectFault(
            {.path = path, .count = 1, .status = status, .kind = Fault::Kind::Status, .body = body});
    }

    // Requests of this method and path (and query, when given) that reached the simulator, in order.
    std::vector<Seen> seen(std::string_view method, std::string_view path, std::string_view query = "") {
        std::vector<Seen> out;
        for (Seen& s : srv.requests()) {
            if (s.method == method && s.path == path && (query.empty() || s.query == query)) out.push_back(s);
        }
        return out;
    }

    testsupport::TempEnv env;
    devsite::Server srv;
    std::unique_ptr<site::Client> client;
};

// An httplib server on 127.0.0.1 for replies the simulator has no reason to give.
class LocalServer {
  public:
    explicit LocalServer(const std::function<void(httplib::Server&)>& routes) {
        routes(server_);
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is only heard once the loop runs.
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~LocalServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace sitetest
