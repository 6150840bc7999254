#include "app/site/transport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/utils/files/sockets.h"

namespace site {
namespace {

using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::string envAny(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
    }
    return {};
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The environment's proxies never apply to the local machine.
bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host.starts_with("127.") || host == "::1";
}

struct ProxyChoice {
    std::string proxy;    // "" disables proxying for this request
    std::string noProxy;  // hosts that bypass `proxy`
};

ProxyChoice proxyFor(const Transport& t, const URLParts& target) {
    if (!t.proxy.empty()) return {t.proxy, ""};
    if (isLoopbackHost(target.host)) return {"", ""};
    return {target.scheme == "https" ? t.httpsProxy : t.httpProxy, t.noProxy};
}

// Go-style operation name of an error text: "Get", "Post", ...
std::string opName(std::string_view method) {
    std::string out = lowerCase(method);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Failures that may pass when the request is sent again: the connection could not be made, broke off
// or timed out (a site restarting, a network hiccup). Refused certificates, bad addresses and
// cancelled requests stay what they are.
bool transientFailure(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

std::string hostPort(const std::string& host, const std::string& port) {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::string defaultPort(const URLParts& u) {
    if (!u.port.empty()) return u.port;
    if (u.scheme == "https") return "443";
    if (u.scheme.starts_with("socks")) return "1080";
    return "80";
}

// What the failure texts need to know about the failed exchange.
struct FailureInfo {
    CURLcode code = CURLE_OK;
    std::string detail;  // curl's error buffer
    long osErrno = 0;
    long status = 0;  // the last header block's status; 0 when no reply had begun
    bool connected = false;
    std::string remote;  // "IP:PORT" of the peer (the proxy when one is used)
    std::string local;   // "IP:PORT" of our end
    URLParts target;
    URLParts proxy;  // host empty when no proxy
};

FailureInfo collect(CURL* h, CURLcode code, const char* errbuf, const URLParts& target,
                    const URLParts& proxy) {
    FailureInfo f;
    f.code = code;
    f.detail = errbuf;
    f.target = target;
    f.proxy = proxy;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &f.osErrno);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
    // A reused connection reports no connect time; having started to send proves it was up.
    curl_off_t connectTime = 0, pretransferTime = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransferTime);
    f.connected = connectTime > 0 || pretransferTime > 0;
    const URLParts& peer = proxy.host.empty() ? target : proxy;
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr && *ip != '\0') {
        curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
        f.remote = hostPort(ip, port > 0 ? std::to_string(port) : defaultPort(peer));
    } else {
        f.remote = hostPort(peer.host, defaultPort(peer));
    }
    if (curl_easy_getinfo(h, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip != nullptr && *ip != '\0') {
        curl_easy_getinfo(h, CURLINFO_LOCAL_PORT, &port);
        f.local = hostPort(ip, std::to_string(port));
    }
    return f;
}

bool mentions(const std::string& text, std::string_view what) {
    return lowerCase(text).find(what) != std::string::npos;
}

// The texts the UI recognises as "offline": dial/connect, i/o timeout, Client.Timeout, connection
// reset, EOF, no such host.
std::string failureText(const FailureInfo& f) {
    const bool viaProxy = !f.proxy.host.empty();
    const std::string dialPrefix = viaProxy ? "proxyconnect tcp: " : "";
    switch (f.code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "dial tcp: lookup " + f.target.host + ": no such host";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "proxyconnect tcp: dial tcp: lookup " + f.proxy.host + ": no such host";
        case CURLE_COULDNT_CONNECT: {
            const std::string why = f.osErrno != 0 ? utils::SocketErrorText(f.osErrno) : "connection refused";
            return dialPrefix + "dial tcp " + f.remote + ": connect: " + why;
        }
        case CURLE_OPERATION_TIMEDOUT:
            if (!f.connected)
                return dialPrefix + "dial tcp " + f.remote +
                       ": i/o timeout (Client.Timeout exceeded while awaiting headers)";
            if (f.status == 0)
                return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
            return "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
        case CURLE_GOT_NOTHING:
            return "EOF";
        case CURLE_PARTIAL_FILE:
            return "unexpected EOF";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: {
            const std::string op = f.code == CURLE_RECV_ERROR ? "read" : "write";
            const std::string conn = op + " tcp " + f.local + "->" + f.remote + ": " + op + ": ";
            if (utils::IsConnectionReset(f.osErrno) || mentions(f.detail, "reset by peer"))
                return conn + "connection reset by peer";
            // A proxy that refused the tunnel ("CONNECT tunnel failed, response 502").
            if (viaProxy && mentions(f.detail, "connect")) return "proxyconnect tcp: " + f.detail;
            if (f.osErrno != 0) return conn + utils::SocketErrorText(f.osErrno);
            // Closed without a word: before any reply, or in the middle of one.
            return f.status == 0 ? "EOF" : "unexpected EOF";
        }
        case CURLE_PEER_FAILED_VERIFICATION:
            return "tls: failed to verify certificate: " + f.detail;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return "tls: " + (f.detail.empty() ? std::string(curl_easy_strerror(f.code)) : f.detail);
        case CURLE_PROXY:
            return "proxyconnect tcp: " + f.detail;
        default:
            return f.detail.empty() ? std::string(curl_easy_strerror(f.code)) : f.detail;
    }
}

struct Collector {
    const Exchange* exchange;
    CURL* handle;
    std::string body;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    if (c->exchange->headersOnly) return 0;  // aborts the transfer
    c->body.append(data, size * count);
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    const std::string_view line(data, size * count);
    if ((line == "\r\n" || line == "\n") && c->exchange->onHeaders) {
        long status = 0;
        curl_easy_getinfo(c->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) c->exchange->onHeaders(status);
    }
    return size * count;
}

void setMethod(CURL* h, const Exchange& ex) {
    const std::string method(ex.method);
    if (method == "GET" && !ex.hasBody) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        return;
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, ex.body.empty() ? "" : ex.body.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
}

SlistPtr buildHeaders(const Exchange& ex) {
    curl_slist* list = nullptr;
    if (!ex.accept.empty()) list = curl_slist_append(list, ("Accept: " + std::string(ex.accept)).c_str());
    // "Content-Type:" with no value stops curl from adding its form default to a bare POST.
    const std::string type =
        ex.contentType.empty() ? "Content-Type:" : "Content-Type: " + std::string(ex.contentType);
    list = curl_slist_append(list, type.c_str());
    // A server that ignores 100-continue would otherwise cost a second per request body.
    list = curl_slist_append(list, "Expect:");
    return SlistPtr(list, &curl_slist_free_all);
}

void setProxy(CURL* h, const Exchange& ex, const URLParts& target) {
    static const Transport kNone;
    const ProxyChoice choice = proxyFor(ex.transport ? *ex.transport : kNone, target);
    // Always explicit: curl would otherwise also honour ALL_PROXY and its own variable rules.
    curl_easy_setopt(h, CURLOPT_PROXY, choice.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, choice.noProxy.c_str());
}

// Splits a proxy address for failure texts; a bare "host:port" is an http proxy.
URLParts proxyParts(const std::string& proxy) {
    URLParts p;
    if (proxy.empty()) return p;
    const std::string withScheme = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    URLParts tmp;
    // SplitURL accepts http(s) only; socks addresses are read through an http stand-in.
    const size_t sep = withScheme.find("://");
    const std::string scheme = lowerCase(withScheme.substr(0, sep));
    if (SplitURL("http" + withScheme.substr(sep), tmp)) {
        p = tmp;
        p.scheme = scheme;
    }
    return p;
}

}  // namespace

void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TransportPtr EnvironmentTransport() {
    auto t = std::make_shared<Transport>();
    t->httpProxy = envAny("HTTP_PROXY", "http_proxy");
    t->httpsProxy = envAny("HTTPS_PROXY", "https_proxy");
    t->noProxy = envAny("NO_PROXY", "no_proxy");
    return t;
}

TransportPtr ProxyTransport(std::string_view address) {
    const std::string text(address);
    const size_t sep = text.find("://");
    if (sep == std::string::npos) return nullptr;
    std::string scheme = lowerCase(text.substr(0, sep));
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") return nullptr;
    URLParts parts;
    if (!SplitURL("http" + text.substr(sep), parts)) return nullptr;
    // Names are resolved at a SOCKS5 proxy, as the user behind it expects.
    if (scheme == "socks5") scheme = "socks5h";
    auto t = std::make_shared<Transport>();
    t->proxy = scheme + text.substr(sep);
    return t;
}

HandlePool::~HandlePool() {
    for (CURL* h : idle_)
        curl_easy_cleanup(h);
}

CURL* HandlePool::Acquire() {
    {
        std::lock_guard lock(mu_);
        if (!idle_.empty()) {
            CURL* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    EnsureCurl();
    return curl_easy_init();
}

void HandlePool::Release(CURL* handle) {
    // Keeps live connections; drops every option, and the share so an old cookie store can go.
    CookieJar::Detach(handle);
    curl_easy_reset(handle);
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
        idle_.push_back(handle);
        return;
    }
    curl_easy_cleanup(handle);
}

utils::Result<Reply> Perform(const Exchange& ex, HandlePool* pool) {
    EnsureCurl();
    const std::string opPrefix = opName(ex.method) + " \"" + ex.url + "\": ";
    URLParts target;
    if (!SplitURL(ex.url, target))
        return utils::Fail(opPrefix + "unsupported protocol scheme or invalid URL");

    struct Lease {
        HandlePool* pool;
        CURL* h;
        ~Lease() {
            if (h == nullptr) return;
            if (pool != nullptr)
                pool->Release(h);
            else
                curl_easy_cleanup(h);
        }
    } lease{pool, pool != nullptr ? pool->Acquire() : curl_easy_init()};
    CURL* h = lease.h;
    if (h == nullptr) return utils::Fail(opPrefix + "cannot create a request");

    char errbuf[CURL_ERROR_SIZE] = {0};
    Collector collector{&ex, h, {}};
    SlistPtr headers = buildHeaders(ex);
    curl_easy_setopt(h, CURLOPT_URL, ex.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, ex.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ex.timeout.count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collector);
    // Only tests and the local demo harness set KORVEX_CA_FILE: it makes the client trust the site
    // simulator's own test CA (in place of the system store).
    if (const char* ca = std::getenv("KORVEX_CA_FILE"); ca != nullptr && *ca != '\0') {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca);
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca);
    }
    setMethod(h, ex);
    setProxy(h, ex, target);
    if (ex.jar) ex.jar->Attach(h);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool stoppedAfterHeaders = rc == CURLE_WRITE_ERROR && ex.headersOnly && status > 0;
    if (rc != CURLE_OK && !stoppedAfterHeaders) {
        const std::string proxy = ex.transport ? proxyFor(*ex.transport, target).proxy : "";
        utils::Error failed(opPrefix + failureText(collect(h, rc, errbuf, target, proxyParts(proxy))));
        return utils::Fail(transientFailure(rc) ? std::move(failed).markedTransient() : std::move(failed));
    }
    Reply reply;
    reply.status = status;
    char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        reply.contentType = type;
    reply.body = std::move(collector.body);
    return reply;
}

}  // namespace site
