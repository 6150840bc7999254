#include "app/utils/urlrules/urlrules.h"

#include <algorithm>
#include <cctype>

#include "app/utils/config/config.h"

namespace utils {
namespace {

std::string toLower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c) {
    return std::isxdigit(c) != 0;
}

bool hasControlByte(std::string_view s) {
    return std::ranges::any_of(s, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Every "%" starts a complete escape of two hex digits.
bool validEscapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

// ":" followed by digits, or nothing.
bool validOptionalPort(std::string_view colonPort) {
    if (colonPort.empty()) return true;
    if (colonPort.front() != ':') return false;
    return std::ranges::all_of(colonPort.substr(1), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Characters a host may hold as written; anything else (a backslash, a space, "%", "^", "|", ...)
// would be read differently by a browser, so the whole address is refused.
bool validHostByte(unsigned char c) {
    if (isAlnum(c) || c >= 0x80) return true;
    return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validUserinfo(std::string_view s) {
    return std::ranges::all_of(s, [](unsigned char c) {
        return isAlnum(c) ||
               std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

Result<std::string> parseHost(std::string_view host) {
    if (host.starts_with('[')) {
        const size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Fail("missing ']' in host");
        if (!validOptionalPort(host.substr(close + 1))) return Fail("invalid port after host");
    } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!validOptionalPort(host.substr(colon))) return Fail("invalid port after host");
    }
    if (!std::ranges::all_of(host, [](unsigned char c) { return validHostByte(c); })) {
        return Fail("invalid character in host name");
    }
    return std::string(host);
}

Status parseAuthority(std::string_view authority, ParsedURL& u) {
    const size_t at = authority.rfind('@');
    Result<std::string> host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return Fail(host.error());
    u.Host = std::move(*host);
    if (at == std::string_view::npos) return {};
    const std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo) || !validEscapes(userinfo)) return Fail("invalid userinfo");
    u.User = std::string(userinfo);
    return {};
}

// Splits "scheme:" off the front. Text that does not begin like a scheme has none.
Result<std::string_view> takeScheme(std::string_view text, std::string& scheme) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (std::isalpha(c)) continue;
        if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) return text;
            continue;
        }
        if (c == ':') {
            if (i == 0) return Fail("missing protocol scheme");
            scheme = toLower(text.substr(0, i));
            return text.substr(i + 1);
        }
        return text;
    }
    return text;
}

// Percent-escapes the bytes that may not stand raw in a path (or fragment); escapes already present
// are kept, so the address keeps its meaning.
std::string escapePart(std::string_view raw, std::string_view allowedPunct) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (const unsigned char c : raw) {
        if (isAlnum(c) || c == '%' || allowedPunct.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

constexpr std::string_view kPathPunct = "-_.~!$&'()*+,;=:@[]/";
constexpr std::string_view kFragmentPunct = "-_.~!$&'()*+,;=:@[]/?";

}  // namespace

std::string ParsedURL::Hostname() const {
    std::string_view host = Host;
    if (const size_t colon = host.rfind(':');
        colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
        host = host.substr(0, colon);
    }
    if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

std::string ParsedURL::String() const {
    std::string out = Scheme + "://" + Host + escapePart(Path, kPathPunct);
    if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
    if (!Fragment.empty()) out += "#" + escapePart(Fragment, kFragmentPunct);
    return out;
}

Result<ParsedURL> ParseURL(std::string_view text) {
    if (hasControlByte(text)) return Fail("invalid control character in URL");
    ParsedURL u;
    const size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        u.Fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
        if (!validEscapes(u.Fragment)) return Fail("invalid URL escape");
    }
    Result<std::string_view> rest = takeScheme(text, u.Scheme);
    if (!rest) return Fail(rest.error());
    std::string_view r = *rest;
    if (r.ends_with('?') && std::ranges::count(r, '?') == 1) {
        u.ForceQuery = true;
        r.remove_suffix(1);
    } else if (const size_t q = r.find('?'); q != std::string_view::npos) {
        u.RawQuery = std::string(r.substr(q + 1));
        r = r.substr(0, q);
    }
    if (!r.starts_with('/')) {
        if (!u.Scheme.empty()) {
            u.Opaque = std::string(r);
            return u;
        }
        if (r.substr(0, r.find('/')).find(':') != std::string_view::npos) {
            return Fail("first path segment in URL cannot contain colon");
        }
    }
    if ((!u.Scheme.empty() || !r.starts_with("///")) && r.starts_with("//")) {
        std::string_view authority = r.substr(2);
        r = {};
        if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
            r = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        if (Status s = parseAuthority(authority, u); !s) return Fail(s.error());
    }
    if (!validEscapes(r)) return Fail("invalid URL escape");
    u.Path = std::string(r);
    return u;
}

Result<ParsedURL> parseLooseURL(std::string_view text) {
    return ParseURL(trimSpace(text));
}

std::string SanitizeNextPath(std::string_view path, std::string_view fallback) {
    const std::string_view p = trimSpace(path);
    const bool safe = !p.empty() && p.starts_with('/') && !p.starts_with("//") &&
                      p.find_first_of(" \t\r\n\\") == std::string_view::npos &&
                      toLower(p).find("://") == std::string::npos;
    if (safe) return std::string(p);
    return fallback.empty() ? "/" : std::string(fallback);
}

bool HostAllowed(std::string_view host, const std::vector<std::string>& allowed) {
    std::string h = toLower(trimSpace(host));
    if (h.starts_with('[')) h.erase(0, 1);
    if (h.ends_with(']')) h.pop_back();
    if (h.find(':') != std::string::npos) {
        if (Result<ParsedURL> u = ParseURL("http://" + h)) h = u->Hostname();
    }
    for (const std::string& entry : allowed) {
        const std::string e = toLower(trimSpace(entry));
        if (e.empty()) continue;
        if (h == e || h.ends_with("." + e)) return true;
    }
    return false;
}

Result<std::string> ResolveOpenURL(std::string_view target, std::string_view base,
                                   const std::vector<std::string>& allowed) {
    std::string t(trimSpace(target));
    if (t.empty()) return Fail("empty url");
    std::string_view b = trimSpace(base);
    while (b.ends_with('/'))
        b.remove_suffix(1);
    if (t.starts_with('/') && !t.starts_with("//")) {
        if (b.empty()) return Fail("site url empty");
        t = std::string(b) + SanitizeNextPath(t, "/");
    }
    Result<ParsedURL> u = ParseURL(t);
    if (!u || u->Scheme.empty() || u->Hostname().empty()) return Fail("invalid url");
    if (u->Scheme != "http" && u->Scheme != "https") return Fail("unsupported url scheme");
    const std::string host = u->Hostname();
    const bool allowedHost = HostAllowed(host, allowed);
    if (u->Scheme == "http" && !allowedHost) {
        const std::string lower = toLower(host);
        if (lower != "127.0.0.1" && lower != "localhost" && lower != "::1") {
            return Fail("http url host not allowed");
        }
    }
    if (!allowedHost) return Fail("url host not allowed");
    return u->String();
}

std::vector<std::string> DefaultAllowedHosts(std::string_view baseURL) {
    std::vector<std::string> hosts{SiteDomain()};
    if (Result<ParsedURL> u = ParseURL(baseURL); u && !u->Hostname().empty()) hosts.push_back(u->Hostname());
    return hosts;
}

std::vector<std::string> DefaultAllowedHosts() {
    return DefaultAllowedHosts(DefaultSiteURL());
}

}  // namespace utils
