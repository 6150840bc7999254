// No secret reaches the disk in the clear: after sign-ins with a password and captcha and with a
// mailed code, uploads and a sign-out through the harness, with debug logging on, no file of the
// home (data directory, log, configuration, session, task database) holds any of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/utils/imaging/image.h"
#include "tests/bridge/harness_process.h"
#include "tests/support/temp_env.h"
#include "tools/devsite/server.h"

namespace {

namespace fs = std::filesystem;
using harnesstest::HarnessProcess;
using harnesstest::json;
using namespace std::chrono_literals;

json result(const json& reply) {
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
    return reply.contains("result") ? reply["result"] : json();
}

class SecretsOnDisk : public ::testing::Test {
  protected:
    SecretsOnDisk() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_FALSE(site.startError().has_value());
        testsupport::WriteFile(env.workDir() / "config" / "config.json",
                               json{{"app", {{"debug", true}}}}.dump());
    }

    // A fresh captcha and its answer, which the test keeps as a secret.
    std::pair<std::string, std::string> captcha(HarnessProcess& h) {
        const json c = result(h.call("auth.Service.FetchCaptcha"));
        EXPECT_EQ(c["success"], true) << c.dump();
        const std::string key = c.value("key", "");
        const std::string answer = site.captchaAnswer(key);
        secrets.insert(answer);
        return {key, answer};
    }

    // Every file of the home except the test's own images holds none of the secrets, nor any cookie
    // value the client has sent back to the site so far.
    void expectNoSecretOnDisk(const std::string& stage) {
        for (const devsite::Server::Seen& r : site.requests()) {
            for (const auto& [name, value] : r.cookies)
                if (value.size() >= 6) secrets.insert(value);
        }
        EXPECT_GT(secrets.size(), 4u);
        size_t scanned = 0;
        for (const auto& entry : fs::recursive_directory_iterator(env.root())) {
            if (!entry.is_regular_file() || entry.path().parent_path().filename() == "upload") continue;
            ++scanned;
            const std::string bytes = testsupport::ReadFile(entry.path());
            for (const std::string& secret : secrets)
                EXPECT_EQ(bytes.find(secret), std::string::npos)
                    << stage << ": " << entry.path().string() << " holds the secret " << secret;
        }
        EXPECT_GE(scanned, 3u) << stage;  // the configuration, the log and the task database at least
    }

    testsupport::TempEnv env;
    devsite::Server site;
    std::set<std::string> secrets = {devsite::kDemoPassword};
};

TEST_F(SecretsOnDisk, NoPasswordCaptchaCodeOrCookieIsWrittenInTheClear) {
    {
        HarnessProcess h(site.baseURL());
        // A mailed code first, then the password, both remembered so that the session is kept on disk.
        auto [key, answer] = captcha(h);
        EXPECT_EQ(result(h.call("auth.Service.SendEmailCode", {devsite::kDemoEmail, answer, key}))["success"],
                  true);
        const std::string code = site.emailCode(devsite::kDemoEmail);
        ASSERT_FALSE(code.empty());
        secrets.insert(code);
        EXPECT_EQ(result(h.call("auth.Service.LoginByCode", {devsite::kDemoEmail, code, true}))["success"],
                  true);
        EXPECT_EQ(result(h.call("auth.Service.Logout"))["success"], true);
        std::tie(key, answer) = captcha(h);
        EXPECT_EQ(result(h.call("auth.Service.Login", {devsite::kDemoUsername, devsite::kDemoPassword, true,
                                                       answer, key}))["success"],
                  true);

        const auto png = utils::EncodePNG(utils::MakeImage(8, 6, 10, 200, 30));
        ASSERT_TRUE(png.has_value());
        const fs::path file = env.root() / "upload" / "a.png";
        testsupport::WriteFile(file, *png);
        const size_t from = h.count();
        ASSERT_FALSE(result(h.call("upload.Service.AddFiles", {json::array({file.string()}), 0})).is_null());
        EXPECT_EQ(result(h.call("upload.Service.StartUpload", {0}))["success"], true);
        EXPECT_FALSE(h.waitEvent("upload:complete", {}, from, 60s).is_null());
        // Signed in and remembered: the session is on disk now, and again after the sign-out.
        EXPECT_EQ(result(h.call("auth.Service.RefreshMe"))["success"], true);
        bool sessionKept = false;
        for (const auto& e : fs::directory_iterator(env.dataDir()))
            sessionKept = sessionKept || e.path().filename().string().starts_with("session_");
        EXPECT_TRUE(sessionKept);
        expectNoSecretOnDisk("signed in");
        EXPECT_EQ(result(h.call("auth.Service.Logout"))["success"], true);
        h.closeStdin();
        EXPECT_EQ(h.waitExit(), 0);
    }
    expectNoSecretOnDisk("after the sign-out and the end of the run");
    EXPECT_TRUE(fs::exists(env.dataDir() / "logs" / "client.log"));
}

}  // namespace
