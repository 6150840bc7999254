#include "cli/account.h"

#include <cstdio>
#include <optional>

#include "app/services/auth/service.h"
#include "app/services/upload/service.h"
#include "app/site/client.h"
#include "app/store/store.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/encoding.h"
#include "app/utils/files/file_io.h"
#include "cli/report.h"
#include "cli/stdin_image.h"
#include "cli/terminal.h"

namespace cli {
namespace {

// The newest tasks `links` looks at, as the window's copy of all links does.
constexpr int64_t kListedTasks = 500;

// One line of standard input after a prompt on standard error; nullopt at the end of input.
std::optional<std::string> ask(const char* prompt, bool secret = false) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    return ReadLine(secret);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "korvex: %s\n", message.c_str());
    return 1;
}

// The captcha picture (a data URL) kept as a file whose path is shown; its key and the answer typed.
struct CaptchaAnswer {
    std::string key;
    std::string answer;
};

utils::Result<CaptchaAnswer> solveCaptcha(auth::Service& auth, bool view) {
    const auth::CaptchaResult captcha = auth.FetchCaptcha();
    if (!captcha.Success) return utils::Fail(captcha.Message);
    if (!captcha.Enabled) return CaptchaAnswer{captcha.Key, ""};
    const size_t comma = captcha.Image.find(',');
    utils::Result<std::string> bytes =
        utils::Base64Decode(comma == std::string::npos ? captcha.Image : captcha.Image.substr(comma + 1));
    if (!bytes) return utils::Fail("captcha: " + bytes.error().message());
    const std::string extension = ImageExtension(*bytes);
    utils::Result<std::string> path = SaveCacheFile(*bytes, "captcha", extension.empty() ? "png" : extension);
    if (!path) return utils::Fail(path.error());
    std::fprintf(stderr, "captcha image: %s\n", path->c_str());
    if (view) OpenInViewer(*path);
    std::optional<std::string> answer = ask("captcha: ");
    (void)utils::RemoveFile(*path);
    if (!answer) return utils::Fail("no captcha answer");
    return CaptchaAnswer{captcha.Key, *answer};
}

int reportLogin(const auth::LoginResult& r) {
    if (!r.Success) return fail(r.Message);
    std::printf("%s: %s\n", r.Message.c_str(), r.Username.c_str());
    return 0;
}

int loginByCode(auth::Service& auth, const LoginOptions& o) {
    utils::Result<CaptchaAnswer> captcha = solveCaptcha(auth, o.view);
    if (!captcha) return fail(captcha.error().message());
    const auth::LoginResult sent = auth.SendEmailCode(o.email, captcha->answer, captcha->key);
    if (!sent.Success) return fail(sent.Message);
    std::fprintf(stderr, "%s\n", sent.Message.c_str());
    std::optional<std::string> code = ask("e-mail code: ");
    if (!code) return fail("no e-mail code");
    return reportLogin(auth.LoginByCode(o.email, *code, o.remember));
}

int loginByPassword(auth::Service& auth, const LoginOptions& o) {
    std::optional<std::string> user = o.username.empty() ? ask("user name: ") : o.username;
    if (!user) return fail("no user name");
    std::optional<std::string> password = ask(o.passwordStdin ? "" : "password: ", !o.passwordStdin);
    if (!password) return fail("no password");
    utils::Result<CaptchaAnswer> captcha = solveCaptcha(auth, o.view);
    if (!captcha) return fail(captcha.error().message());
    return reportLogin(auth.Login(*user, *password, o.remember, captcha->answer, captcha->key));
}

std::optional<store::Store> openStore() {
    utils::Result<store::Store> opened = store::Store::Open();
    if (!opened) {
        (void)fail("task database: " + opened.error().message());
        return std::nullopt;
    }
    return std::move(*opened);
}

void printStatusText(const auth::SessionInfo& s, const utils::Result<utils::json>& storage,
                     const std::map<std::string, int64_t>& queue) {
    std::printf("site: %s\n", s.BaseURL.c_str());
    if (!s.LoggedIn) {
        std::printf("user: not signed in (korvex login)\n");
    } else {
        std::printf("user: %s (id %lld)\n", s.Username.c_str(), static_cast<long long>(s.UserID));
        if (s.VIPValid)
            std::printf("membership: %s, %s until %s\n", s.VIPLevelName.c_str(), s.VIPPlanName.c_str(),
                        s.VIPExpireAtStr.c_str());
    }
    if (storage) {
        const utils::json& st = *storage;
        std::printf("storage: %s of %s (%.1f%%)\n", st.value("used_str", "").c_str(),
                    st.value("limit_str", "").c_str(), st.value("usage_percent", 0.0));
        std::printf("traffic: %s of %s (%.1f%%)\n", st.value("traffic_used_str", "").c_str(),
                    st.value("traffic_limit_str", "").c_str(), st.value("traffic_usage_percent", 0.0));
    }
    std::printf("queue:");
    for (const char* key : {"waiting", "queued", "uploading", "done", "failed"}) {
        auto it = queue.find(key);
        std::printf(" %s %lld", key, static_cast<long long>(it == queue.end() ? 0 : it->second));
    }
    std::printf("\n");
}

}  // namespace

int RunLogin(const LoginOptions& options) {
    utils::InitLogger();
    site::Client client;
    auth::Service auth(client);
    return options.email.empty() ? loginByPassword(auth, options) : loginByCode(auth, options);
}

int RunLogout() {
    utils::InitLogger();
    site::Client client;
    auth::Service auth(client);
    std::printf("%s\n", auth.Logout().Message.c_str());
    return 0;
}

int RunStatus(const StatusOptions& options) {
    utils::InitLogger();
    site::Client client;
    auth::Service auth(client);
    std::optional<store::Store> store = openStore();
    upload::Service uploads(client, store ? &*store : nullptr);
    // The saved session is checked with the site; a refused one signs the client out.
    const auth::LoginResult me = auth.GetSession().LoggedIn ? auth.RefreshMe() : auth::LoginResult{};
    const auth::SessionInfo session = auth.GetSession();
    const utils::Result<utils::json> storage =
        session.LoggedIn ? auth.GetStorage() : utils::Result<utils::json>(utils::Fail("not signed in"));
    const std::map<std::string, int64_t> queue = uploads.QueueSummary();
    if (options.json) {
        utils::json out = {{"session", auth::ToJSON(session)}, {"queue", queue}};
        if (storage) out["storage"] = *storage;
        std::printf("%s\n", utils::DumpJSON(out).c_str());
    } else {
        printStatusText(session, storage, queue);
    }
    if (session.LoggedIn && !storage) (void)fail(storage.error().message());
    if (!me.Success && !me.Message.empty()) (void)fail(me.Message);
    return session.LoggedIn && storage ? 0 : 1;
}

int RunLinks(const LinksOptions& options) {
    std::optional<store::Store> store = openStore();
    if (!store) return 1;
    utils::Result<std::vector<store::UploadTask>> tasks = store->ListTasks(kListedTasks);
    if (!tasks) return fail(tasks.error().message());
    const std::string format =
        options.format.empty() ? utils::GetConfig()->DefaultLinkFormat : options.format;
    for (const store::UploadTask& t : *tasks) {
        const bool done = t.Status == store::kStatusDone;
        const bool failed = t.Status == store::kStatusFailed;
        if (!options.all && (options.failed ? !failed : !done)) continue;
        const std::string link =
            done ? FormatUploadLink({t.FileName, t.DirectLink, t.ExternalLink}, format) : "";
        if (options.json) {
            utils::json record = {{"path", t.LocalPath}, {"name", t.FileName}, {"status", t.Status}};
            if (done) record["link"] = link;
            if (failed) record["error"] = t.ErrorMsg;
            std::printf("%s\n", utils::DumpJSON(record).c_str());
        } else if (options.all) {
            std::printf("%s\t%s\t%s\n", t.Status.c_str(), t.LocalPath.c_str(),
                        (done ? link : t.ErrorMsg).c_str());
        } else if (options.failed) {
            std::printf("%s\t%s\n", t.LocalPath.c_str(), t.ErrorMsg.c_str());
        } else {
            std::printf("%s\n", link.c_str());
        }
    }
    return 0;
}

}  // namespace cli
