/*
 * Turns raw request text into maps, picks the route for a request and writes replies in a few
 * fixed shapes. ParseQuery builds the map that Router::find compares with the fields each route
 * demands. API answers go through ReplyOK, ReplyFail or ReplyError, which wrap their data in one
 * envelope and end in ReplyJSON; pages and plain text set their content directly. StopSignal
 * guards its flag with its own mutex, while the route table has no lock and relies on being filled
 * before serving starts.
 */
#include "tools/devsite/site.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iterator>

namespace devsite {
namespace {

// The -1 for a non-hex character lets QueryUnescape test both digits before decoding; 'b' gives 98
// - 97 + 10 = 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool StopSignal::waitFor(int ms) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping and after each wakeup, so an earlier stop returns
    // at once and a spurious wakeup keeps waiting. wait_for yields the flag's final value, hence
    // the negation.
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

void StopSignal::raise() {
    {
        // Without the mutex, a waiter could check the flag, miss the notification and then sleep
        // for its full time. Nothing lowers the flag again, so later waits return false
        // immediately.
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    cv_.notify_all();
}

void Router::add(Route route) {
    routes_.push_back(std::move(route));
}

// Query fields that a route does not list are ignored. The result is null when nothing matches;
// otherwise it points into routes_, so a later add could invalidate it.
const Route* Router::find(std::string_view method, std::string_view path, const Params& query) const {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        if (route.method != method || route.path != path) continue;
        bool matches = true;
        for (const auto& [key, value] : route.where) {
            auto it = query.find(key);
            if (it == query.end() || it->second != value) matches = false;
        }
        // The strict comparison lets the route added first win when two matches demand equally
        // many fields.
        if (matches && (best == nullptr || route.where.size() > best->where.size())) best = &route;
    }
    return best;
}

std::string QueryUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // "%41" becomes 4 * 16 + 1 = 65, the letter A. A '%' without two hex digits after it,
            // as in "100%" or "%4", is copied unchanged by the last branch.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Pairs are split before they are unescaped, so an encoded "%26" or "%3D" stays part of a key or
// value instead of acting as a separator.
Params ParseQuery(std::string_view text) {
    Params params;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string key = QueryUnescape(pair.substr(0, eq));
        // Only the first '=' separates, so "a=b=c" gives "b=c"; a key without '=' is kept with an
        // empty value.
        std::string value = eq == std::string_view::npos ? "" : QueryUnescape(pair.substr(eq + 1));
        // The first of repeated keys wins, as most form readers do.
        params.emplace(std::move(key), std::move(value));
    }
    return params;
}

Params ParseCookies(std::string_view header) {
    Params cookies;
    while (!header.empty()) {
        const size_t semi = header.find(';');
        const std::string_view pair = trimSpaces(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        const size_t eq = pair.find('=');
        // Unlike a query field, a cookie without '=' is dropped. Values are not unescaped, and the
        // first of repeated names stays, since emplace does not overwrite.
        if (pair.empty() || eq == std::string_view::npos) continue;
        cookies.emplace(std::string(trimSpaces(pair.substr(0, eq))),
                        std::string(trimSpaces(pair.substr(eq + 1))));
    }
    return cookies;
}

std::string QueryOf(std::string_view target) {
    const size_t mark = target.find('?');
    return mark == std::string_view::npos ? "" : std::string(target.substr(mark + 1));
}

std::string Param(const Params& params, const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}

int64_t ParseInt(std::string_view text, int64_t fallback) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to end at the end of the text rejects "7d"; empty text, a leading '+' or
    // space and values outside int64_t also give the fallback.
    return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

Owner OwnerOf(const Call& call) {
    const auto account = call.site.accounts.account(call.userID);
    return {call.userID, account && account->username == kDemoUsername};
}

utils::json Envelope(bool success, std::string_view message, int64_t code, const utils::json& data) {
    return {{"success", success}, {"message", message}, {"error_code", code}, {"data", data}};
}

void StartSession(Call& call, int64_t userID, bool remember) {
    constexpr int kRememberSeconds = 30 * 24 * 3600;
    std::string cookie = std::string(kSessionCookie) + "=" +
                         call.site.accounts.openSession(userID, remember) +
                         "; Path=/; HttpOnly; SameSite=Lax";
    // Max-Age is 2592000 seconds, 30 days. Without it the browser treats the cookie as a session
    // cookie.
    if (remember) cookie += "; Max-Age=" + std::to_string(kRememberSeconds);
    // Secure is added just for an https base URL, because a browser may refuse such a cookie over
    // plain http.
    if (call.site.baseURL.starts_with("https://")) cookie += "; Secure";
    call.res.set_header("Set-Cookie", cookie);
}

// The router, the stop signal and baseURL are left alone, so the server keeps its routes and
// address across a reset.
void ResetSite(Site& site) {
    site.accounts.reset();
    site.faults.clear();
    site.log.clear();
    site.library.reset();
    site.statistics.reset();
    site.variants.reset();
    site.uploads.reset();
    site.updates.reset();
}

void ReplyJSON(httplib::Response& res, int status, const utils::json& body) {
    res.status = status;
    res.set_content(utils::DumpJSON(body), "application/json; charset=utf-8");
}

void ReplyOK(Call& call, const utils::json& data, std::string_view message) {
    ReplyJSON(call.res, 200, Envelope(true, message, 0, data));
}

void ReplyFail(Call& call, int64_t code, std::string_view message, int status) {
    ReplyJSON(call.res, status, Envelope(false, message, code, nullptr));
}

void ReplyHTML(httplib::Response& res, int status, std::string_view html) {
    res.status = status;
    res.set_content(std::string(html), "text/html; charset=utf-8");
}

void ReplyText(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(std::string(text), "text/plain; charset=utf-8");
}

void ReplyError(Call& call, const utils::Error& error) {
    // The error's code goes into the envelope alone; the HTTP status stays at ReplyFail's default
    // of 200.
    ReplyFail(call, error.apiCode().value_or(kCodeBadRequest), error.message());
}

std::string SizeText(int64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // 1536 is divided once and prints as "1.50 KB". The bound on unit stops at TB, so 2048 TB
    // stays "2048.00 TB".
    while (value >= 1024 && unit + 1 < std::size(kUnits))
        value /= 1024, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %s", value, kUnits[unit]);
    return text;
}

}  // namespace devsite
