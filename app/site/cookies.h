#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace site {

// The site's cookie store: one curl share handle whose cookie data every request handle uses.
// A store is replaced whole on a profile change; requests in flight keep the one they started
// with through their shared_ptr.
class CookieJar {
  public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Makes `handle` read and write this store (also switches its cookie engine on).
    void Attach(CURL* handle) const;
    static void Detach(CURL* handle);

    // The cookies the store would send to `url` (RFC 6265 domain, path, secure and expiry
    // matching), name -> value; a later cookie of the same name replaces an earlier one.
    std::map<std::string, std::string> CookiesFor(std::string_view url) const;

    // Adds a session cookie for exactly `host` with path "/". Names or values that could not be
    // sent in a Cookie header (control characters, separators of the store's line format) are
    // refused and false is returned.
    bool Restore(std::string_view host, std::string_view name, std::string_view value);

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    // One mutex per kind of shared data; curl locks them through the callbacks above.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Splits an http(s) URL into what cookie matching needs. False when it is not an http(s) URL.
struct URLParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    std::string port;    // may be empty
    std::string path;    // "/" when empty
};
bool SplitURL(std::string_view url, URLParts& out);

}  // namespace site
