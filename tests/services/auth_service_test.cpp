#include "app/services/auth/service.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/site/session.h"
#include "app/utils/config/profiles.h"
#include "app/utils/core/version.h"
#include "tests/services/service_fixture.h"

namespace auth {
namespace {

class AuthServiceTest : public sitetest::SiteTest {
  protected:
    // The domain override makes korvex.test count as the site's own domain, which the browser test
    // relies on. The client must exist before the service that is built from it.
    void SetUp() override {
        startSite();
        utils::OverrideSiteDomain("korvex.test");
        client = std::make_unique<site::Client>();
        service = std::make_unique<Service>(*client);
    }

    // Fetches a fresh captcha on each call and signs in with the answer the site holds for its
    // key. A failed fetch is recorded but does not stop the function, because ASSERT macros cannot
    // be used where a value is returned.
    LoginResult signInThroughTheService() {
        const CaptchaResult captcha = service->FetchCaptcha();
        EXPECT_TRUE(captcha.Success) << captcha.Message;
        return service->Login(devsite::kDemoUsername, devsite::kDemoPassword, true,
                              site->captchaAnswer(captcha.Key), captcha.Key);
    }

    std::vector<std::string> openedURLs() { return servicetest::openedURLs(events); }

    servicetest::EventLog events;
    // Declared before the service, so it is destroyed after it.
    std::unique_ptr<site::Client> client;
    std::unique_ptr<Service> service;
};

TEST_F(AuthServiceTest, SignsInWithTheCaptchaAndSummarisesTheSession) {
    const utils::ordered_json signedOut = ToJSON(service->GetSession());
    EXPECT_EQ(signedOut["logged_in"], false);
    EXPECT_EQ(signedOut["base_url"], site->baseURL());
    EXPECT_EQ(signedOut["active_profile_id"], "default");
    EXPECT_EQ(signedOut["version"], utils::kAppVersion);
    // Signed out, the user fields are left out altogether, not sent as empty or zero.
    EXPECT_FALSE(signedOut.contains("username"));
    EXPECT_FALSE(signedOut.contains("user_id"));

    const CaptchaResult captcha = service->FetchCaptcha();
    ASSERT_TRUE(captcha.Success);
    EXPECT_TRUE(captcha.Enabled);
    EXPECT_TRUE(captcha.Image.starts_with("data:image/")) << captcha.Image.substr(0, 30);
    EXPECT_EQ(captcha.CaptchaID, captcha.Key);

    const LoginResult wrong =
        service->Login(devsite::kDemoUsername, devsite::kDemoPassword, true, "0000", captcha.Key);
    EXPECT_FALSE(wrong.Success);
    EXPECT_FALSE(wrong.Message.empty());
    // Compares the whole text, so success has to come before message and an empty user name must
    // not appear. The message is pasted in unescaped, which works while it holds no quotes,
    // backslashes or control characters.
    EXPECT_EQ(ToJSON(wrong).dump(), R"({"success":false,"message":")" + wrong.Message + R"("})");

    // Signs in with a new captcha, not the one the failed attempt has used.
    const LoginResult ok = signInThroughTheService();
    ASSERT_TRUE(ok.Success) << ok.Message;
    EXPECT_EQ(ok.Message, "登录成功");
    EXPECT_EQ(ok.Username, devsite::kDemoUsername);

    const utils::ordered_json session = ToJSON(service->GetSession());
    EXPECT_EQ(session["logged_in"], true);
    EXPECT_EQ(session["username"], devsite::kDemoUsername);
    EXPECT_GT(session["user_id"].get<int64_t>(), 0);
    EXPECT_EQ(session["vip_level"], 2);
    EXPECT_EQ(session["vip_level_name"], "黄金会员");
    EXPECT_EQ(session["vip_expire_at"], 1893456000);

    const LoginResult out = service->Logout();
    EXPECT_TRUE(out.Success);
    EXPECT_EQ(out.Message, "已退出");
    EXPECT_EQ(service->GetSession().LoggedIn, false);
    // Signed out for real: the site no longer sees the old session.
    EXPECT_FALSE(service->RefreshMe().Success);
    // The client's own record of the user must be gone too, not only the session on the site.
    EXPECT_FALSE(client->UserSnapshot().second);
}

TEST_F(AuthServiceTest, SignsInWithAMailedCode) {
    const CaptchaResult captcha = service->FetchCaptcha();
    // The captcha guards the sending of the mail; signing in afterwards needs only the address and
    // the code.
    const LoginResult sent =
        service->SendEmailCode(devsite::kDemoEmail, site->captchaAnswer(captcha.Key), captcha.Key);
    ASSERT_TRUE(sent.Success) << sent.Message;
    EXPECT_EQ(sent.Message, "验证码已发送");
    // A wrong attempt must not use up the mailed code, since the correct one is expected to work
    // right after it.
    EXPECT_FALSE(service->LoginByCode(devsite::kDemoEmail, "000000x", false).Success);
    const LoginResult ok =
        service->LoginByCode(devsite::kDemoEmail, site->emailCode(devsite::kDemoEmail), false);
    ASSERT_TRUE(ok.Success) << ok.Message;
    EXPECT_EQ(ok.Message, "登录成功");
    // Signing in by address leads to the same account as the user name does.
    EXPECT_EQ(ok.Username, devsite::kDemoUsername);
}

TEST_F(AuthServiceTest, AccountFiguresAreMapsWithExactlyTheirKeys) {
    ASSERT_TRUE(signInThroughTheService().Success);
    const utils::json storage = service->GetStorage().value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : storage.items())
        keys.push_back(key);
    // Compares names and order against an alphabetical list, so a key that is added, dropped or
    // renamed fails the test.
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "limit", "limit_str", "traffic_limit", "traffic_limit_str", "traffic_usage_percent",
                  "traffic_used", "traffic_used_str", "usage_percent", "used", "used_str", "vip_expire_at",
                  "vip_expire_at_str", "vip_level", "vip_level_name", "vip_plan_name", "vip_valid"}));
    EXPECT_EQ(storage["used"], 1610612736);
    // 1610612736 divided by 1024 three times is 1.5, so the text counts in steps of 1024 and not
    // 1000.
    EXPECT_EQ(storage["used_str"], "1.5 GB");

    EXPECT_EQ(service->GetNotificationCount().value(),
              (utils::json{{"unread_messages", 3}, {"unread_ticket_replies", 1}}));
    const utils::json invite = service->GetInviteLink();
    EXPECT_EQ(invite["success"], true);
    EXPECT_FALSE(invite["invite_link"].get<std::string>().empty());

    service->Logout();
    // Signed out, these two calls return an error, while the invite link still returns an object
    // and reports the failure in its success field.
    EXPECT_FALSE(service->GetStorage().has_value());
    EXPECT_FALSE(service->GetNotificationCount().has_value());
    EXPECT_EQ(service->GetInviteLink()["success"], false);
}

TEST_F(AuthServiceTest, PingTellsAnUnreachableSiteFromAReachableOne) {
    // Compares the whole object, so a reachable site must not add a message.
    EXPECT_EQ(service->Ping(), (utils::json{{"ok", true}, {"empty_url", false}}));

    // Read while the site still exists; the reset below destroys it.
    const int port = site->port();
    site.reset();  // nothing listens on the port any more
    const utils::json down = service->Ping();
    EXPECT_EQ(down["ok"], false);
    // An address is set but nobody answers there, which callers can tell apart from having no
    // address at all.
    EXPECT_EQ(down["empty_url"], false);
    EXPECT_FALSE(down["message"].get<std::string>().empty());
    EXPECT_NE(port, 0);
}

// A session file of another profile that names a foreign site must not move the client there.
TEST_F(AuthServiceTest, SwitchingProfilesKeepsTheServicesOwnSiteAddress) {
    ASSERT_TRUE(signInThroughTheService().Success);
    const utils::SiteProfile second = service->AddProfile("第二店铺", "https://ignored.example").value();
    const std::vector<utils::SiteProfile> profiles = service->ListProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    // The address given to AddProfile is dropped in favour of the site in use.
    EXPECT_EQ(profiles[1].BaseURL, site->baseURL());

    // Starts from the saved session of the signed-in profile, so the planted file differs from a
    // real one only in its address.
    site::SessionPersist planted = site::ReadSessionFile(utils::SessionFileForProfile("default")).value();
    planted.BaseURL = "http://attacker.example";
    ASSERT_TRUE(site::WriteSessionFile(utils::SessionFileForProfile(second.ID), planted).has_value());

    const LoginResult switched = service->SwitchProfile(second.ID);
    // Success means that the switch itself went through. Nobody is signed in afterwards, and the
    // message asks for a new login.
    EXPECT_TRUE(switched.Success);
    EXPECT_EQ(switched.Message, "已切换站点，请重新登录");
    EXPECT_EQ(client->BaseURL(), site->baseURL());
    // The planted session must not sign the client in, although its other contents come from a
    // working one.
    EXPECT_FALSE(client->UserSnapshot().second);
    EXPECT_EQ(service->GetSession().ActiveProfileID, second.ID);

    // Back on the first profile, its saved session signs the client in again.
    const LoginResult back = service->SwitchProfile("default");
    EXPECT_TRUE(back.Success);
    // The first profile's session file has survived the switch away and back.
    EXPECT_EQ(back.Username, devsite::kDemoUsername);
    EXPECT_TRUE(client->UserSnapshot().second);

    // Removing the active profile reloads the one that becomes active.
    ASSERT_TRUE(service->SwitchProfile(second.ID).Success);
    // The reload has to restore the saved session too, so the user is signed in again without a
    // separate switch.
    EXPECT_TRUE(service->RemoveProfile(second.ID).Success);
    EXPECT_EQ(service->GetSession().ActiveProfileID, "default");
    EXPECT_EQ(client->BaseURL(), site->baseURL());
    EXPECT_TRUE(client->UserSnapshot().second);

    // An unknown id is refused with a message.
    const LoginResult missing = service->SwitchProfile("nope");
    EXPECT_FALSE(missing.Success);
    EXPECT_FALSE(missing.Message.empty());
    EXPECT_FALSE(service->RemoveProfile("default").Success);  // the last profile stays
}

TEST_F(AuthServiceTest, SetSiteURLIgnoresItsArgument) {
    // The call reports success although nothing changes. The client, the session summary and the
    // stored profile are each checked for the old address.
    ASSERT_TRUE(service->SetSiteURL("https://elsewhere.example").has_value());
    EXPECT_EQ(client->BaseURL(), site->baseURL());
    EXPECT_EQ(service->GetSession().BaseURL, site->baseURL());
    EXPECT_EQ(utils::ActiveProfile().BaseURL, site->baseURL());
}

TEST_F(AuthServiceTest, OpensOnlyTheSitesOwnPagesInTheBrowser) {
    // An argument of blanks counts as empty and opens the dashboard.
    const LoginResult plain = service->OpenSiteInBrowser("  ");
    EXPECT_TRUE(plain.Success) << plain.Message;
    EXPECT_EQ(plain.Message, "已在浏览器打开主站");
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{site->baseURL() + "/dashboard"}));
    // Without this the checks below would still find the dashboard URL.
    events.clear();

    const LoginResult foreign = service->OpenSiteInBrowser("https://phish.example/login");
    EXPECT_FALSE(foreign.Success);
    EXPECT_EQ(foreign.Message, "url host not allowed");
    // This host begins with the site's domain but belongs to another one, so comparing only the
    // start of the name, or searching for the domain within it, would let it through.
    const LoginResult sneaky = service->OpenSiteInBrowser("https://korvex.test.phish.example/");
    EXPECT_FALSE(sneaky.Success);
    EXPECT_TRUE(openedURLs().empty());

    // A subdomain of the overridden domain is accepted, and the URL is opened unchanged.
    const LoginResult own = service->OpenSiteInBrowser("https://shop.korvex.test/pricing");
    EXPECT_TRUE(own.Success);
    EXPECT_EQ(own.Message, "已在浏览器打开");
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{"https://shop.korvex.test/pricing"}));
    events.clear();

    // Signed in, a site path opens through the hand-off that signs the browser in too.
    ASSERT_TRUE(signInThroughTheService().Success);
    // The path has no leading slash and carries a query; both must be accepted.
    const LoginResult handed = service->OpenSiteInBrowser("dashboard?item=files");
    EXPECT_TRUE(handed.Success) << handed.Message;
    EXPECT_EQ(handed.Message, "已在浏览器打开，并同步当前登录账号");
    ASSERT_EQ(openedURLs().size(), 1u);
    EXPECT_TRUE(openedURLs()[0].starts_with(site->baseURL() + "/")) << openedURLs()[0];
    // The opened URL must lie on the site yet differ from the plain page address, which would
    // leave the browser signed out.
    EXPECT_NE(openedURLs()[0], site->baseURL() + "/dashboard?item=files");

    events.clear();
    ASSERT_TRUE(service->OpenRegisterPage().has_value());
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{site->baseURL() + "/register"}));
}

TEST_F(AuthServiceTest, CatalogPreviewFallsBackToTheHomepageSettings) {
    ASSERT_TRUE(signInThroughTheService().Success);
    const utils::json published = service->OpenCatalogHomepagePreview();
    EXPECT_EQ(published["success"], true);
    EXPECT_EQ(published["fallback_settings"], false);
    // The path of the public page is reported only when that page is opened; the fallback below
    // compares the whole object and has no path.
    EXPECT_EQ(published["path"], "/@demo-shop");

    // Makes the site answer as if the account had no public page, while the user stays signed in.
    site->setCatalog({.exists = false, .slug = "", .status = 0});
    const utils::json unpublished = service->OpenCatalogHomepagePreview();
    EXPECT_EQ(unpublished, (utils::json{{"success", true},
                                        {"fallback_settings", true},
                                        {"message", "尚未开通或未公开公共主页，已打开主页设置"}}));

    // Signed out, the profile cannot be read: its refusal is the message and the settings page opens.
    service->Logout();
    // Drops the URLs of the two earlier previews, so the last check sees just the page opened by
    // this call.
    events.clear();
    const utils::json refused = service->OpenCatalogHomepagePreview();
    // Falling back still counts as success, because a page was opened; fallback_settings tells
    // which kind.
    EXPECT_EQ(refused["success"], true);
    EXPECT_EQ(refused["fallback_settings"], true);
    EXPECT_FALSE(refused["message"].get<std::string>().empty());
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{site->baseURL() + "/dashboard?item=homepage"}));
}

}  // namespace
}  // namespace auth
