// End-to-end smoke checks of the site simulator over loopback, with libcurl as the client.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/core/encoding.h"
#include "app/utils/core/json.h"
#include "tests/system.h"
#include "tools/devsite/server.h"

namespace {

using devsite::Server;
using Kind = Server::Fault::Kind;

// Keeps the transport outcome apart from the HTTP one: when the connection closes without a reply,
// code holds curl's error and status stays 0. setCookies holds whole header lines, name and
// attributes included.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> setCookies;
    std::string location;

    // A body that does not parse gives a null value. Calling value() on that throws, so check
    // is_object() first where the body may not be JSON.
    utils::json json() const { return utils::ParseJSON(body).value_or(utils::json()); }
};

// One browser-like client: its own connection and cookie store, trusting the given CA.
class Http {
  public:
    explicit Http(std::string caFile = "") : curl_(curl_easy_init()), caFile_(std::move(caFile)) {
        // Setting this option turns on libcurl's cookie engine, so a cookie set by one reply goes
        // out with later requests on the same handle. Signing in and then asking for user data
        // relies on it.
        curl_easy_setopt(curl_.get(), CURLOPT_COOKIEFILE, "");
    }

    Reply get(const std::string& url) { return send(url, nullptr, ""); }
    Reply post(const std::string& url, const std::string& body,
               const std::string& contentType = "application/x-www-form-urlencoded") {
        return send(url, &body, contentType);
    }
    Reply del(const std::string& url) {
        // send() still prepares a GET; this only replaces the method word. It must be cleared
        // afterwards, or the next get() or post() on this handle would go out as DELETE.
        curl_easy_setopt(curl_.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
        Reply r = send(url, nullptr, "");
        curl_easy_setopt(curl_.get(), CURLOPT_CUSTOMREQUEST, nullptr);
        return r;
    }

  private:
    static size_t onBody(char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        // libcurl treats a count other than the one it passed in as a write error and aborts the
        // transfer. A body may come in several pieces, hence the append.
        return size * n;
    }
    static size_t onHeader(char* data, size_t size, size_t n, void* out) {
        // libcurl hands over one header line per call, without a terminating zero, so the length
        // has to be given.
        std::string line(data, size * n);
        auto* reply = static_cast<Reply*>(out);
        if (line.starts_with("Set-Cookie:")) reply->setCookies.push_back(line);
        // "Location: " is 10 characters long. For "Location: /dashboard\r\n" the line end is found
        // at 20, so 20 - 10 = 10 characters are kept: "/dashboard". The match is case-sensitive.
        if (line.starts_with("Location: "))
            reply->location = line.substr(10, line.find_first_of("\r\n") - 10);
        return size * n;
    }

    // A null body means GET, otherwise POST. Options stay on the handle between calls, so
    // everything that varies is set again each time. Redirects are not followed, as libcurl leaves
    // that off by default, so callers see the 302 itself.
    Reply send(const std::string& url, const std::string* body, const std::string& contentType) {
        CURL* h = curl_.get();
        Reply reply;
        curl_slist* headers = nullptr;
        if (!contentType.empty())
            headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Puts the handle back to GET after an earlier POST; the form options below switch it to
        // POST again.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (body != nullptr) {
            // The size must be set before the copy, because COPYPOSTFIELDS uses it to decide how
            // many bytes to take.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body->c_str());
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
        if (!caFile_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
        reply.code = curl_easy_perform(h);
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
        // The handle outlives this call and keeps only a pointer to the list, so it is detached
        // before the list is freed.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        return reply;
    }

    struct Cleanup {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    // One handle for the object's lifetime is what carries cookies and the open connection from
    // request to request.
    std::unique_ptr<CURL, Cleanup> curl_;
    std::string caFile_;
};

struct Captcha {
    std::string key, answer;
};

// Requests a captcha over HTTP as a page would, then takes the answer straight from the server
// object by its key, so no image has to be read.
Captcha fetchCaptcha(Http& http, const Server& server) {
    const utils::json reply = http.get(server.baseURL() + "/?mod=register&act=captcha").json();
    const std::string key = reply.value("key", "");
    return {key, server.captchaAnswer(key)};
}

std::string loginForm(const Captcha& c, const std::string& password = devsite::kDemoPassword,
                      bool remember = false) {
    std::map<std::string, std::string> fields = {{"username", devsite::kDemoUsername},
                                                 {"password", password},
                                                 {"captcha", c.answer},
                                                 {"captcha_key", c.key}};
    // The field is left out altogether when not wanted, as a browser does with an unticked
    // checkbox.
    if (remember) fields["remember"] = "1";
    return utils::EncodeForm(fields);
}

// Fetches a new captcha for each sign-in, since a spent one is refused. On success the session
// cookie stays in the given client, which is then signed in.
Reply signIn(Http& http, const Server& server, bool remember = false) {
    return http.post(server.baseURL() + "/login",
                     loginForm(fetchCaptcha(http, server), devsite::kDemoPassword, remember));
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Devsite, ServesThePasswordSignInOverHttpWithASessionCookie) {
    Server server;
    ASSERT_FALSE(server.startError());
    Http http;
    const std::string base = server.baseURL();
    // Asked before signing in, to show that the 200-style answer further down comes from the
    // session.
    EXPECT_EQ(http.get(base + "/api?mod=user&act=info").status, 401);

    const utils::json captcha = http.get(base + "/?mod=register&act=captcha").json();
    ASSERT_TRUE(captcha.value("success", false));
    const std::string image = captcha.value("image", "");
    ASSERT_TRUE(image.starts_with("data:image/png;base64,"));
    // "data:image/png;base64," is 22 characters, so the rest is the encoded picture. Decoded, it
    // must begin with the eight-byte PNG signature.
    EXPECT_TRUE(utils::Base64Decode(image.substr(22)).value_or("").starts_with("\x89PNG\r\n\x1a\n"));

    // The check leaves the captcha usable and ignores case; the sign-in then spends it.
    const Captcha c{captcha.value("key", ""), server.captchaAnswer()};
    const std::string check = utils::EncodeForm({{"captcha", lower(c.answer)}, {"captcha_key", c.key}});
    EXPECT_TRUE(http.post(base + "/?mod=register&act=check_captcha", check).json().value("success", false));
    const Reply login = http.post(base + "/login", loginForm(c, devsite::kDemoPassword, true));
    ASSERT_EQ(login.json().value("success", false), true) << login.body;
    EXPECT_EQ(login.json()["data"]["username"], "demo");
    // Exactly one cookie is expected; the assertion also protects the index on the next line.
    ASSERT_EQ(login.setCookies.size(), 1u);
    EXPECT_NE(login.setCookies[0].find("Max-Age="), std::string::npos) << "remember keeps the cookie";

    const utils::json info = http.get(base + "/api?mod=user&act=info").json();
    EXPECT_EQ(info["data"]["email"], devsite::kDemoEmail);
    EXPECT_EQ(info["data"]["vip"]["level"], 2);

    // The same key and answer as the successful sign-in, so the refusal can only be about the
    // captcha having been used.
    const Reply again = http.post(base + "/login", loginForm(c));
    EXPECT_EQ(again.json().value("message", ""), "验证码错误或已过期") << "a captcha is single-use";

    server.expireSessions();
    const Reply expired = http.get(base + "/api?mod=user&act=storage");
    EXPECT_EQ(expired.status, 401);
    // The fallback is true, the opposite of what is expected, so a reply without the field fails
    // the check.
    EXPECT_EQ(expired.json().value("success", true), false);
    EXPECT_EQ(expired.json().value("error_code", 0), 401);
}

TEST(Devsite, RefusesWrongCredentialsAndSessionsWhileTheSwitchIsOn) {
    Server server;
    Http http;
    const Reply wrong = http.post(server.baseURL() + "/login", loginForm(fetchCaptcha(http, server), "nope"));
    EXPECT_EQ(wrong.json().value("message", ""), "账号或密码错误");
    // A refused sign-in must not hand out a session.
    EXPECT_TRUE(wrong.setCookies.empty());

    const Reply plain = signIn(http, server);
    ASSERT_EQ(plain.setCookies.size(), 1u);
    EXPECT_EQ(plain.setCookies[0].find("Max-Age="), std::string::npos) << "a browser-session cookie";
    // The client still holds its cookie while the switch is on. The same request works again once
    // it is off, without a new sign-in, so the switch refuses sessions but does not end them.
    server.setUnauthorized(true);
    EXPECT_EQ(http.get(server.baseURL() + "/api?mod=notification&act=count").status, 401);
    server.setUnauthorized(false);
    EXPECT_EQ(
        http.get(server.baseURL() + "/api?mod=notification&act=count").json()["data"]["unread_messages"], 3);
}

TEST(Devsite, SignsInWithAnEmailCodeOnlyOnce) {
    Server server;
    Http http;
    const std::string base = server.baseURL();
    const Captcha c = fetchCaptcha(http, server);
    const std::string send = utils::EncodeForm(
        {{"type", "login"}, {"email", devsite::kDemoEmail}, {"captcha", c.answer}, {"captcha_key", c.key}});
    ASSERT_TRUE(http.post(base + "/api?mod=user&act=send-email-code", send).json().value("success", false));
    // A separate client with no cookies reads the code, so this control address needs no session.
    const std::string code =
        Http().get(base + "/__dev/email_code?email=" + utils::QueryEscape(devsite::kDemoEmail)).body;
    ASSERT_EQ(code, server.emailCode(devsite::kDemoEmail));
    ASSERT_EQ(code.size(), 6u);

    const std::string form = utils::EncodeForm({{"email", devsite::kDemoEmail}, {"email_code", code}});
    const utils::json login = http.post(base + "/api?mod=user&act=login-by-code", form).json();
    EXPECT_EQ(login["data"]["username"], "demo");
    EXPECT_EQ(http.get(base + "/api?mod=user&act=info").status, 200);
    // The same form from a fresh client: with no session of its own, its refusal shows that the
    // code was spent by the first sign-in.
    EXPECT_EQ(Http().post(base + "/api?mod=user&act=login-by-code", form).json().value("error_code", 0),
              1003);
}

TEST(Devsite, ServesHttpsThatVerifiesAgainstTheTestCA) {
    Server server(devsite::Options{.tls = true});
    ASSERT_FALSE(server.startError()) << server.startError()->message();
    ASSERT_TRUE(server.baseURL().starts_with("https://127.0.0.1:"));
    ASSERT_FALSE(server.caFile().empty());

    // Gives curl the test CA to verify against, so CURLE_OK below means that the certificate chain
    // and the host name were both accepted.
    Http trusting(server.caFile());
    const Reply login = signIn(trusting, server);
    EXPECT_EQ(login.code, CURLE_OK);
    ASSERT_EQ(login.setCookies.size(), 1u);
    EXPECT_NE(login.setCookies[0].find("Secure"), std::string::npos);
    EXPECT_EQ(trusting.get(server.baseURL() + "/api?mod=user&act=info").status, 200);
    // The same port under another name: curl checks the name in the address against the
    // certificate, so this covers a second entry in it.
    const std::string localhost = "https://localhost:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(trusting.get(localhost).status, 200) << "the certificate names localhost too";

    // Without a CA file Schannel checks the chain against the system's store, which under Wine
    // accepts the test CA's certificate all the same.
    if (!testsys::UnderWine()) {
        EXPECT_EQ(Http().get(server.baseURL() + "/").code, CURLE_PEER_FAILED_VERIFICATION);
    }
}

TEST(Devsite, TheCurlSignInRecipeWorks) {
    if (testsys::kWindows) GTEST_SKIP() << "the sign-in recipe is a POSIX shell script (sh and curl)";
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no curl";
    // Runs the script against plain HTTP first and then HTTPS, with a new server each time.
    for (bool tls : {false, true}) {
        Server server(devsite::Options{.tls = tls});
        const std::string command = std::string("sh ") + KORVEX_DEVSITE_SIGNIN_SCRIPT + " " +
                                    server.baseURL() + " " + server.caFile();
        // A stream from popen must be closed with pclose, which also waits for the shell, so that
        // is the deleter.
        std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(out);
        std::string text;
        // The character is held in an int so that EOF stays distinct from a byte of value 255.
        for (int c; (c = std::fgetc(out.get())) != EOF;)
            text += static_cast<char>(c);
        EXPECT_NE(text.find("\"username\":\"demo\""), std::string::npos) << "tls=" << tls << ": " << text;
    }
}

// Two simulators on one port would split a client's requests between them: the second fails to start,
// and a stopped one listens again on its port at once.
TEST(Devsite, ASecondServerOnATakenPortFailsToStart) {
    devsite::Server first;
    ASSERT_FALSE(first.startError().has_value());
    devsite::Options same;
    same.port = first.port();
    devsite::Server second(same);
    ASSERT_TRUE(second.startError().has_value());
    EXPECT_NE(second.startError()->message().find("cannot listen"), std::string::npos);
    EXPECT_TRUE(second.baseURL().empty());
    first.stop();
    EXPECT_TRUE(first.restart().has_value());
}

TEST(Devsite, ServesAFaultTheGivenNumberOfTimesThenAnswersNormally) {
    struct Case {
        Server::Fault fault;
        long faultStatus;
        CURLcode faultCode;
    };
    // Each fault is set to be served twice. A status of 0 leaves the code to the kind: the HTML
    // page comes as 502 and the non-JSON text as 200. A dropped connection has no status at all,
    // only curl's error. The last path names just one of the request's two query fields and still
    // matches.
    const std::vector<Case> cases = {
        {{"/", 2, 503, Kind::Status, 0, ""}, 503, CURLE_OK},
        {{"/", 2, 0, Kind::HtmlPage, 0, ""}, 502, CURLE_OK},
        {{"/", 2, 0, Kind::NotJson, 0, "plain"}, 200, CURLE_OK},
        {{"/", 2, 0, Kind::Drop, 0, ""}, 0, CURLE_GOT_NOTHING},
        {{"/?act=captcha", 2, 429, Kind::Delay, 1, ""}, 429, CURLE_OK},
    };
    Server server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.path + " kind " + std::to_string(static_cast<int>(c.fault.kind)));
        server.injectFault(c.fault);
        Http http;
        const std::string url = server.baseURL() + "/?mod=register&act=captcha";
        for (int i = 0; i < 2; ++i) {
            const Reply r = http.get(url);
            EXPECT_EQ(r.code, c.faultCode);
            EXPECT_EQ(r.status, c.faultStatus);
            // is_object() comes first because value() throws on anything else, and several of
            // these bodies are not JSON.
            EXPECT_FALSE(r.json().is_object() && r.json().value("success", false));
        }
        // The third request finds the fault used up. This also leaves the shared server without a
        // fault for the next case.
        EXPECT_TRUE(http.get(url).json().value("success", false));
    }

    // A fault whose path names query fields leaves other requests to the same path alone.
    server.injectFault({"/api?mod=user&act=info", 1, 500, Kind::Status, 0, ""});
    Http http;
    // Without a session this is the ordinary 401, not the injected 500, so the single use of the
    // fault is still there for the next request.
    EXPECT_EQ(http.get(server.baseURL() + "/api?mod=user&act=storage").status, 401);
    // The fields come in the other order here, so matching does not depend on how the query is
    // written.
    EXPECT_EQ(http.get(server.baseURL() + "/api?act=info&mod=user").status, 500);
}

TEST(Devsite, ControlsOverHttpInjectFaultsAndReportRequests) {
    Server server;
    Http http;
    const std::string base = server.baseURL();
    // An unknown kind is refused and injects nothing, so the login below meets only the fault set
    // next.
    EXPECT_EQ(
        http.post(base + "/__dev/fault", R"({"path":"/login","kind":"bogus"})", "application/json").status,
        400);
    const std::string fault = R"({"path":"/login","count":1,"status":200,"body":"{\"success\":true}"})";
    ASSERT_EQ(http.post(base + "/__dev/fault", fault, "application/json").status, 200);

    // Holds an escaped "&" and a "+" for a space. The record is later compared with this exact
    // text, so it must keep the body as sent, not decoded.
    const std::string form = "username=demo&password=p%26q+r&captcha=AB&captcha_key=K";
    EXPECT_EQ(http.post(base + "/login", form).body, R"({"success":true})");
    http.get(base + "/?mod=register&act=captcha");

    const std::vector<Server::Seen> seen = server.requests();
    // Four requests have been sent so far: two controls, the login and the captcha. The login is
    // recorded although a fault answered it.
    ASSERT_EQ(seen.size(), 2u) << "control requests are not recorded";
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/login");
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].body, form);
    EXPECT_EQ(seen[1].query, "mod=register&act=captcha");

    // Listing the requests over HTTP does not add itself to the list, so the count is still 2.
    const utils::json listed = http.get(base + "/__dev/requests").json();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["body"], form);
    http.del(base + "/__dev/requests");
    EXPECT_TRUE(server.requests().empty());
}

TEST(Devsite, RecordsTheSessionCookieOfSignedInRequests) {
    Server server;
    Http http;
    signIn(http, server);
    http.get(server.baseURL() + "/api?mod=user&act=info");
    // back() is the user-info request, the latest one sent. signIn's requests came before it, so
    // the list cannot be empty.
    const Server::Seen last = server.requests().back();
    EXPECT_EQ(last.cookies.count(devsite::kSessionCookie), 1u);
    EXPECT_TRUE(last.body.empty());
}

TEST(Devsite, HandsTheSessionToTheBrowserOnceAndOnlyToItsOwnPages) {
    Server server;
    Http desktop;
    signIn(desktop, server);
    const std::string handoff = server.baseURL() + "/api?mod=user&act=desktop-handoff";
    // Pairs of the page asked for and the page reached. A path with a query is kept.
    // "//evil.example/x" would be read by a browser as another host, and the third carries a full
    // address in its query; both lead to "/dashboard" instead.
    for (auto [next, landing] : {std::pair{"/dashboard?item=invite", "/dashboard?item=invite"},
                                 std::pair{"//evil.example/x", "/dashboard"},
                                 std::pair{"/x?u=https://evil.example", "/dashboard"}}) {
        const utils::json body = {{"next", next}};
        const std::string path =
            desktop.post(handoff, utils::DumpJSON(body), "application/json").json()["data"].value("path", "");
        ASSERT_TRUE(path.starts_with("/desktop/handoff?token=")) << path;
        // A client of its own with no cookies, so being signed in afterwards can only come from
        // the token.
        Http browser;
        const Reply first = browser.get(server.baseURL() + path);
        EXPECT_EQ(first.status, 302);
        EXPECT_EQ(first.location, landing);
        EXPECT_EQ(browser.get(server.baseURL() + "/api?mod=user&act=info").status, 200)
            << "the browser is signed in";
        // Another fresh client sends the token already used above; a session left from the first
        // visit cannot affect the answer.
        EXPECT_EQ(Http().get(server.baseURL() + path).status, 400) << "a token works once";
    }
    // Asking for a token takes a session, and this client has none.
    EXPECT_EQ(Http().post(handoff, R"({"next":"/"})", "application/json").status, 401);
}

TEST(Devsite, KeepsSessionsApartUnderConcurrentSignIns) {
    Server server;
    ASSERT_GT(server.addUser("second", "second-pass", "second@korvex.test"), 0);
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread appends to its own element and the vector does
    // not grow, so no lock is needed.
    std::vector<std::string> names(4);
    for (size_t t = 0; t < names.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // A new client per round means a new cookie store, so the name read back belongs
                // to this round's sign-in.
                Http http;
                const Captcha c = fetchCaptcha(http, server);
                // Even threads sign in as demo and odd ones as second, so both accounts are in use
                // at once.
                const bool second = t % 2 == 1;
                const std::string form =
                    utils::EncodeForm({{"username", second ? "second" : "demo"},
                                       {"password", second ? "second-pass" : "demo123456"},
                                       {"captcha", c.answer},
                                       {"captcha_key", c.key}});
                http.post(server.baseURL() + "/login", form);
                names[t] += http.get(server.baseURL() + "/api?mod=user&act=info")
                                .json()["data"]
                                .value("username", "?");
            }
        });
    }
    // The names may be read only after the threads have finished writing them.
    for (std::thread& t : threads)
        t.join();
    // Five rounds give the name five times over. A mixed-up session would put the other name in
    // the string, and a failed sign-in a "?".
    EXPECT_EQ(names[0], "demodemodemodemodemo");
    EXPECT_EQ(names[1], "secondsecondsecondsecondsecond");
}

}  // namespace
