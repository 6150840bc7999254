#include "app/site/auth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app/utils/config/config.h"
#include "app/utils/config/profiles.h"
#include "app/utils/core/encoding.h"
#include "tests/site/site_fixture.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace site {
namespace {

using Fault = devsite::Server::Fault;
using Seen = devsite::Server::Seen;

// Both kinds of login ask for this path after they succeed, so a canned answer queued here steers
// the login tests as well as those of Me.
constexpr const char* kInfoPath = "/api?mod=user&act=info";

// Adds captcha and session file helpers to the simulator fixture, which provides client, srv,
// seen, signInDemo and answerOnce.
class AuthFlow : public sitetest::SimulatorTest {
  protected:
    // A fresh captcha whose answer holds at least one letter, so that case matters.
    CaptchaInfo captchaWithLetter() {
        // Bounded, so that a site handing out nothing but digits fails the test instead of hanging
        // it.
        for (int i = 0; i < 50; ++i) {
            utils::Result<CaptchaInfo> cap = FetchCaptcha(*client);
            // EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a
            // function with a result. The break below does the leaving, and the error text is read
            // only when the expectation fails.
            EXPECT_TRUE(cap.has_value()) << cap.error().message();
            if (!cap) break;
            const std::string answer = srv.captchaAnswer(cap->Key);
            // An answer such as "1234" is the same in both cases and would prove nothing about
            // upper-casing, so another captcha is fetched; "AB12" is accepted.
            if (answer.find_first_not_of("0123456789") != std::string::npos) return *cap;
        }
        ADD_FAILURE() << "no captcha with a letter";
        return {};
    }

    bool sessionFileExists() const { return std::filesystem::exists(utils::SessionFile()); }
    // Reads the file again at each call, so an expectation sees what the latest client call wrote.
    utils::json sessionFile() const {
        return utils::json::parse(testsupport::ReadFile(utils::SessionFile()));
    }
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The two requests carry different spellings of one answer. For the answer "AB12" the user enters
// " ab12 ": the check must post "AB12", the login form "ab12", both without the blanks.
TEST_F(AuthFlow, LoginChecksTheCaptchaUpperCasedAndSendsItAsTyped) {
    // Both rounds share one client and one simulator, so the request log is emptied first; the
    // counts of exactly one check and one login depend on that.
    for (const bool remember : {false, true}) {
        srv.clearRequests();
        const CaptchaInfo cap = captchaWithLetter();
        EXPECT_TRUE(cap.Image.starts_with("data:image/png;base64,"));
        const std::string answer = srv.captchaAnswer(cap.Key);
        const std::string typed = lower(answer);

        utils::Result<UserInfo> u =
            Login(*client, " demo ", devsite::kDemoPassword, remember, " " + typed + " ", cap.Key);
        ASSERT_TRUE(u.has_value()) << u.error().message();

        const std::vector<Seen> checks = seen("POST", "/", "mod=register&act=check_captcha");
        ASSERT_EQ(checks.size(), 1u);
        // The bodies are compared as encoded text, so an extra field, a missing one or another
        // order fails the test.
        EXPECT_EQ(checks[0].body, utils::EncodeForm({{"captcha", answer}, {"captcha_key", cap.Key}}));
        std::map<std::string, std::string> form{{"username", "demo"},
                                                {"password", devsite::kDemoPassword},
                                                {"captcha", typed},
                                                {"captcha_key", cap.Key}};
        // Without the option the field must be absent altogether, not sent as "0" or empty.
        if (remember) form["remember"] = "1";
        const std::vector<Seen> logins = seen("POST", "/login");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].body, utils::EncodeForm(form));
        EXPECT_EQ(logins[0].contentType, "application/x-www-form-urlencoded");

        // The richer record of the user information call is the result.
        EXPECT_EQ(u->Username, "demo");
        EXPECT_EQ(u->Email, devsite::kDemoEmail);
        EXPECT_TRUE(u->VIP);
        EXPECT_EQ(u->VIPLevel, 2);
        EXPECT_EQ(u->VIPExpireAtStr, "2030-01-01");
        // The returned record, the client's copy and the session file have to agree after a login;
        // a mismatch would show up when the session is next loaded.
        auto [user, loggedIn] = client->UserSnapshot();
        EXPECT_TRUE(loggedIn);
        EXPECT_EQ(user.ID, u->ID);
        EXPECT_EQ(sessionFile()["logged_in"], true);
        EXPECT_EQ(sessionFile()["user"]["username"], "demo");
    }
}

// Each row leaves one required value blank. A password of two spaces and an answer of one space
// count as blank too, and a missing captcha key gives the same message as a missing answer.
TEST_F(AuthFlow, LoginRefusesBlankFieldsWithoutAskingTheSite) {
    struct Case {
        const char* username;
        const char* password;
        const char* answer;
        const char* key;
        const char* want;
    };
    for (const Case& c : {Case{"", "pw", "AB12", "k", "用户名或密码不能为空"},
                          Case{"demo", "  ", "AB12", "k", "用户名或密码不能为空"},
                          Case{"demo", "pw", " ", "k", "请先填写图形验证码"},
                          Case{"demo", "pw", "AB12", "", "请先填写图形验证码"}}) {
        utils::Result<UserInfo> u = Login(*client, c.username, c.password, false, c.answer, c.key);
        ASSERT_FALSE(u.has_value());
        EXPECT_EQ(u.error().message(), c.want);
    }
    // The check refuses a blank answer on its own account, not just when Login calls it.
    EXPECT_EQ(CheckCaptcha(*client, "", "k").error().message(), "请先填写图形验证码");
    // Covers all calls above at once. It works because nothing here fetches a captcha or signs in,
    // which would leave entries in the log.
    EXPECT_TRUE(srv.requests().empty());
}

// The captcha check comes before the login request and can stop it. As no login was attempted, the
// earlier session has to survive, unlike after a login the site refuses.
TEST_F(AuthFlow, FailedCaptchaCheckSendsNoLoginAndKeepsTheSession) {
    signInDemo();
    // Signing in may itself have posted to this path, so the count is compared with this starting
    // value and not with zero.
    const size_t loginsBefore = seen("POST", "/login").size();

    utils::Result<CaptchaInfo> cap = FetchCaptcha(*client);
    ASSERT_TRUE(cap.has_value());
    // The password is wrong as well: a login that slipped past the check would be refused with
    // another message and would sign the client out.
    utils::Result<UserInfo> refused = Login(*client, "demo", "wrong", false, "1111", cap->Key);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "验证码错误或已过期");

    // A check that cannot be completed reads the same whatever went wrong. The transport may retry a
    // dropped kept-alive connection once, so every fault is served twice.
    for (const Fault::Kind kind : {Fault::Kind::Drop, Fault::Kind::NotJson, Fault::Kind::HtmlPage}) {
        // If a call used up just one of its two faults, the other would still be queued and would
        // hit the next round with the wrong kind.
        srv.clearFaults();
        srv.injectFault({.path = "/?mod=register&act=check_captcha", .count = 2, .kind = kind, .body = ""});
        utils::Result<UserInfo> u =
            Login(*client, "demo", "wrong", false, srv.captchaAnswer(cap->Key), cap->Key);
        ASSERT_FALSE(u.has_value());
        // This wording means the check got no usable reply, while the one above means the site
        // judged the answer wrong or expired.
        EXPECT_EQ(u.error().message(), "验证码校验失败，请重试");
    }

    EXPECT_EQ(seen("POST", "/login").size(), loginsBefore);
    EXPECT_TRUE(client->UserSnapshot().second);
    EXPECT_TRUE(sessionFileExists());
}

// Once the login request has been sent, an answer that cannot be read ends the old session in
// memory and on disk, because the client cannot tell what the site decided.
TEST_F(AuthFlow, UnreadableLoginAnswerFailsWithItsStartAndSignsOut) {
    // The page is 70 + 300 + 14 = 384 bytes long, so the cut at 160 falls inside the run of x: the
    // message keeps the head and 90 of them, then adds "...". The two short bodies are quoted
    // whole.
    const std::string page = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>" +
                             std::string(300, 'x') + "</body></html>";
    struct Case {
        Fault fault;
        std::string want;
    };
    // The last row is valid JSON, but its success member is a text and not a boolean; that counts
    // as unreadable and is not taken for true.
    for (const Case& c : {Case{{.path = "/login", .kind = Fault::Kind::HtmlPage, .body = page},
                               "登录响应无效: " + page.substr(0, 160) + "..."},
                          Case{{.path = "/login", .kind = Fault::Kind::NotJson, .body = "maintenance"},
                               "登录响应无效: maintenance"},
                          Case{{.path = "/login", .status = 200, .body = R"({"success":"yes"})"},
                               std::string("登录响应无效: ") + R"({"success":"yes"})"}}) {
        // Every round ends signed out, so each has to begin with a new session for the sign-out to
        // be visible.
        signInDemo();
        ASSERT_TRUE(sessionFileExists());
        // Queued after signInDemo, since a login made there would otherwise use up the fault meant
        // for the login under test.
        srv.injectFault(c.fault);
        utils::Result<CaptchaInfo> cap = FetchCaptcha(*client);
        ASSERT_TRUE(cap.has_value());
        utils::Result<UserInfo> u =
            Login(*client, "demo", devsite::kDemoPassword, false, srv.captchaAnswer(cap->Key), cap->Key);
        ASSERT_FALSE(u.has_value());
        EXPECT_EQ(u.error().message(), c.want);
        EXPECT_FALSE(client->UserSnapshot().second);
        EXPECT_FALSE(sessionFileExists());
    }
}

// A readable refusal passes on the site's own message; when that message is empty, a fixed text
// takes its place so the user never sees a blank error.
TEST_F(AuthFlow, RefusedLoginSignsOutWithTheSiteMessage) {
    struct Case {
        std::string cannedLogin;  // empty: the simulator's own refusal of a wrong password
        const char* want;
    };
    for (const Case& c :
         {Case{"", "账号或密码错误"}, Case{R"({"success":false,"message":""})", "登录失败"}}) {
        signInDemo();
        // For the row without a canned answer the request reaches the simulator, which turns down
        // the wrong password by itself.
        if (!c.cannedLogin.empty()) answerOnce("/login", c.cannedLogin);
        utils::Result<CaptchaInfo> cap = FetchCaptcha(*client);
        ASSERT_TRUE(cap.has_value());
        utils::Result<UserInfo> u =
            Login(*client, "demo", "not-the-password", false, srv.captchaAnswer(cap->Key), cap->Key);
        ASSERT_FALSE(u.has_value());
        EXPECT_EQ(u.error().message(), c.want);
        EXPECT_FALSE(client->UserSnapshot().second);
        EXPECT_FALSE(sessionFileExists());
    }
}

// The name falls back to what was typed, without its blanks: "  someone  " becomes "someone". The
// id arrives as the text "42" and is read as the number 42.
TEST_F(AuthFlow, LoginWithoutNameInTheAnswerKeepsTheTypedName) {
    answerOnce("/login", R"({"success":true,"message":"","data":{"userid":"42","username":""}})");
    // The user information call fails without signing out, so the login's own record stands.
    answerOnce(kInfoPath, "", 500);
    utils::Result<CaptchaInfo> cap = FetchCaptcha(*client);
    ASSERT_TRUE(cap.has_value());
    utils::Result<UserInfo> u =
        Login(*client, "  someone  ", "pw", false, srv.captchaAnswer(cap->Key), cap->Key);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->ID, 42);
    EXPECT_EQ(u->Username, "someone");
    auto [user, loggedIn] = client->UserSnapshot();
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(user.Username, "someone");
    EXPECT_EQ(sessionFile()["user"]["username"], "someone");
}

// The site's values come in several types. The texts and numbers for 1 and a true boolean mean a
// valid membership, "yes" does not; a level of 3.7 is cut to 3, the number 12 as a name becomes
// "12", and a vip that is not an object means no membership.
TEST_F(AuthFlow, MeReadsLooseMembershipValues) {
    signInDemo();
    struct Case {
        const char* data;
        int64_t id;
        const char* username;
        bool vip;
        int64_t level;
        // Null stands for a date that depends on the machine's time zone; the expected text is
        // then worked out with formatVIPExpire instead of being written down.
        const char* expireText;
    };
    // In the first two rows expire_at is 0: at level 2 that reads as lasting for ever, at level 0
    // it gives no text, even though the membership is valid. A text sent by the site is kept as it
    // is. The last row is not valid, yet its level and date are still filled in.
    for (
        const Case& c : {
            Case{R"({"userid":7,"username":"a","vip":{"is_valid":"1","level":"2","expire_at":0}})", 7, "a",
                 true, 2, "永久有效"},
            Case{R"({"userid":7,"username":"a","vip":{"is_valid":true,"level":0,"expire_at":0}})", 7, "a",
                 true, 0, ""},
            Case{R"({"userid":"8","username":12,"vip":{"is_valid":1,"level":3.7,"expire_at_str":"明年"}})", 8,
                 "12", true, 3, "明年"},
            Case{R"({"userid":9,"username":"b","vip":"gold"})", 9, "b", false, 0, ""},
            Case{
                R"({"userid":9,"username":"b","vip":{"is_valid":"yes","level":"1","expire_at":"1893456000"}})",
                9, "b", false, 1, nullptr},
        }) {
        answerOnce(kInfoPath, std::string(R"({"success":true,"data":)") + c.data + "}");
        utils::Result<UserInfo> u = Me(*client);
        ASSERT_TRUE(u.has_value()) << u.error().message();
        EXPECT_EQ(u->ID, c.id) << c.data;
        EXPECT_EQ(u->Username, c.username) << c.data;
        EXPECT_EQ(u->VIP, c.vip) << c.data;
        EXPECT_EQ(u->VIPLevel, c.level) << c.data;
        EXPECT_EQ(u->VIPExpireAtStr, c.expireText ? c.expireText : formatVIPExpire(1, 1893456000)) << c.data;
        // Me also stores what it read, so the client's copy must follow the latest answer.
        EXPECT_EQ(client->UserSnapshot().first.Username, c.username);
        EXPECT_TRUE(client->UserSnapshot().second);
    }
}

// An empty user object is a successful answer saying that nobody is signed in: the id is 0 and the
// client's state changes. The session file stays and records logged_in as false, whereas a refused
// login deletes it.
TEST_F(AuthFlow, MeAnsweredWithAnEmptyUserSignsOutInMemory) {
    signInDemo();
    answerOnce(kInfoPath, R"({"success":true,"data":{}})");
    utils::Result<UserInfo> u = Me(*client);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->ID, 0);
    EXPECT_FALSE(client->UserSnapshot().second);
    EXPECT_EQ(sessionFile()["logged_in"], false);

    // A payload that is not an object is an error and changes nothing.
    signInDemo();
    answerOnce(kInfoPath, R"({"success":true,"data":[1,2]})");
    EXPECT_FALSE(Me(*client).has_value());
    EXPECT_TRUE(client->UserSnapshot().second);
}

// Two steps in fixed order: the captcha buys a mailed code, then the code alone signs in. Blanks
// around the address and the code are dropped, and the captcha is posted in the case it was typed.
TEST_F(AuthFlow, LoginByCodeSignsInWithTheMailedCode) {
    utils::Result<CaptchaInfo> cap = FetchCaptcha(*client);
    ASSERT_TRUE(cap.has_value());
    const std::string typed = lower(srv.captchaAnswer(cap->Key));
    ASSERT_TRUE(SendEmailCode(*client, std::string(" ") + devsite::kDemoEmail, typed, cap->Key).has_value());
    const std::vector<Seen> sends = seen("POST", "/api", "mod=user&act=send-email-code");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].body, utils::EncodeForm({{"type", "login"},
                                                {"email", devsite::kDemoEmail},
                                                {"captcha", typed},
                                                {"captcha_key", cap->Key}}));

    // The simulator hands over the code it would have mailed, which spares the test a mailbox. An
    // empty text would mean that no code was issued for the address.
    const std::string code = srv.emailCode(devsite::kDemoEmail);
    ASSERT_FALSE(code.empty());
    utils::Result<UserInfo> u = LoginByCode(*client, devsite::kDemoEmail, " " + code + " ", true);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->Username, "demo");
    // The level shows that the user information call ran after this kind of login too, since the
    // result carries the demo account's membership.
    EXPECT_EQ(u->VIPLevel, 2);
    EXPECT_TRUE(client->UserSnapshot().second);
    const std::vector<Seen> logins = seen("POST", "/api", "mod=user&act=login-by-code");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body,
              utils::EncodeForm({{"email", devsite::kDemoEmail}, {"email_code", code}, {"remember", "1"}}));

    // A refused code signs out.
    utils::Result<UserInfo> refused = LoginByCode(*client, devsite::kDemoEmail, "000000", false);
    ASSERT_FALSE(refused.has_value());
    // An API error means that the site answered and refused, as opposed to a failure of the
    // connection.
    EXPECT_TRUE(refused.error().isAPI());
    EXPECT_FALSE(client->UserSnapshot().second);
    EXPECT_FALSE(sessionFileExists());
    // back() picks the refused attempt, the later of the two logins in the log; with remember off
    // the field must not appear at all.
    EXPECT_EQ(seen("POST", "/api", "mod=user&act=login-by-code").back().body.find("remember"),
              std::string::npos);
}

// There is no user name to fall back on here, so the trimmed address serves as the name. The
// failing information call leaves both the session and that name in place.
TEST_F(AuthFlow, LoginByCodeWithoutNameInTheAnswerUsesTheEmail) {
    answerOnce("/api?mod=user&act=login-by-code", R"({"success":true,"data":{"userid":9,"username":""}})");
    answerOnce(kInfoPath, "", 500);
    utils::Result<UserInfo> u = LoginByCode(*client, " who@korvex.test ", "123456", false);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->ID, 9);
    EXPECT_EQ(u->Username, "who@korvex.test");
    EXPECT_TRUE(client->UserSnapshot().second);
}

// Storage returns quota and membership together, and the membership part also updates the
// signed-in user. Without a session the figures are still returned, but the client's empty user
// must not pick up a level.
TEST_F(AuthFlow, StorageCopiesMembershipIntoTheUserOnlyWhenSignedIn) {
    signInDemo();
    // Changed after signing in, so the client still holds the old level 2; finding level 5 later
    // proves that Storage did the update.
    srv.setVIP({.valid = true,
                .level = 5,
                .levelName = "钻石会员",
                .planName = "终身",
                .expireAt = 0,
                .expireAtStr = ""});
    utils::Result<StorageInfo> info = Storage(*client);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    // 1610612736 is 1.5 times 2^30 and the limit is 10 times 2^30, which gives "1.5 GB" and 15
    // percent.
    EXPECT_EQ(info->Used, 1610612736);
    EXPECT_EQ(info->Limit, 10737418240);
    EXPECT_EQ(info->UsedStr, "1.5 GB");
    EXPECT_DOUBLE_EQ(info->UsagePercent, 15);
    EXPECT_EQ(info->TrafficLimitStr, "100 GB");
    EXPECT_EQ(info->VIPLevel, 5);
    EXPECT_EQ(info->VIPExpireAtStr, "永久有效");
    EXPECT_TRUE(info->Raw.contains("storage"));
    UserInfo user = client->UserSnapshot().first;
    EXPECT_EQ(user.VIPLevel, 5);
    EXPECT_EQ(user.VIPLevelName, "钻石会员");
    EXPECT_EQ(user.VIPPlanName, "终身");
    // Only the membership fields are replaced; the rest of the user has to survive.
    EXPECT_EQ(user.Username, "demo");

    Logout(*client);
    answerOnce("/api?mod=user&act=storage",
               R"({"success":true,"data":{"storage":{"used":"12","usage_percent":"50"},"vip":{"level":3}}})");
    info = Storage(*client);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    // A byte count may arrive as text, so "12" is read as 12, while the percentage below accepts
    // numbers alone.
    EXPECT_EQ(info->Used, 12);
    EXPECT_EQ(info->UsagePercent, 0);  // a text is not a percentage
    EXPECT_EQ(info->VIPLevel, 3);
    EXPECT_FALSE(client->UserSnapshot().second);
    EXPECT_EQ(client->UserSnapshot().first.VIPLevel, 0);
}

// The call is refused locally without a session. The slug comes from the profile or, failing that,
// from the public address; a preview path also requires that the catalog exists and its status is
// 1.
TEST_F(AuthFlow, CatalogProfileNeedsASessionAndFindsTheSlug) {
    utils::Result<CatalogProfile> out = CatalogProfileGet(*client);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "not logged in");
    EXPECT_TRUE(seen("GET", "/api", "mod=catalog&act=profile_get").empty());

    signInDemo();
    utils::Result<CatalogProfile> real = CatalogProfileGet(*client);
    ASSERT_TRUE(real.has_value()) << real.error().message();
    EXPECT_EQ(real->Slug, "demo-shop");
    EXPECT_EQ(CatalogPreviewPath(*real), "/@demo-shop");

    struct Case {
        const char* data;
        const char* slug;
        const char* preview;
    };
    for (const Case& c : {
             Case{R"({"exists":true,"public_url":" https://x.korvex.test/@shop?ref=1 ","profile":null})",
                  "shop", ""},
             Case{R"({"exists":true,"public_url":"https://x.korvex.test/@shop#top","profile":{"status":1}})",
                  "shop", "/@shop"},
             Case{R"({"exists":true,"public_url":"https://x/u/@ a b /x","profile":{"slug":"","status":1}})",
                  "a b", "/@a b"},
             Case{R"({"exists":true,"public_url":"/@shop","profile":{"status":1}})", "", ""},
             Case{R"({"exists":false,"public_url":"https://x/@shop","profile":{"slug":"own","status":1}})",
                  "own", ""},
         }) {
        answerOnce("/api?mod=catalog&act=profile_get",
                   std::string(R"({"success":true,"data":)") + c.data + "}");
        utils::Result<CatalogProfile> p = CatalogProfileGet(*client);
        ASSERT_TRUE(p.has_value()) << p.error().message();
        EXPECT_EQ(p->Slug, c.slug) << c.data;
        EXPECT_EQ(CatalogPreviewPath(*p), c.preview) << c.data;
    }
    // Differs from a previewable catalog by its status of 2, which is enough to withhold the path.
    EXPECT_EQ(CatalogPreviewPath(
                  {.Exists = true, .PublicURL = "", .SiteBaseURL = "", .Slug = " shop ", .Status = 2}),
              "");
}

// A successful answer without a usable link is an error: a link of one blank is treated as empty,
// even though an invite code came with it.
TEST_F(AuthFlow, InviteLinkNeedsASessionAndALink) {
    utils::Result<InviteInfo> out = FetchInviteLink(*client);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "not logged in");
    EXPECT_TRUE(seen("POST", "/dashboard").empty());

    signInDemo();
    utils::Result<InviteInfo> real = FetchInviteLink(*client);
    ASSERT_TRUE(real.has_value()) << real.error().message();
    EXPECT_NE(real->InviteLink.find("/register?invite="), std::string::npos);
    EXPECT_EQ(real->RewardCoins, 50);

    answerOnce("/dashboard?item=invite&act=generate",
               R"({"success":true,"data":{"invite_code":"X","invite_link":" "}})");
    out = FetchInviteLink(*client);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "empty invite link");
}

// The canned answer gives one counter as text and lacks the other; the call then fails as a whole
// and does not return a partial count.
TEST_F(AuthFlow, NotificationCountReadsBothCounters) {
    signInDemo();
    utils::Result<NotificationCount> n = FetchNotificationCount(*client);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(n->UnreadMessages, 3);
    EXPECT_EQ(n->UnreadTicketReplies, 1);

    answerOnce("/api?mod=notification&act=count", R"({"success":true,"data":{"unread_messages":"3"}})");
    EXPECT_FALSE(FetchNotificationCount(*client).has_value());
}

// The raw answer is left out both when it was never set and when it is an empty object, so readers
// see the key only when it holds something.
TEST(AccountRecords, WriteTheirKeysAndLeaveOutAnEmptyRaw) {
    StorageInfo s;
    s.UsedStr = "1 KB";
    utils::ordered_json j = ToJSON(s);
    EXPECT_FALSE(j.contains("raw"));
    // The ordered type keeps keys as they were inserted, so the first key is part of the output
    // format, just like the exact texts compared below.
    EXPECT_EQ(j.begin().key(), "used");
    EXPECT_EQ(j["used_str"], "1 KB");
    s.Raw = utils::json::object();
    EXPECT_FALSE(ToJSON(s).contains("raw"));
    s.Raw = {{"storage", {{"used", 1}}}};
    EXPECT_EQ(ToJSON(s)["raw"]["storage"]["used"], 1);

    EXPECT_EQ(utils::DumpJSON(ToJSON(CatalogProfile{
                  .Exists = true, .PublicURL = "", .SiteBaseURL = "", .Slug = "s", .Status = 1})),
              R"({"exists":true,"public_url":"","site_base_url":"","slug":"s","status":1})");
    EXPECT_EQ(utils::DumpJSON(ToJSON(InviteInfo{.InviteCode = "c", .InviteLink = "l", .RewardCoins = 5})),
              R"({"invite_code":"c","invite_link":"l","reward_coins":5})");
    EXPECT_EQ(utils::DumpJSON(ToJSON(NotificationCount{.UnreadMessages = 1, .UnreadTicketReplies = 2})),
              R"({"unread_messages":1,"unread_ticket_replies":2})");
    EXPECT_EQ(utils::DumpJSON(ToJSON(CaptchaInfo{.Image = "data:x", .Key = "k"})),
              R"({"image":"data:x","key":"k"})");
}

// A level of 0 or less gives no text whatever the date. Above that, 0 means for ever and any other
// value is shown as a local day.
TEST(FormatVIPExpire, ShowsTheLocalDateOrForever) {
    // China's time, UTC+8 all year: a zone name on POSIX, the runtime's own notation on Windows.
    testsupport::ScopedEnv vars;
    // In the short notation the sign is reversed: "CST-8" means eight hours ahead of UTC.
    vars.set("TZ", testsys::kWindows ? "CST-8" : "Asia/Shanghai");
    // Makes the C runtime read the changed variable before the first conversion to local time.
    tzset();
    struct Case {
        int64_t level;
        int64_t expireAt;
        const char* want;
    };
    // 1893427200 is 16:00 UTC on the last day of 2029, which is midnight at UTC+8. One second less
    // still belongs to the old year, so the two final rows pin the change of day.
    for (const Case& c :
         {Case{0, 0, ""}, Case{-1, 1893456000, ""}, Case{1, 0, "永久有效"}, Case{2, 1893456000, "2030-01-01"},
          Case{2, 1893427199, "2029-12-31"}, Case{2, 1893427200, "2030-01-01"}}) {
        EXPECT_EQ(formatVIPExpire(c.level, c.expireAt), c.want) << c.level << " " << c.expireAt;
    }
}

}  // namespace
}  // namespace site
