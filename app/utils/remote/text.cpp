#include "app/utils/remote/text.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

#include "app/utils/remote/regex_scan.h"
#include "app/utils/urlrules/urlrules.h"

namespace utils {
namespace {

const re2::RE2& markdownImagePattern() {
    static const re2::RE2 re(R"re(!\[[^\]]*\]\((https?://[^)\s]+)\))re", latin1());
    return re;
}

const re2::RE2& plainURLPattern() {
    static const re2::RE2 re(R"re(https?://[^\s"'<>\\)]+)re", latin1());
    return re;
}

// Prose punctuation that ends a sentence after an address is not part of it.
std::string_view trimTrailingPunct(std::string_view url) {
    const size_t end = url.find_last_not_of("),.;");
    return end == std::string_view::npos ? std::string_view{} : url.substr(0, end + 1);
}

// The length of the Unicode white-space character at the start of `s`, 0 when there is none.
size_t spaceAt(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (s.starts_with("\xC2\x85") || s.starts_with("\xC2\xA0")) return 2;
    if (s.starts_with("\xE1\x9A\x80") || s.starts_with("\xE3\x80\x80")) return 3;  // U+1680, U+3000
    if (s.size() >= 3 && c == 0xE2) {
        const auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
        if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    }
    return 0;
}

// The length of the Unicode white-space character that ends `s`, 0 when there is none.
size_t spaceBefore(std::string_view s) {
    for (size_t width = 1; width <= std::min<size_t>(3, s.size()); ++width) {
        if (spaceAt(s.substr(s.size() - width)) == width) return width;
    }
    return 0;
}

class URLCollector {
  public:
    void add(std::string_view url) {
        const std::string_view u = trimUnicodeSpace(url);
        if (u.empty() || !seen_.emplace(u).second) return;
        result_.urls.emplace_back(u);
    }
    void skipLine() { ++result_.skipped; }
    RemoteURLParse take() { return std::move(result_); }

  private:
    std::unordered_set<std::string> seen_;
    RemoteURLParse result_;
};

std::string normalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != text.npos; });
}

void lowerASCII(std::span<char> text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Bodies shorter than this that hold a script are challenge pages when they look like a page.
constexpr size_t kSmallPage = 20'000;
// Texts that only bot-protection pages carry, lower case, wherever they stand in the body.
constexpr std::array<std::string_view, 5> kChallengeMarkers = {"__tst_status", "eo_bot_ssid", "edgeone",
                                                               "安全策略拦截", "request has been blocked"};
constexpr size_t kLongestMarker = std::ranges::max(kChallengeMarkers, {}, &std::string_view::size).size();

// The marketplaces whose image CDNs refuse requests without a Referer of their own site.
std::string marketplaceReferer(std::string_view host) {
    if (containsAny(host, {"alicdn.com", "tbcdn.cn", "taobaocdn.com"})) return "https://item.taobao.com/";
    if (containsAny(host, {"aliexpress-media.com"})) return "https://www.aliexpress.com/";
    if (containsAny(host, {"360buyimg.com"}) || host.ends_with(".jd.com")) return "https://item.jd.com/";
    if (containsAny(host, {"yangkeduo.com", "pddpic.com"})) return "https://mobile.yangkeduo.com/";
    return {};
}

// The file-name extension: from the last "." of the final path element.
std::string_view extensionOf(std::string_view name) {
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '/' || name[i] == '\\') break;
        if (name[i] == '.') return name.substr(i);
    }
    return {};
}

bool isImageExtension(std::string_view ext) {
    const std::string lower = asciiLower(ext);
    return std::ranges::find(RemoteImageExtensions(), lower) != RemoteImageExtensions().end();
}

std::string lastSegment(std::string_view url) {
    const size_t end = url.find_last_not_of('/');
    if (end == std::string_view::npos) return {};
    url = url.substr(0, end + 1);
    const size_t slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string_view extensionForContentType(std::string_view contentType) {
    if (containsAny(contentType, {"jpeg", "jpg"})) return ".jpg";
    if (containsAny(contentType, {"png"})) return ".png";
    if (containsAny(contentType, {"gif"})) return ".gif";
    if (containsAny(contentType, {"webp"})) return ".webp";
    if (containsAny(contentType, {"bmp"})) return ".bmp";
    return {};
}

}  // namespace

const std::vector<std::string_view>& RemoteImageExtensions() {
    static const std::vector<std::string_view> exts{".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};
    return exts;
}

std::string_view trimUnicodeSpace(std::string_view text) {
    while (size_t n = spaceAt(text))
        text.remove_prefix(n);
    while (size_t n = spaceBefore(text))
        text.remove_suffix(n);
    return text;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    lowerASCII(out);
    return out;
}

bool looksLikeImageURL(std::string_view url) {
    const std::string lower = asciiLower(url);
    const std::string_view u = lower;
    for (std::string_view ext : RemoteImageExtensions()) {
        const std::string withQuery = std::string(ext) + "?", withFragment = std::string(ext) + "#";
        if (u.ends_with(ext) || containsAny(u, {withQuery, withFragment})) return true;
    }
    return containsAny(u, {"/img/", "/image", "/pic", "/cdn/", "/upload", "/static/"});
}

std::string unwrapQuotes(std::string_view line) {
    std::string_view s = trimUnicodeSpace(line);
    if (s.size() >= 2) {
        const char first = s.front(), last = s.back();
        if ((first == '<' && last == '>') || (first == '"' && last == '"') ||
            (first == '\'' && last == '\'')) {
            s = trimUnicodeSpace(s.substr(1, s.size() - 2));
        }
    }
    return std::string(s);
}

std::string firstHTTPFromLine(std::string_view line) {
    std::string_view found;
    if (forEachMatch(markdownImagePattern(), line, [&](const std::string_view* groups) {
            found = groups[1];
            return false;
        })) {
        return std::string(found);
    }
    if (forEachMatch(plainURLPattern(), line, [&](const std::string_view* groups) {
            found = groups[0];
            return false;
        })) {
        return std::string(trimTrailingPunct(found));
    }
    return {};
}

RemoteURLParse ParseRemoteURLText(std::string_view input) {
    const std::string text = normalizeLineEnds(input);
    URLCollector out;
    forEachMatch(markdownImagePattern(), text, [&](const std::string_view* groups) {
        out.add(groups[1]);
        return true;
    });
    forEachMatch(plainURLPattern(), text, [&](const std::string_view* groups) {
        const std::string_view url = trimTrailingPunct(groups[0]);
        if (looksLikeImageURL(url)) out.add(url);
        return true;
    });
    std::string_view rest = text;
    while (true) {
        const size_t lf = rest.find('\n');
        const std::string_view raw = rest.substr(0, lf);
        if (!trimUnicodeSpace(raw).empty()) {
            const std::string line = unwrapQuotes(raw);
            const bool htmlTag = line.size() >= 2 && line[0] == '<' && isASCIILetter(line[1]);
            if (!htmlTag) {
                const std::string url = firstHTTPFromLine(line);
                if (url.empty()) {
                    out.skipLine();
                } else {
                    out.add(url);
                }
            }
        }
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return out.take();
}

std::string SmartRefererForImageURL(std::string_view url) {
    Result<ParsedURL> u = ParseURL(trimUnicodeSpace(url));
    if (!u || u->Hostname().empty()) return {};
    if (std::string referer = marketplaceReferer(asciiLower(u->Hostname())); !referer.empty()) return referer;
    if (u->Scheme == "http" || u->Scheme == "https") return u->Scheme + "://" + u->Host + "/";
    return {};
}

std::string filenameFromRemote(std::string_view finalURL, std::string_view contentType) {
    std::string name = lastSegment(finalURL.substr(0, finalURL.find('?')));
    if (const std::string_view t = trimUnicodeSpace(name); t.empty() || t == "/" || t == "." || t == "..")
        name = "remote";
    if (isImageExtension(extensionOf(name))) return name;
    if (const std::string_view ext = extensionForContentType(contentType); !ext.empty()) {
        return name + std::string(ext);
    }
    return name.find('.') != std::string::npos ? name : name + ".jpg";
}

bool sniffImageMagic(std::string_view b) {
    if (b.size() < 3) return false;
    if (b.starts_with("\xFF\xD8")) return true;
    if (b.size() >= 8 && b.starts_with("\x89PNG")) return true;
    if (b.size() >= 6 && b.starts_with("GIF")) return true;
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return true;
    return b.starts_with("BM");
}

bool isRemoteWAFChallenge(std::string_view contentType, std::string_view body) {
    RemoteBodyCheck check;
    check.Feed(body);
    return check.IsWAFChallenge(contentType);
}

void RemoteBodyCheck::Feed(std::string_view piece) {
    size_ += static_cast<int64_t>(piece.size());
    if (head_.size() < kSmallPage) head_.append(piece.substr(0, kSmallPage - head_.size()));
    // An image is never a challenge page, whatever its bytes hold.
    if (marker_ || (head_.size() >= 12 && LooksLikeImage())) return;
    // Each piece is searched together with the end of the one before, so a marker is found wherever
    // the pieces were cut. One buffer serves every piece: a long body costs no memory churn.
    const size_t kept = std::min(scan_.size(), kLongestMarker - 1);
    scan_.erase(0, scan_.size() - kept);
    scan_.append(piece);
    lowerASCII(std::span(scan_).subspan(kept));
    marker_ = std::ranges::any_of(kChallengeMarkers, [&](std::string_view m) { return scan_.contains(m); });
}

bool RemoteBodyCheck::IsWAFChallenge(std::string_view contentType) const {
    if (size_ == 0 || LooksLikeImage()) return false;
    if (marker_) return true;
    if (size_ >= static_cast<int64_t>(kSmallPage)) return false;
    const std::string lower = asciiLower(head_);
    if (lower.find("<script") == std::string::npos) return false;
    const std::string_view trimmed = trimUnicodeSpace(lower);
    if (trimmed.starts_with("<script") || trimmed.starts_with("<!doctype") || trimmed.starts_with("<html")) {
        return true;
    }
    return asciiLower(trimUnicodeSpace(contentType)).starts_with("text/html");
}

}  // namespace utils
