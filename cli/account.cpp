#include "cli/account.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <set>

#include "app/services/auth/service.h"
#include "app/services/upload/service.h"
#include "app/single_instance.h"
#include "app/site/client.h"
#include "app/store/store.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/encoding.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "cli/stdin_image.h"
#include "cli/terminal.h"

namespace cli {
namespace {

// `links` reads the whole task list (a local database); what it prints is limited by --limit.
constexpr int64_t kEveryTask = std::numeric_limits<int64_t>::max();

// One line of standard input after a prompt on standard error; nullopt at the end of input.
std::optional<std::string> ask(const char* prompt, bool secret = false) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    return ReadLine(secret);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "korvex: %s\n", BackendText(message).c_str());
    return 1;
}

// The captcha picture (a data URL) kept as a file whose path is shown; its key and the answer typed.
struct CaptchaAnswer {
    std::string key;
    std::string answer;
};

// The desktop's image viewer; without one (or a desktop to open it on) the picture's path, shown
// already, is the way to it.
void viewPicture(const std::string& path) {
    switch (OpenInViewer(path)) {
        case ViewerOutcome::Opened:
            return;
        case ViewerOutcome::NoViewer:
            std::fprintf(
                stderr, "%s\n",
                Text(
                    "korvex: --view needs xdg-open (Debian package xdg-utils); open the picture "
                    "above in any image viewer",
                    "korvex：--view 需要 xdg-open（Debian 软件包 xdg-utils）；请用任意看图程序打开上面的图片")
                    .c_str());
            return;
        case ViewerOutcome::NotOpened:
            std::fprintf(stderr, "%s\n",
                         Text("korvex: the image viewer could not be opened (no desktop here?); open the "
                              "picture above in any image viewer",
                              "korvex：无法打开看图程序（没有桌面环境？）；请用任意看图程序打开上面的图片")
                             .c_str());
            return;
    }
}

utils::Result<CaptchaAnswer> solveCaptcha(auth::Service& auth, bool view) {
    const auth::CaptchaResult captcha = auth.FetchCaptcha();
    if (!captcha.Success) return utils::Fail(captcha.Message);
    if (!captcha.Enabled) return CaptchaAnswer{captcha.Key, ""};
    const size_t comma = captcha.Image.find(',');
    utils::Result<std::string> bytes =
        utils::Base64Decode(comma == std::string::npos ? captcha.Image : captcha.Image.substr(comma + 1));
    if (!bytes) return utils::Fail("captcha: " + bytes.error().message());
    const std::string extension = ImageExtension(*bytes);
    utils::Result<std::string> path =
        SaveCacheFile(*bytes, "captcha." + (extension.empty() ? std::string("png") : extension));
    if (!path) return utils::Fail(path.error());
    std::fprintf(stderr, "captcha image: %s\n", path->c_str());
    if (view) viewPicture(*path);
    std::optional<std::string> answer = ask("captcha: ");
    RemoveCacheFile(*path);
    if (!answer) return utils::Fail("no captcha answer");
    return CaptchaAnswer{captcha.Key, *answer};
}

// Sign-in state is one state: the running window (or harness, or a command running its queue) reads
// the saved session again. 1 when it runs but could not follow.
int tellRunningCopy(bool signedIn) {
    utils::Result<std::optional<utils::json>> told = app::AnnounceSessionChange();
    if (!told)
        return fail(Format(
            "the running window could not be told ({}); it keeps its own sign-in until it "
            "is restarted",
            "未能通知运行中的窗口（{}）；它会保持原来的登录状态，直到重新启动", {told.error().message()}));
    if (!*told) return 0;
    if ((*told)->value("logged_in", false) != signedIn)
        return fail(
            Text("the running window did not take the saved session", "运行中的窗口未能读取保存的会话"));
    std::fprintf(
        stderr, "%s\n",
        (signedIn ? Text("korvex: the running window is signed in too", "korvex：运行中的窗口也已登录")
                  : Text("korvex: the running window is signed out too", "korvex：运行中的窗口也已退出登录"))
            .c_str());
    return 0;
}

int reportLogin(const auth::LoginResult& r) {
    if (!r.Success) return fail(r.Message);
    std::printf("%s: %s\n", BackendText(r.Message).c_str(), r.Username.c_str());
    return tellRunningCopy(true);
}

int loginByCode(auth::Service& auth, const LoginOptions& o) {
    utils::Result<CaptchaAnswer> captcha = solveCaptcha(auth, o.view);
    if (!captcha) return fail(captcha.error().message());
    const auth::LoginResult sent = auth.SendEmailCode(o.email, captcha->answer, captcha->key);
    if (!sent.Success) return fail(sent.Message);
    std::fprintf(stderr, "%s\n", BackendText(sent.Message).c_str());
    std::optional<std::string> code = ask("e-mail code: ");
    if (!code) return fail("no e-mail code");
    return reportLogin(auth.LoginByCode(o.email, *code, o.remember));
}

// Standard input is read in a fixed order: the user name if no option gave it, the password, then
// the captcha answer if one is wanted. Piped input must supply its lines in that order.
int loginByPassword(auth::Service& auth, const LoginOptions& o) {
    std::optional<std::string> user = o.username.empty() ? ask("user name: ") : o.username;
    if (!user) return fail("no user name");
    // With passwordStdin there is no prompt and the terminal's echo is left alone.
    std::optional<std::string> password = ask(o.passwordStdin ? "" : "password: ", !o.passwordStdin);
    if (!password) return fail("no password");
    utils::Result<CaptchaAnswer> captcha = solveCaptcha(auth, o.view);
    if (!captcha) return fail(captcha.error().message());
    return reportLogin(auth.Login(*user, *password, o.remember, captcha->answer, captcha->key));
}

// Reports the failure itself, so a caller only decides whether it can go on: RunStatus does,
// RunLinks returns 1.
std::optional<store::Store> openStore() {
    utils::Result<store::Store> opened = store::Store::Open();
    if (!opened) {
        (void)fail("task database: " + opened.error().message());
        return std::nullopt;
    }
    return std::move(*opened);
}

// Without storage figures both of their lines are left out; RunStatus prints the reason afterwards
// on standard error.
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
    // The fixed list sets the order and shows states absent from the map as 0: {done: 3} prints
    // "waiting 0 queued 0 uploading 0 done 3 failed 0".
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
    if (auth.GetSession().LoggedIn && auth.RefreshMe().Success) {
        std::fprintf(
            stderr, "%s\n",
            Format("korvex: already signed in as {} (korvex logout signs out)",
                   "korvex：已经以 {} 的身份登录（korvex logout 可退出登录）", {auth.GetSession().Username})
                .c_str());
        return 0;
    }
    return options.email.empty() ? loginByPassword(auth, options) : loginByCode(auth, options);
}

int RunLogout() {
    utils::InitLogger();
    site::Client client;
    auth::Service auth(client);
    std::printf("%s\n", BackendText(auth.Logout().Message).c_str());
    return tellRunningCopy(false);
}

int RunStatus(const StatusOptions& options) {
    utils::InitLogger();
    site::Client client;
    auth::Service auth(client);
    std::optional<store::Store> store = openStore();
    // A database that did not open is passed on as a null pointer, so the account part can still
    // be shown.
    upload::Service uploads(client, store ? &*store : nullptr);
    // The saved session is checked with the site; a refused one signs the client out.
    const auth::LoginResult me = auth.GetSession().LoggedIn ? auth.RefreshMe() : auth::LoginResult{};
    // Read again because the refresh above may have ended the session; the first GetSession would
    // be out of date here.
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
    // Errors come after the report, on standard error, so JSON on standard output stays whole.
    // When no refresh was made, me has an empty message and prints nothing.
    if (session.LoggedIn && !storage) (void)fail(storage.error().message());
    if (!me.Success && !me.Message.empty()) (void)fail(me.Message);
    // Success needs a live session and its storage figures; a task database that failed to open
    // does not change the status.
    return session.LoggedIn && storage ? 0 : 1;
}

int RunLinks(const LinksOptions& options) {
    std::optional<store::Store> store = openStore();
    if (!store) return 1;
    utils::Result<std::vector<store::UploadTask>> tasks = store->ListTasks(kEveryTask);
    if (!tasks) return fail(tasks.error().message());
    const std::string format =
        options.format.empty() ? utils::GetConfig()->DefaultLinkFormat : options.format;
    // Newest first; a file uploaded again is listed once, with its latest task.
    std::set<std::string> seen;
    std::vector<const store::UploadTask*> shown;
    for (const store::UploadTask& t : *tasks) {
        const bool done = t.Status == store::kStatusDone;
        const bool failed = t.Status == store::kStatusFailed;
        if (!options.all && (options.failed ? !failed : !done)) continue;
        if (!seen.insert(t.LocalPath).second) continue;
        shown.push_back(&t);
    }
    const size_t total = shown.size();
    if (options.limit > 0 && shown.size() > static_cast<size_t>(options.limit))
        shown.resize(static_cast<size_t>(options.limit));
    for (const store::UploadTask* t : shown) {
        const bool done = t->Status == store::kStatusDone;
        const LinkFields links{t->FileName, t->DirectLink, t->ExternalLink};
        const std::string link = done ? FormatUploadLink(links, format) : "";
        if (options.json) {
            const FileRecord record{.path = t->LocalPath,
                                    .name = t->FileName,
                                    .status = t->Status,
                                    .links = links,
                                    .fileID = t->RemoteID,
                                    .error = t->ErrorMsg,
                                    .errorCode = {}};
            std::printf("%s\n", utils::DumpJSON(RecordJSON(record, format)).c_str());
        } else if (options.all) {
            std::printf("%s\t%s\t%s\n", t->Status.c_str(), t->LocalPath.c_str(),
                        (done ? link : t->ErrorMsg).c_str());
        } else if (options.failed) {
            std::printf("%s\t%s\n", t->LocalPath.c_str(), t->ErrorMsg.c_str());
        } else {
            std::printf("%s\n", link.c_str());
        }
    }
    if (shown.size() < total)
        std::fprintf(stderr, "%s\n",
                     Format("korvex: the newest {} of {} shown (--limit N shows more, --limit 0 all)",
                            "korvex：显示最新的 {} 条，共 {} 条（--limit N 显示更多，--limit 0 显示全部）",
                            {std::to_string(shown.size()), std::to_string(total)})
                         .c_str());
    return 0;
}

}  // namespace cli
