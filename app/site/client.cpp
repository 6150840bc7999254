#include "app/site/client.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/site/cookies.h"
#include "app/site/session.h"
#include "app/site/transport.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/profiles.h"
#include "app/utils/core/encoding.h"
#include "app/utils/files/file_io.h"

namespace site {
namespace {

// Counted in bytes: a body of 200 is quoted whole, one of 201 is cut to its first 200 and gets
// "...".
constexpr size_t kInvalidJSONPreview = 200;

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // The last position always exists here, since a non-space character was found above. For " a b
    // " it is 3 and the first is 1, so 3 characters are kept.
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Trimmed of white space and of every trailing "/".
std::string cleanAddress(std::string_view address) {
    std::string_view s = trimSpace(address);
    while (s.ends_with('/'))
        s.remove_suffix(1);
    return std::string(s);
}

// Empty when the address cannot be split or is not http(s). loadSession tests for that before it
// compares hosts.
std::string hostOf(std::string_view url) {
    URLParts parts;
    return SplitURL(url, parts) ? parts.host : std::string();
}

utils::Error invalidJSON(const std::string& body) {
    const std::string shown =
        body.size() > kInvalidJSONPreview ? body.substr(0, kInvalidJSONPreview) + "..." : body;
    return utils::Error("invalid json: " + shown);
}

// The envelope every API reply shares.
struct Envelope {
    bool success = false;
    std::string message;
    int64_t errorCode = 0;
    utils::json data;
};

}  // namespace

utils::Result<utils::json> decodeAPI(const Reply& reply) {
    // A 5xx reply (an overloaded or restarting site, its proxy's error page) may pass when tried again.
    const auto failure = [&reply](utils::Error e) {
        return utils::Fail(reply.status >= 500 ? std::move(e).markedTransient() : std::move(e));
    };
    utils::Result<utils::json> doc = utils::ParseJSON(reply.body);
    if (!doc) return failure(invalidJSON(reply.body));
    Envelope env;
    const utils::Status st = utils::Decoder(*doc, "site.apiEnvelope")
                                 .field("success", env.success)
                                 .field("message", env.message)
                                 .field("error_code", env.errorCode)
                                 .field("data", env.data)
                                 .status();
    if (!st) return failure(invalidJSON(reply.body));
    if (env.success) return env.data;
    const int64_t code = env.errorCode != 0 ? env.errorCode : reply.status;
    return failure(utils::Error::API(code, env.message.empty() ? "request failed" : env.message));
}

utils::ordered_json ToJSON(const UserInfo& u) {
    utils::ordered_json out;
    out["id"] = u.ID;
    out["username"] = u.Username;
    out["email"] = u.Email;
    out["vip"] = u.VIP;
    out["vip_level"] = u.VIPLevel;
    out["vip_level_name"] = u.VIPLevelName;
    out["vip_plan_name"] = u.VIPPlanName;
    out["vip_expire_at"] = u.VIPExpireAt;
    out["vip_expire_at_str"] = u.VIPExpireAtStr;
    return out;
}

utils::Status FromJSON(const utils::json& value, UserInfo& u) {
    return utils::Decoder(value, "site.UserInfo")
        .field("id", u.ID)
        .field("username", u.Username)
        .field("email", u.Email)
        .field("vip", u.VIP)
        .field("vip_level", u.VIPLevel)
        .field("vip_level_name", u.VIPLevelName)
        .field("vip_plan_name", u.VIPPlanName)
        .field("vip_expire_at", u.VIPExpireAt)
        .field("vip_expire_at_str", u.VIPExpireAtStr)
        .status();
}

struct Client::Impl {
    explicit Impl(const ClientOptions& o) : options(o) {}

    const ClientOptions options;
    mutable std::shared_mutex mu;
    std::string baseURL;             // guarded by mu
    std::shared_ptr<CookieJar> jar;  // guarded by mu; replaced whole, never changed in place
    TransportPtr transport;          // guarded by mu; replaced whole, never changed in place
    UserInfo currentUser;            // guarded by mu
    bool loggedIn = false;           // guarded by mu
    // Serialises writing and removing the session file, so a sign-out cannot be undone by a save
    // that read the state before it. Taken before mu, never held across a network call.
    std::mutex fileMu;
    HandlePool pool;
    // Connections to storage hosts; never given the cookie store.
    HandlePool externalPool;
    // GET replies kept by path. A path's fetch is made under its own mutex, so that callers on other
    // threads wait for its answer rather than ask again; keptMu is never held across a network call
    // (a 401 forgets what was kept).
    struct Kept {
        std::mutex fetching;
        std::optional<utils::json> reply;  // guarded by keptMu; nullopt until fetched
    };
    std::mutex keptMu;
    std::map<std::string, std::unique_ptr<Kept>, std::less<>> kept;  // guarded by keptMu

    void forgetKept() {
        std::lock_guard lock(keptMu);
        for (auto& [path, entry] : kept)
            entry->reply.reset();
    }

    std::string apiURL(std::string_view path) const {
        std::string base;
        {
            std::shared_lock lock(mu);
            base = baseURL;
        }
        // Absolute URLs are never requested through the envelope calls.
        if (path.starts_with("http://") || path.starts_with("https://")) path = "/";
        // The base carries no trailing slash, so exactly one is added when the path lacks it:
        // "user/me" and "/user/me" both give base + "/user/me". An empty path gives base + "/".
        if (path.empty() || path.front() != '/') return base + "/" + std::string(path);
        return base + std::string(path);
    }

    // Picks the transport from the current configuration and swaps it in. Exchanges already under
    // way keep the pointer they copied, so a new proxy setting affects only later ones.
    void applyProxy() {
        const utils::ConfigPtr cfg = utils::GetConfig();
        TransportPtr next;
        if (cfg && cfg->ProxyEnabled && !trimSpace(cfg->ProxyURL).empty()) {
            // A setting that fails validation falls through to the environment's transport, unlike
            // a valid one that curl rejects, which returns early below.
            if (utils::Result<std::string> valid = utils::ValidateProxyURL(cfg->ProxyURL)) {
                next = ProxyTransport(trimSpace(*valid));
                if (!next) return;  // a valid setting curl cannot use: keep the transport we have
            }
        }
        if (!next) next = EnvironmentTransport();
        // Locked only for the swap, so building a transport does not hold up readers. Callers must
        // not hold mu.
        std::unique_lock lock(mu);
        transport = std::move(next);
    }
};

Client::Client() : Client(ClientOptions{}) {}

// The order matters: loadSession restores cookies into the jar, so the jar must exist first.
Client::Client(const ClientOptions& options) : impl_(std::make_unique<Impl>(options)) {
    EnsureCurl();
    impl_->jar = std::make_shared<CookieJar>();
    impl_->baseURL = cleanAddress(utils::DefaultSiteURL());
    impl_->applyProxy();
    loadSession();
    SetBaseURL(utils::DefaultSiteURL());
}

Client::~Client() = default;

std::string Client::BaseURL() const {
    std::shared_lock lock(impl_->mu);
    return impl_->baseURL;
}

// Changes the address only; the user and the cookies stay. The lock is released before applyProxy,
// which takes it again and would otherwise deadlock.
void Client::SetBaseURL(std::string_view address) {
    {
        std::unique_lock lock(impl_->mu);
        impl_->baseURL = cleanAddress(address);
    }
    impl_->applyProxy();
}

// Both values are copied under one lock, so the flag belongs to the user returned with it.
std::pair<UserInfo, bool> Client::UserSnapshot() const {
    std::shared_lock lock(impl_->mu);
    return {impl_->currentUser, impl_->loggedIn};
}

// Changes memory only; the session file keeps its old content until saveSession runs.
void Client::SetUser(const UserInfo& user, bool loggedIn) {
    std::unique_lock lock(impl_->mu);
    impl_->currentUser = user;
    impl_->loggedIn = loggedIn;
}

bool Client::UpdateUserIfSignedIn(const std::function<void(UserInfo&)>& change) {
    std::unique_lock lock(impl_->mu);
    if (!impl_->loggedIn) return false;
    // Runs with mu held exclusively, so the callback must be short and must not call methods of
    // this client that lock mu, such as UserSnapshot or BaseURL; that would deadlock.
    change(impl_->currentUser);
    return true;
}

void Client::ClearSession() {
    impl_->forgetKept();
    std::lock_guard fileLock(impl_->fileMu);
    {
        std::unique_lock lock(impl_->mu);
        impl_->loggedIn = false;
        impl_->currentUser = UserInfo{};
    }
    std::error_code ec;
    std::filesystem::remove(utils::FsPath(utils::SessionFile()), ec);
}

utils::Status Client::saveSession() {
    std::lock_guard fileLock(impl_->fileMu);
    SessionPersist s;
    std::shared_ptr<CookieJar> jar;
    {
        // One lock for all four copies, so the address, user, flag and jar describe the same
        // profile even if a switch happens right after.
        std::shared_lock lock(impl_->mu);
        s.BaseURL = impl_->baseURL;
        s.User = impl_->currentUser;
        s.LoggedIn = impl_->loggedIn;
        jar = impl_->jar;
    }
    const std::map<std::string, std::string> cookies = jar->CookiesFor(s.BaseURL);
    utils::Result<std::string> sealed = SealStringMap(cookies, SessionKeyFile());
    // Sealing comes before writing, so a failure here leaves the existing session file as it was.
    if (!sealed) return utils::Fail(sealed.error());
    s.CookiesEnc = *sealed;
    return WriteSessionFile(utils::SessionFile(), s);
}

// Restores the session in stages and returns at the first one that fails. User and flag are set
// only after the host check and the opening of the cookies have passed, so an early return leaves
// them as the caller had them.
void Client::loadSession() {
    // Traffic always goes to the service's own site: a session file never redirects it.
    const std::string home = cleanAddress(utils::DefaultSiteURL());
    std::shared_ptr<CookieJar> jar;
    {
        std::unique_lock lock(impl_->mu);
        impl_->baseURL = home;
        jar = impl_->jar;
    }
    utils::Result<SessionPersist> file = ReadSessionFile(utils::SessionFile());
    if (!file) return;
    const std::string homeHost = hostOf(home);
    // Only hosts are compared; scheme and port may differ. The empty test is needed because two
    // addresses that cannot be split would both give "" and count as equal.
    if (homeHost.empty() || hostOf(file->BaseURL) != homeHost) {
        utils::Log("session file belongs to another site; starting signed out");
        return;
    }
    std::map<std::string, std::string> cookies = file->Cookies;
    // Without a sealed field the cookies come from the file's plain map, which is rewritten in
    // sealed form at the end.
    const bool plainForm = trimSpace(file->CookiesEnc).empty();
    if (!plainForm) {
        utils::Result<std::map<std::string, std::string>> opened =
            OpenStringMap(file->CookiesEnc, SessionKeyFile());
        if (!opened) {
            utils::Log("saved session cannot be opened (" + opened.error().message() +
                       "); starting signed out");
            return;
        }
        cookies = std::move(*opened);
    }
    SetUser(file->User, file->LoggedIn);
    for (const auto& [name, value] : cookies) {
        // The file keeps just names and values, so each cookie returns as a host-only session
        // cookie for path "/", whatever attributes it had before.
        if (!value.empty()) jar->Restore(homeHost, name, value);
    }
    // Must follow SetUser and the restore loop, because saveSession writes the live user and jar,
    // not the record read from the file. A failed rewrite is only logged and the restored session
    // stays in use.
    if (plainForm && !file->Cookies.empty()) {
        if (utils::Status st = saveSession(); !st)
            utils::Log("rewriting the session file failed: " + st.error().message());
    }
}

void Client::ReloadSessionForProfile(const std::string& /*profileID*/, std::string_view address) {
    impl_->forgetKept();
    {
        std::unique_lock lock(impl_->mu);
        impl_->baseURL = cleanAddress(address);
        impl_->jar = std::make_shared<CookieJar>();
        impl_->loggedIn = false;
        impl_->currentUser = UserInfo{};
    }
    impl_->applyProxy();
    loadSession();
}

utils::Result<Client::Response> Client::Send(std::string_view method, std::string_view path,
                                             std::string_view contentType, std::string_view body) {
    Exchange ex;
    ex.method = method;
    ex.url = impl_->apiURL(path);
    ex.contentType = contentType;
    ex.body = body;
    // Depends on the method, not on the text: a POST with an empty body still counts as having
    // one.
    ex.hasBody = method != "GET" && method != "HEAD";
    ex.timeout = impl_->options.exchangeTimeout;
    {
        std::shared_lock lock(impl_->mu);
        ex.transport = impl_->transport;
        ex.jar = impl_->jar;
    }
    // A 401 signs out as soon as its headers arrive, whatever happens to the body afterwards.
    bool cleared = false;
    // Runs inside Perform, where this thread holds neither lock, so ClearSession can take both.
    // The flag makes it act once even if headers are reported more than once.
    ex.onHeaders = [&](long status) {
        if (status == 401 && !cleared) {
            cleared = true;
            ClearSession();
        }
    };
    utils::Result<Reply> reply = Perform(ex, &impl_->pool);
    if (!reply) return utils::Fail(reply.error());
    // Covers a final 401 that the callback did not see. If the exchange fails after a 401 header,
    // the return above is taken with the session already cleared.
    if (reply->status == 401 && !cleared) ClearSession();
    return Response{reply->status, std::move(reply->body), std::move(reply->contentType)};
}

// Sets no jar and no header callback, so site cookies stay out of the request and a 401 from the
// storage host does not sign the user out.
utils::Result<Client::Response> Client::SendExternal(std::string_view method, std::string_view url,
                                                     std::string_view contentType, std::string_view body) {
    Exchange ex;
    ex.method = method;
    ex.url = std::string(url);
    ex.contentType = contentType;
    ex.body = body;
    ex.hasBody = method != "GET" && method != "HEAD";
    ex.accept = "";
    ex.timeout = impl_->options.exchangeTimeout;
    ex.followRedirects = false;
    {
        std::shared_lock lock(impl_->mu);
        ex.transport = impl_->transport;
    }
    utils::Result<Reply> reply = Perform(ex, &impl_->externalPool);
    if (!reply) return utils::Fail(reply.error());
    return Response{reply->status, std::move(reply->body), std::move(reply->contentType)};
}

const ClientOptions& Client::Options() const {
    return impl_->options;
}

utils::Result<utils::json> Client::GetJSON(std::string_view path) {
    const auto fetch = [&]() -> utils::Result<utils::json> {
        utils::Result<Response> r = Send("GET", path, "", "");
        if (!r) return utils::Fail(r.error());
        return decodeAPI(Reply{r->status, std::move(r->body), std::move(r->contentType)});
    };
    Impl::Kept* kept = nullptr;
    {
        std::lock_guard lock(impl_->keptMu);
        if (const auto it = impl_->kept.find(path); it != impl_->kept.end()) kept = it->second.get();
    }
    if (kept == nullptr) return fetch();
    std::lock_guard fetching(kept->fetching);
    {
        std::lock_guard lock(impl_->keptMu);
        if (kept->reply) return *kept->reply;
    }
    utils::Result<utils::json> fetched = fetch();
    if (fetched) {
        std::lock_guard lock(impl_->keptMu);
        kept->reply = *fetched;
    }
    return fetched;
}

void Client::KeepReplies(std::string path) {
    std::lock_guard lock(impl_->keptMu);
    if (!impl_->kept.contains(path)) impl_->kept.emplace(std::move(path), std::make_unique<Impl::Kept>());
}

utils::Result<utils::json> Client::PostJSON(std::string_view path, const utils::json* body) {
    // A null body is sent as empty text, still labelled as JSON. The text must outlive the Send
    // call, which takes only a view of it.
    const std::string text = body != nullptr ? utils::DumpJSON(*body) : std::string();
    utils::Result<Response> r = Send("POST", path, "application/json", text);
    if (!r) return utils::Fail(r.error());
    return decodeAPI(Reply{r->status, std::move(r->body), std::move(r->contentType)});
}

utils::Result<utils::json> Client::PostForm(std::string_view path,
                                            const std::map<std::string, std::string>& fields) {
    utils::Result<Response> r =
        Send("POST", path, "application/x-www-form-urlencoded", utils::EncodeForm(fields));
    if (!r) return utils::Fail(r.error());
    return decodeAPI(Reply{r->status, std::move(r->body), std::move(r->contentType)});
}

utils::Result<utils::json> Client::PostMultipart(std::string_view path, std::string_view contentType,
                                                 std::string_view body) {
    utils::Result<Response> r = Send("POST", path, contentType, body);
    if (!r) return utils::Fail(r.error());
    return decodeAPI(Reply{r->status, std::move(r->body), std::move(r->contentType)});
}

// Succeeds on any HTTP reply, a 404 or 500 included; only a failed exchange is an error. It
// bypasses Send, so a 401 here does not clear the session.
utils::Status Client::CheckServerReachable() {
    const std::string address = cleanAddress(BaseURL());
    if (address.empty()) return utils::Fail("site url empty");
    Exchange ex;
    ex.method = "GET";
    ex.url = address + "/";
    ex.accept = "";
    ex.timeout = impl_->options.reachTimeout;
    ex.headersOnly = true;
    {
        std::shared_lock lock(impl_->mu);
        ex.transport = impl_->transport;
    }
    // Its own handle: no cookies, and a fresh connection proves the site is reachable now.
    utils::Result<Reply> reply = Perform(ex, nullptr);
    if (!reply) return utils::Fail(reply.error());
    return {};
}

std::map<std::string, std::string> Client::CookiesFor(std::string_view url) const {
    // The copied pointer keeps the jar alive while it is read, even if a profile switch replaces
    // it meanwhile.
    std::shared_ptr<CookieJar> jar;
    {
        std::shared_lock lock(impl_->mu);
        jar = impl_->jar;
    }
    return jar->CookiesFor(url);
}

}  // namespace site
