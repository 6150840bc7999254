/*
 * Keeps cookies in a curl share object and lets callers read them out and put them back. Attach
 * and Detach bracket a handle's use of the store, while CookiesFor and Restore each borrow a
 * short-lived handle, because curl reaches shared cookies only through an easy handle. CookiesFor
 * applies the domain, path, secure and expiry tests itself to curl's text listing, so it answers
 * without a request. SplitURL supplies the normalised parts those tests compare.
 */
#include "app/site/cookies.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <vector>

#include "app/site/transport.h"

namespace site {
namespace {

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using URLPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string urlPart(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    // A part the URL does not have, such as an unstated port, is an error code here and becomes
    // "". Text that curl returns must go back through curl_free.
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Runs one past the end so that the last field is stored too: "a\t\tb" gives "a", "" and "b".
    // The views point into the line and must not outlive it.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '\t') {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

bool isIPAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;
    return !host.empty() && std::ranges::all_of(host, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    });
}

// RFC 6265 5.1.3.
bool domainMatches(std::string_view host, std::string_view domain, bool tailMatch) {
    if (host == domain) return true;
    if (!tailMatch || isIPAddress(host) || host.size() <= domain.size()) return false;
    // The character before the suffix must be a dot: "a.example.com" matches "example.com",
    // "badexample.com" does not. The size test above keeps this index from going below zero.
    return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 5.1.4.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    // "/api" covers "/api/x" but not "/apix". The index is in range because the request path
    // starts with the cookie path and is longer.
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// A cookie of the store's list: "domain \t tailmatch \t path \t secure \t expires \t name \t value".
struct ListedCookie {
    std::string domain;
    bool tailMatch = false;
    std::string path;
    bool secure = false;
    long long expires = 0;
    std::string name, value;
};

bool parseListed(std::string_view line, ListedCookie& c) {
    const std::vector<std::string_view> f = splitTabs(line);
    if (f.size() < 7) return false;
    std::string_view domain = f[0];
    // curl marks HttpOnly cookies by this 10-character prefix on the domain; left in place, it
    // would keep them from matching any host.
    if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
    // The leading dot repeats what the tailmatch field says, and it would break the plain
    // comparison with a host.
    while (domain.starts_with('.'))
        domain.remove_prefix(1);
    c.domain = lower(domain);
    c.tailMatch = f[1] == "TRUE";
    c.path = f[2].empty() ? "/" : std::string(f[2]);
    c.secure = f[3] == "TRUE";
    // Text that is not a number leaves expires at 0, which CookiesFor treats as a session cookie.
    std::from_chars(f[4].data(), f[4].data() + f[4].size(), c.expires);
    c.name = f[5];
    c.value = f[6];
    return true;
}

// Keeps out bytes that would break the tab-separated line in Restore or a Cookie header: control
// characters, tabs and line ends among them, and ";". Names also may not hold "=" or a blank.
bool sendable(std::string_view text, bool isName) {
    return std::ranges::none_of(text, [isName](unsigned char c) {
        return c < 0x20 || c == 0x7f || c == ';' || (isName && (c == '=' || c == ' '));
    });
}

}  // namespace

bool SplitURL(std::string_view url, URLParts& out) {
    URLPtr u(curl_url(), &curl_url_cleanup);
    // With no flags set curl does not guess a scheme, so "host/path" is refused. On false, out may
    // be partly filled and must not be used.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
    out.scheme = lower(urlPart(u.get(), CURLUPART_SCHEME));
    if (out.scheme != "http" && out.scheme != "https") return false;
    out.host = lower(urlPart(u.get(), CURLUPART_HOST));
    // IPv6 hosts lose their brackets: "[::1]" becomes "::1".
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    out.port = urlPart(u.get(), CURLUPART_PORT);
    out.path = urlPart(u.get(), CURLUPART_PATH);
    if (out.path.empty()) out.path = "/";
    return !out.host.empty();
}

CookieJar::CookieJar() {
    EnsureCurl();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJar::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock);
    // The callbacks get this object's address back, so the jar must stay where it was built for as
    // long as the share exists.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() {
    // curl refuses to free a share that a handle still uses, so handles must be detached or
    // cleaned up first.
    curl_share_cleanup(share_);
}

// Locks by kind of data. The access mode is ignored, so readers exclude one another as well.
void CookieJar::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieJar*>(self)->locks_[static_cast<size_t>(data)].lock();
}

void CookieJar::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieJar*>(self)->locks_[static_cast<size_t>(data)].unlock();
}

void CookieJar::Attach(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    // Without a cookie "file" the engine stays off and nothing is sent.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
}

void CookieJar::Detach(CURL* handle) {
    // Drops the handle's list of cookie "files" (curl_easy_reset would leak it); done while the share
    // is still attached, since on a handle without a share it would also discard the cookies.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, nullptr);
    // Handles are reused, so the share must be released here or the next user of the handle would
    // still see this jar.
    curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
}

std::map<std::string, std::string> CookieJar::CookiesFor(std::string_view url) const {
    std::map<std::string, std::string> out;
    URLParts u;
    if (!SplitURL(url, u)) return out;
    EasyPtr handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return out;
    Attach(handle.get());
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;

    const long long now = static_cast<long long>(std::time(nullptr));
    for (curl_slist* item = list; item != nullptr; item = item->next) {
        ListedCookie c;
        if (!parseListed(item->data, c)) continue;
        if (!domainMatches(u.host, c.domain, c.tailMatch) || !pathMatches(u.path, c.path)) continue;
        if (c.secure && u.scheme != "https") continue;
        // Zero means a session cookie, which has no expiry; one that expires in this very second
        // is already left out.
        if (c.expires != 0 && c.expires <= now) continue;
        // The map holds one value per name, so when cookies with different paths share a name, the
        // one listed last wins.
        out[c.name] = c.value;
    }
    curl_slist_free_all(list);
    return out;
}

bool CookieJar::Restore(std::string_view host, std::string_view name, std::string_view value) {
    if (host.empty() || name.empty() || !sendable(host, true) || !sendable(name, true) ||
        !sendable(value, false))
        return false;
    EasyPtr handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return false;
    Attach(handle.get());
    // Host-only ("FALSE"), path "/", not secure, session cookie (expiry 0).
    const std::string line =
        std::string(host) + "\tFALSE\t/\tFALSE\t0\t" + std::string(name) + "\t" + std::string(value);
    // The cookie goes into the share, not the handle, so it remains after the temporary handle is
    // destroyed on return.
    return curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

}  // namespace site
