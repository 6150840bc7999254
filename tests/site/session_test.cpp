#include <filesystem>
#include <thread>

#include "app/site/session.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/profiles.h"
#include "app/utils/core/encoding.h"
#include "app/utils/files/file_io.h"
#include "platform/secrets.h"
#include "tests/site/site_fixture.h"
#include "tests/system.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;
using testsys::kWindows;
using testsys::PosixMode;

class SiteSession : public sitetest::SiteTest {
  protected:
    // Signs in with a throw-away client and returns the site's session cookie value.
    std::string freshSessionCookie() {
        // The client ends with this function, but its session lives on at the simulator, so the
        // returned value still works in a hand-written session file.
        site::Client client;
        signIn(client);
        const std::string sid = sessionCookie(client);
        EXPECT_FALSE(sid.empty());
        return sid;
    }

    static utils::json demoUser() {
        return utils::json{{"id", 1}, {"username", devsite::kDemoUsername}, {"email", devsite::kDemoEmail}};
    }

    // Whether a request made now by `client` is accepted as signed in by the site.
    static bool siteAcceptsSession(site::Client& client) {
        // Asks the site instead of the client's own flag, because the two can differ: ClearSession
        // drops the flag and keeps the cookies.
        return client.GetJSON("/api?mod=user&act=info").has_value();
    }
};

TEST_F(SiteSession, SurvivesARestartWithTheCookieSealed) {
    // Over HTTPS startSite also sets the CA file variable, so both clients must be built after
    // this line.
    startSite(/*tls=*/true);
    // Started before the sign-in, so the search of the log at the end covers what was logged while
    // signing in, saving and restoring.
    utils::InitLogger();
    std::string sid;
    {
        // This client is gone before the next one is built, so the state can only travel through
        // the file.
        site::Client client;
        signIn(client);
        sid = sessionCookie(client);
        ASSERT_FALSE(sid.empty());
        ASSERT_TRUE(client.saveSession().has_value());
    }
    const fs::path file = utils::SessionFile();
    const std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes.find(sid), std::string::npos);
    if (!kWindows) {
        EXPECT_EQ(PosixMode(file), 0600u);
    }
    EXPECT_NE(bytes.find("\n  \"base_url\""), std::string::npos) << bytes;
    std::vector<std::string> keys;
    // ordered_json keeps the keys in file order; the plain json type sorts them, and the
    // comparison below would not see the written order.
    const utils::ordered_json doc = utils::ordered_json::parse(bytes);
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"base_url", "cookies_enc", "user", "logged_in"}));

    site::Client restarted;
    const auto [user, loggedIn] = restarted.UserSnapshot();
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(user.Username, devsite::kDemoUsername);
    EXPECT_EQ(sessionCookie(restarted), sid);
    EXPECT_TRUE(siteAcceptsSession(restarted));
    EXPECT_EQ(ReadFile(utils::LogPath()).find(sid), std::string::npos);
}

TEST_F(SiteSession, OlderPlainCookiesAreRewrittenSealedAtOnce) {
    devsite::Server& srv = startSite();
    const std::string sid = freshSessionCookie();
    // The trailing slash on base_url must not make the file count as another site's.
    const utils::json old = {{"base_url", srv.baseURL() + "/"},
                             {"cookies", {{devsite::kSessionCookie, sid}, {"empty", ""}}},
                             {"user", demoUser()},
                             {"logged_in", true}};
    WriteFile(utils::SessionFile(), old.dump(2));

    site::Client client;
    EXPECT_TRUE(client.UserSnapshot().second);
    EXPECT_TRUE(siteAcceptsSession(client));
    // No test code saves after WriteFile, so the change from cookies to cookies_enc is the
    // client's own doing.
    const utils::json now = utils::ParseJSON(ReadFile(utils::SessionFile())).value();
    EXPECT_FALSE(now.contains("cookies"));
    ASSERT_TRUE(now.contains("cookies_enc"));
    EXPECT_EQ(now.dump().find(sid), std::string::npos);
    // The file was first created by WriteFile, so the mode has to come from the client's rewrite.
    if (!kWindows) {
        EXPECT_EQ(PosixMode(utils::SessionFile()), 0600u);
    }

    // A second restart shows that the rewritten file can be opened again and holds the same
    // cookie.
    site::Client again;
    EXPECT_EQ(sessionCookie(again), sid);
}

TEST_F(SiteSession, FileOfAnotherSiteRestoresNothingAndRedirectsNothing) {
    devsite::Server& srv = startSite();
    const std::string sid = freshSessionCookie();
    // Sealed with the real session key, so the cookies could be opened; only the foreign base_url
    // can be the reason they are not restored.
    const std::string sealed =
        site::SealStringMap({{devsite::kSessionCookie, sid}}, site::SessionKeyFile()).value();
    const utils::json file = {{"base_url", "https://elsewhere.example"},
                              {"cookies_enc", sealed},
                              {"user", demoUser()},
                              {"logged_in", true}};
    WriteFile(utils::SessionFile(), file.dump(2));

    site::Client client;
    EXPECT_EQ(client.BaseURL(), srv.baseURL());
    EXPECT_FALSE(client.UserSnapshot().second);
    // Neither the site named in the file nor the configured one may receive the cookies.
    EXPECT_TRUE(client.CookiesFor("https://elsewhere.example/").empty());
    EXPECT_TRUE(client.CookiesFor(srv.baseURL()).empty());
    // Drops the requests of the helper's sign-in, so the one request counted below is this
    // client's.
    srv.clearRequests();
    EXPECT_FALSE(siteAcceptsSession(client));
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_TRUE(srv.requests()[0].cookies.empty());
}

TEST_F(SiteSession, UnopenableSealedCookiesRestoreNothing) {
    devsite::Server& srv = startSite();
    const std::string sid = freshSessionCookie();
    const std::string otherKey = (env.root() / "other-user.key").string();
    struct Case {
        const char* what;
        std::string cookiesEnc;
    };
    // The cases fail at different steps: the first is not Base64, the second decodes to 64 bytes
    // that were never sealed, and the third is a proper seal under a key the client does not use.
    std::vector<Case> cases = {
        {"not Base64", "@@not base64@@"},
        {"random bytes", utils::Base64Encode(std::string(64, '\x5a'))},
    };
    // Windows seals for the user's account (the Data Protection API): there is no other key.
    if (!kWindows)
        cases.push_back({"sealed with another key",
                         site::SealStringMap({{devsite::kSessionCookie, sid}}, otherKey).value()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const utils::json file = {{"base_url", srv.baseURL()},
                                  {"cookies_enc", c.cookiesEnc},
                                  {"user", demoUser()},
                                  {"logged_in", true}};
        WriteFile(utils::SessionFile(), file.dump(2));
        site::Client client;
        // The file says logged_in, but without its cookies the user is dropped too, both the flag
        // and the name.
        EXPECT_FALSE(client.UserSnapshot().second);
        EXPECT_EQ(client.UserSnapshot().first.Username, "");
        EXPECT_TRUE(client.CookiesFor(srv.baseURL()).empty());
        EXPECT_TRUE(fs::exists(utils::SessionFile()));  // left for the next save to overwrite
    }
}

TEST_F(SiteSession, ProfileSwitchLoadsThatProfilesSessionOnly) {
    devsite::Server& srv = startSite();
    const std::string firstID = utils::ActiveProfileID();
    site::Client client;
    signIn(client);
    const std::string sid = sessionCookie(client);
    // Has to happen before the switch, so that the session is stored for the first profile.
    ASSERT_TRUE(client.saveSession().has_value());

    // Both profiles share one site address, so a session taken over by mistake would still be
    // accepted by the site and show up below.
    const utils::SiteProfile second = utils::AddProfile("second", srv.baseURL()).value();
    ASSERT_TRUE(utils::SwitchProfile(second.ID).has_value());
    // The address passed here is not adopted: the client stays at the configured site.
    client.ReloadSessionForProfile(second.ID, "https://elsewhere.example/");
    EXPECT_EQ(client.BaseURL(), srv.baseURL());
    EXPECT_FALSE(client.UserSnapshot().second);
    EXPECT_TRUE(client.CookiesFor(srv.baseURL()).empty());
    EXPECT_FALSE(siteAcceptsSession(client));

    ASSERT_TRUE(utils::SwitchProfile(firstID).has_value());
    // The previous reload emptied this client's cookies, so the same value can only come back from
    // the first profile's file.
    client.ReloadSessionForProfile(firstID, srv.baseURL());
    EXPECT_TRUE(client.UserSnapshot().second);
    EXPECT_EQ(sessionCookie(client), sid);
    EXPECT_TRUE(siteAcceptsSession(client));
}

TEST_F(SiteSession, ClearSessionKeepsCookiesButForgetsTheUser) {
    startSite();
    site::Client client;
    signIn(client);
    ASSERT_TRUE(client.saveSession().has_value());
    client.ClearSession();
    EXPECT_FALSE(client.UserSnapshot().second);
    EXPECT_FALSE(fs::exists(utils::SessionFile()));
    // The cookies remain in this client's memory only; with the file removed, the restarted client
    // below finds nothing to restore.
    EXPECT_FALSE(sessionCookie(client).empty());

    site::Client restarted;
    EXPECT_FALSE(restarted.UserSnapshot().second);
}

TEST_F(SiteSession, ConcurrentSavesLeaveOneWholeFile) {
    startSite();
    site::Client client;
    signIn(client);
    // Shared by four threads that make ten saves each, 40 in all on one client, hence the atomic
    // counter.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (!client.saveSession()) ++failures;
            }
        });
    }
    // The threads must be finished before the directory is searched, since a save still running
    // could have its temporary file there.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(site::ReadSessionFile(utils::SessionFile()).has_value());
    for (const auto& entry : fs::directory_iterator(utils::FsPath(utils::SessionFile()).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    site::Client restarted;
    EXPECT_TRUE(siteAcceptsSession(restarted));
}

// On Windows the seal is the Data Protection API's, for the user's account: no key file, no other key.
TEST_F(SiteSession, SealedMapsOpenOnlyWithTheirKey) {
    const std::string key = (env.root() / "data" / "session.key").string();
    const std::string otherKey = (env.root() / "other.key").string();
    const std::map<std::string, std::string> cookies = {{"kvx_sid", "s3cr3t"}, {"lang", "zh-CN"}};

    const std::string sealed = site::SealStringMap(cookies, key).value();
    EXPECT_EQ(sealed.find("s3cr3t"), std::string::npos);
    // White space around the sealed text is ignored when opening.
    EXPECT_EQ(site::OpenStringMap("  " + sealed + "\n", key).value(), cookies);
    if (!kWindows) {
        // The first seal created this key file, which holds 32 bytes and is readable and writable
        // by its owner alone.
        EXPECT_EQ(PosixMode(key), 0600u);
        EXPECT_EQ(fs::file_size(key), 32u);
    }
    // An empty map survives the round trip, and blank text opens as an empty map too, not as an
    // error.
    EXPECT_TRUE(site::OpenStringMap(site::SealStringMap({}, key).value(), key).value().empty());
    EXPECT_TRUE(site::OpenStringMap(" \n", key).value().empty());
    EXPECT_NE(site::SealStringMap(cookies, key).value(), sealed);  // a fresh nonce every time

    if (!kWindows) {
        // Must run before the seal below, which creates otherKey: first the missing key is tested,
        // then a valid but different one.
        EXPECT_FALSE(site::OpenStringMap(sealed, otherKey).has_value());  // no key there at all
        (void)site::SealStringMap(cookies, otherKey).value();             // now another key exists
        EXPECT_FALSE(site::OpenStringMap(sealed, otherKey).has_value());
    }

    // A bit of the sealed data flipped. (Wine's Data Protection API checks only the data and its
    // signature at the blob's end, not the header before them, where the middle of a short blob lies.)
    std::string tampered = utils::Base64Decode(sealed).value();
    // Flips the lowest bit of one byte. For a blob of 80 bytes that is index 56 on Windows and
    // index 40 elsewhere.
    tampered[kWindows ? tampered.size() - 24 : tampered.size() / 2] ^= 1;
    // Encoded again so that the text is valid Base64 and the failure comes from opening the seal.
    EXPECT_FALSE(site::OpenStringMap(utils::Base64Encode(tampered), key).has_value());

    // Empty input is refused at this lower level in both directions, unlike the empty map and
    // blank text above.
    EXPECT_EQ(platform::ProtectData("", key).error(), "empty secret");
    EXPECT_EQ(platform::UnprotectData("", key).error(), "empty ciphertext");
}

TEST_F(SiteSession, KeyFileIsNeverFollowedThroughALink) {
    if (kWindows) GTEST_SKIP() << "no key file on Windows (the Data Protection API seals), nor links there";
    const fs::path target = env.root() / "elsewhere.bin";
    WriteFile(target, "not a key");
    const fs::path key = env.root() / "linked.key";
    fs::create_symlink(target, key);
    // Sealing must fail, and the file behind the link must also keep its content, so no new key
    // was written through the link.
    EXPECT_FALSE(platform::ProtectData("{}", key.string()).has_value());
    EXPECT_EQ(ReadFile(target), "not a key");
}

}  // namespace
