#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "app/site/cookies.h"
#include "app/utils/core/error.h"

namespace site {

// curl's process-wide set-up, done once before the first handle.
void EnsureCurl();

// Where requests go. Built whole and published atomically; a request keeps the one it started with.
struct Transport {
    // The proxy from the setting ("socks5" already turned into "socks5h"), used for every request.
    // Empty when the setting is off or invalid: then the environment's proxies below apply.
    std::string proxy;
    // http_proxy / https_proxy / no_proxy (upper case first), read when the transport was built.
    std::string httpProxy, httpsProxy, noProxy;
};
using TransportPtr = std::shared_ptr<const Transport>;

// The platform default: the standard proxy variables only (never ALL_PROXY).
TransportPtr EnvironmentTransport();
// Every request through `address` (an http, https, socks5 or socks5h URL). Null when it does not
// parse as such a URL.
TransportPtr ProxyTransport(std::string_view address);

// One HTTP exchange.
struct Exchange {
    std::string_view method;  // "GET", "POST", ...
    std::string url;
    std::string_view contentType;  // empty: no Content-Type header
    std::string_view body;
    bool hasBody = false;                          // POST-like methods always send their (maybe empty) body
    std::string_view accept = "application/json";  // empty: no Accept header
    std::chrono::milliseconds timeout{300'000};    // the whole exchange, redirects included
    TransportPtr transport;
    std::shared_ptr<const CookieJar> jar;  // null: no cookies sent or kept
    // Stop once the final reply's headers are in (the body is dropped unread).
    bool headersOnly = false;
    // Off for addresses handed out by the site (storage URLs): a redirect is answered, not followed.
    bool followRedirects = true;
    // Called with the status of each complete header block (1xx excluded), before its body.
    std::function<void(long status)> onHeaders;
};

struct Reply {
    long status = 0;
    std::string body;
    std::string contentType;
};

// Idle easy handles kept so that their connections are reused by later requests.
class HandlePool {
  public:
    HandlePool() = default;
    ~HandlePool();
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    CURL* Acquire();
    void Release(CURL* handle);

  private:
    static constexpr size_t kMaxIdle = 8;
    std::mutex mu_;
    std::vector<CURL*> idle_;  // guarded by mu_
};

// Runs the exchange on a pooled handle (or a fresh one when `pool` is null). Transport failures come
// back as texts of the form "Get \"URL\": dial tcp HOST:PORT: connect: connection refused".
utils::Result<Reply> Perform(const Exchange& exchange, HandlePool* pool);

}  // namespace site
