#include "app/utils/remote/fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/utils/files/sockets.h"
#include "app/utils/remote/temp.h"
#include "app/utils/remote/text.h"
#include "app/utils/urlrules/urlrules.h"

namespace utils {
namespace {

using Clock = std::chrono::steady_clock;
using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiPtr = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

constexpr std::chrono::seconds kFetchBudget{30};
constexpr int kMaxRequests = 3;  // the first request and two redirects

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";
constexpr std::string_view kRefusedAddress = "不允许访问该地址";
constexpr std::string_view kCancelledText = "已取消";

void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

RemoteFetchFailure failure(std::string_view code, std::string message) {
    return RemoteFetchFailure{std::string(code), std::move(message)};
}

std::unexpected<RemoteFetchFailure> fail(std::string_view code, std::string message) {
    return std::unexpected(failure(code, std::move(message)));
}

// Go's client error form, which the UI and the log already know: Get "URL": cause.
std::string transportText(const std::string& url, std::string_view cause) {
    return "下载失败: Get \"" + url + "\": " + std::string(cause);
}

std::string envAny(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
    }
    return {};
}

bool noProxyMatches(std::string_view host, std::string_view noProxy) {
    while (!noProxy.empty()) {
        const size_t comma = noProxy.find(',');
        std::string entry = asciiLower(trimUnicodeSpace(noProxy.substr(0, comma)));
        noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
        if (entry == "*") return true;
        if (const size_t colon = entry.rfind(':');
            colon != std::string::npos && entry.find(']') == entry.npos && entry.find(':') == colon) {
            entry.resize(colon);
        }
        if (entry.starts_with('.')) entry.erase(0, 1);
        if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        if (!entry.empty() && (host == entry || host.ends_with("." + entry))) return true;
    }
    return false;
}

// The standard proxy variables (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, either case; never ALL_PROXY),
// as browsers and most tools read them. Empty: connect directly.
std::string environmentProxyFor(const ParsedURL& target) {
    const std::string host = asciiLower(target.Hostname());
    if (host == "localhost" || isBlockedRemoteIP(host)) return {};
    std::string proxy =
        target.Scheme == "https" ? envAny("HTTPS_PROXY", "https_proxy") : envAny("HTTP_PROXY", "http_proxy");
    if (proxy.empty() || noProxyMatches(host, envAny("NO_PROXY", "no_proxy"))) return {};
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    // A SOCKS proxy resolves the name itself, as with an HTTP proxy.
    if (asciiLower(proxy).starts_with("socks5://")) proxy = "socks5h://" + proxy.substr(9);
    return proxy;
}

// What one request (one hop) saw.
struct Hop {
    const AddressPolicy* policy = nullptr;
    bool viaProxy = false;
    int64_t limit = 0;
    std::string url;  // what was asked for; the file is named after it
    CURL* handle = nullptr;
    long status = 0;
    bool headersDone = false;     // the final header block has arrived
    bool refusedAddress = false;  // a connection was refused by the policy
    bool tooLarge = false;
    bool stoppedForStatus = false;       // the body of a non-2xx answer is never read
    RemoteBodyCheck check;               // the body's first bytes and what they show
    std::optional<RemoteTempFile> file;  // the body so far, once its first bytes show an image
    std::optional<Error> writeFailed;    // the temporary file could not be written
    char errbuf[CURL_ERROR_SIZE] = {};
};

// An image signature is complete after this many bytes (WebP's "RIFF....WEBP").
constexpr int64_t kSignatureBytes = 12;

std::string contentTypeOf(CURL* handle) {
    char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) return type;
    return {};
}

// Opens the hop's temporary file and writes what the check holds of the body, then `rest`.
Status openBodyFile(Hop& hop, std::string_view rest) {
    Result<RemoteTempFile> file =
        RemoteTempFile::Create(filenameFromRemote(hop.url, contentTypeOf(hop.handle)));
    if (!file) return Fail(file.error());
    hop.file.emplace(std::move(*file));
    if (Status st = hop.file->Append(hop.check.Head()); !st) return st;
    return hop.file->Append(rest);
}

// Bodies that do not start like an image are only judged, never written: they fail in any case.
Status storeBody(Hop& hop, std::string_view piece) {
    const bool known = hop.file.has_value();
    hop.check.Feed(piece);
    if (known) return hop.file->Append(piece);
    if (hop.check.Size() < kSignatureBytes || !hop.check.LooksLikeImage()) return {};
    // The bytes of this piece that the check's head could not take.
    const auto beyondHead =
        static_cast<size_t>(hop.check.Size() - static_cast<int64_t>(hop.check.Head().size()));
    return openBodyFile(hop, piece.substr(piece.size() - beyondHead));
}
// Every connection goes through here, after name resolution and before any packet is sent: the
// address actually used is what the policy judges. The proxy's own socket is exempt: through a
// proxy no connection to the target is ever made from here.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(user);
    if (!hop->viaProxy && hop->policy->refusesAddress(&address->addr)) {
        hop->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | kSocketNoInherit, address->protocol);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        curl_easy_getinfo(hop->handle, CURLINFO_RESPONSE_CODE, &hop->status);
        hop->headersDone = hop->status >= 200;
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t n = size * count;
    if (hop->status < 200 || hop->status > 299) {
        hop->stoppedForStatus = true;
        return 0;
    }
    // Decoded bytes, as they arrive: one byte past the limit proves the body too large.
    if (hop->check.Size() + static_cast<int64_t>(n) > hop->limit) {
        hop->tooLarge = true;
        return 0;
    }
    if (Status st = storeBody(*hop, std::string_view(data, n)); !st) {
        hop->writeFailed = st.error();
        return 0;
    }
    return n;
}

// Bytes received, before any decoding: a compressed answer is held to the limit on the wire as well.
int onTransfer(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->status < 200 || hop->status > 299 || received <= hop->limit) return 0;
    hop->tooLarge = true;
    return 1;
}

struct RequestSetup {
    const std::string& url;
    curl_slist* headers;
    std::string proxy;
    long timeoutMs;
};

EasyPtr newRequest(const RequestSetup& r, Hop& hop) {
    EasyPtr h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return h;
    CURL* c = h.get();
    hop.handle = c;
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // each target is checked before it is asked for
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r.timeoutMs);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, r.headers);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_PROXY, r.proxy.c_str());  // "" also turns off curl's own variables
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not ours
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTransfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, hop.errbuf);
    return h;
}

// Keeps the cancellation able to wake the multi handle's poll while the transfer runs.
class WakeOnCancel {
  public:
    WakeOnCancel(const Cancellation& cancel, CURLM* multi)
        : cancel_(cancel), id_(cancel_.Subscribe([multi] { curl_multi_wakeup(multi); })) {}
    ~WakeOnCancel() { cancel_.Unsubscribe(id_); }
    WakeOnCancel(const WakeOnCancel&) = delete;
    WakeOnCancel& operator=(const WakeOnCancel&) = delete;

  private:
    const Cancellation& cancel_;
    uint64_t id_;
};

// Runs one transfer on the multi handle until it ends or the cancellation fires (then nullopt).
std::optional<CURLcode> perform(CURLM* multi, CURL* easy, const Cancellation& cancel) {
    curl_multi_add_handle(multi, easy);
    std::optional<CURLcode> result;
    int running = 1;
    while (!cancel.Cancelled()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        if (const CURLMsg* msg = curl_multi_info_read(multi, &queued); msg && msg->msg == CURLMSG_DONE) {
            result = msg->data.result;
            break;
        }
        if (running == 0) {
            result = CURLE_FAILED_INIT;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

long remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<long>(1, static_cast<long>(left.count()));
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Target {
    ParsedURL parsed;
    std::string url;  // what curl is asked for
};

std::expected<Target, RemoteFetchFailure> checkTarget(const AddressPolicy& policy, std::string_view text,
                                                      bool redirect) {
    Result<ParsedURL> u = ParseURL(text);
    const std::string shown(text);
    if (!u && !redirect) return fail(remotecode::kInvalidURL, "无效链接");
    if (!u) return fail(remotecode::kNetwork, transportText(shown, u.error().message()));
    if (u->Scheme != "http" && u->Scheme != "https") {
        if (!redirect) return fail(remotecode::kInvalidURL, "无效链接");
        return fail(remotecode::kNetwork,
                    transportText(shown, "unsupported protocol scheme \"" + u->Scheme + "\""));
    }
    if (policy.refusesHost(u->Hostname())) return fail(remotecode::kInvalidURL, std::string(kRefusedAddress));
    ParsedURL forCurl = *u;
    forCurl.Fragment.clear();
    return Target{*u, forCurl.String()};
}

SlistPtr requestHeaders(std::string_view url) {
    curl_slist* list = nullptr;
    list =
        curl_slist_append(list, "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
    list = curl_slist_append(list, "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8");
    if (const std::string referer = SmartRefererForImageURL(url); !referer.empty()) {
        list = curl_slist_append(list, ("Referer: " + referer).c_str());
    }
    return SlistPtr(list, curl_slist_free_all);
}

// Judges a finished hop. nullopt: the answer is a 2xx with its body in `hop`.
std::optional<RemoteFetchFailure> judgeHop(const Hop& hop, std::optional<CURLcode> code, const Target& target,
                                           const Cancellation& cancel) {
    if (!code || (*code != CURLE_OK && cancel.Cancelled()))
        return failure(remotecode::kCancelled, std::string(kCancelledText));
    if (*code != CURLE_OK && hop.refusedAddress)
        return failure(remotecode::kInvalidURL, std::string(kRefusedAddress));
    if (hop.tooLarge) return failure(remotecode::kTooLarge, "超出大小限制");
    if (hop.writeFailed) return failure(remotecode::kUpload, hop.writeFailed->message());
    if (*code != CURLE_OK && !hop.stoppedForStatus) {
        const std::string cause = hop.errbuf[0] != '\0' ? hop.errbuf : curl_easy_strerror(*code);
        // Once a 2xx answer's headers are in, the failure is one of reading its body.
        if (hop.headersDone && hop.status >= 200 && hop.status <= 299)
            return failure(remotecode::kNetwork, cause);
        return failure(remotecode::kNetwork, transportText(target.url, cause));
    }
    if (hop.status == 401 || hop.status == 403) {
        return failure(remotecode::kForbidden, "源站拒绝访问 (" + std::to_string(hop.status) + ")");
    }
    if (hop.status < 200 || hop.status > 299) {
        return failure(remotecode::kNetwork, "HTTP " + std::to_string(hop.status));
    }
    return std::nullopt;
}

std::optional<std::string> redirectTarget(const Hop& hop) {
    if (!isRedirect(hop.status)) return std::nullopt;
    char* location = nullptr;
    if (curl_easy_getinfo(hop.handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
        return std::nullopt;  // a redirect without Location is an answer like any other
    }
    return std::string(location);
}

RemoteFetchOutcome finish(Hop& hop, const Target& target) {
    RemoteFetchResult r;
    r.ContentType = contentTypeOf(hop.handle);
    r.FinalURL = target.url;
    r.Filename = filenameFromRemote(r.FinalURL, r.ContentType);
    if (hop.check.IsWAFChallenge(r.ContentType)) {
        return fail(remotecode::kWAF,
                    "源站防护拦截（返回的是挑战页，不是图片）。又拍等站点请用浏览器另存后本地上传，或改用本软"
                    "件「相册搬家」");
    }
    if (!hop.check.LooksLikeImage()) return fail(remotecode::kNotImage, "不是支持的图片");
    // A body shorter than a whole signature is written only now that it is known to be an image.
    if (!hop.file) {
        if (Status st = openBodyFile(hop, {}); !st) return fail(remotecode::kUpload, st.error().message());
    }
    Result<std::string> path = hop.file->Keep();
    if (!path) return fail(remotecode::kUpload, path.error().message());
    r.Path = std::move(*path);
    r.Size = hop.check.Size();
    return r;
}

}  // namespace

void Cancellation::Cancel() {
    cancelled_.store(true);
    std::lock_guard lock(mu_);
    for (auto& [id, wake] : wakes_)
        wake();
}

uint64_t Cancellation::Subscribe(std::function<void()> wake) const {
    std::lock_guard lock(mu_);
    const uint64_t id = nextId_++;
    wakes_.emplace(id, std::move(wake));
    return id;
}

void Cancellation::Unsubscribe(uint64_t id) const {
    std::lock_guard lock(mu_);
    wakes_.erase(id);
}

RemoteFetchOutcome FetchRemoteImage(const Cancellation& cancel, std::string_view url, int64_t sizeLimit) {
    return fetchRemoteImageWith(ProductionAddressPolicy(), cancel, url, sizeLimit);
}

RemoteFetchOutcome fetchRemoteImageWith(const AddressPolicy& policy, const Cancellation& cancel,
                                        std::string_view url, int64_t sizeLimit) {
    const std::string_view trimmedURL = trimUnicodeSpace(url);
    auto target = checkTarget(policy, trimmedURL, false);
    if (!target) return std::unexpected(target.error());
    ensureCurl();
    const int64_t limit = sizeLimit > 0 ? sizeLimit : kDefaultRemoteSizeLimit;
    const SlistPtr headers = requestHeaders(trimmedURL);
    const MultiPtr multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi) return fail(remotecode::kNetwork, transportText(target->url, "cannot create request"));
    const WakeOnCancel wake(cancel, multi.get());
    const Clock::time_point deadline = Clock::now() + kFetchBudget;
    for (int requests = 1;; ++requests) {
        Hop hop;
        hop.policy = &policy;
        hop.limit = limit;
        hop.url = target->url;
        const RequestSetup setup{target->url, headers.get(), environmentProxyFor(target->parsed),
                                 remainingMs(deadline)};
        hop.viaProxy = !setup.proxy.empty();
        const EasyPtr easy = newRequest(setup, hop);
        if (!easy) return fail(remotecode::kNetwork, transportText(target->url, "cannot create request"));
        const std::optional<CURLcode> code = perform(multi.get(), easy.get(), cancel);
        const std::optional<std::string> next = code ? redirectTarget(hop) : std::nullopt;
        if (!next) {
            if (auto failed = judgeHop(hop, code, *target, cancel))
                return std::unexpected(std::move(*failed));
            return finish(hop, *target);
        }
        if (requests >= kMaxRequests) return fail(remotecode::kNetwork, transportText(*next, "重定向过多"));
        target = checkTarget(policy, *next, true);
        if (!target) return std::unexpected(target.error());
    }
}

}  // namespace utils
