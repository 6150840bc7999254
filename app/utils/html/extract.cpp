#include "app/utils/html/extract.h"

#include <gumbo.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/utils/files/paths.h"
#include "app/utils/html/prescan.h"
#include "app/utils/html/stack.h"
#include "app/utils/remote/regex_scan.h"
#include "app/utils/remote/text.h"

namespace utils {
namespace {

const re2::RE2& imageTagPattern() {
    static const re2::RE2 re(
        R"re((?i)<img[^>]+(?:src|data-src|data-original|data-lazy-src)\s*=\s*["']([^"']+)["'])re", latin1());
    return re;
}

const re2::RE2& srcsetPattern() {
    static const re2::RE2 re(R"re((?i)srcset\s*=\s*["']([^"']+)["'])re", latin1());
    return re;
}

const re2::RE2& cssURLPattern() {
    static const re2::RE2 re(R"re((?i)url\(\s*['"]?([^'")]+)['"]?\s*\))re", latin1());
    return re;
}

constexpr std::string_view kLazyAttributes[] = {"data-src", "data-original", "data-lazy-src", "data-url"};

std::string_view trimmed(std::string_view s) {
    return trimUnicodeSpace(s);
}

void pushTrimmedIfAny(std::string_view value, std::vector<std::string>& out) {
    if (const std::string_view v = trimmed(value); !v.empty()) out.emplace_back(v);
}

void pushCSSURLs(std::string_view style, std::vector<std::string>& out) {
    forEachMatch(cssURLPattern(), style, [&](const std::string_view* g) {
        out.emplace_back(trimmed(g[1]));
        return true;
    });
}

using GumboOutputPtr = std::unique_ptr<GumboOutput, void (*)(GumboOutput*)>;

GumboOutputPtr parseHTML(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the error list is never read
    return GumboOutputPtr(gumbo_parse_with_options(&options, html.data(), html.size()),
                          [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
}

bool isElement(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

bool isHTMLElement(const GumboNode* n, GumboTag tag) {
    return isElement(n) && n->v.element.tag == tag && n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

const GumboVector& childrenOf(const GumboNode* n) {
    return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// Visits every element of the tree depth-first, each before its children, without recursion (a
// pasted page may nest thousands of levels deep).
template <typename Visit>
void walkElements(const GumboNode* root, Visit&& visit) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type != GUMBO_NODE_DOCUMENT && !isElement(n)) continue;
        if (isElement(n)) visit(n);
        const GumboVector& kids = childrenOf(n);
        for (unsigned i = kids.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
}

// The end of a noscript element's raw text: the next "</noscript" that ends a tag name.
size_t noscriptTextEnd(std::string_view lower, size_t from) {
    constexpr std::string_view kClose = "</noscript";
    for (size_t at = lower.find(kClose, from); at != lower.npos; at = lower.find(kClose, at + 1)) {
        const size_t after = at + kClose.size();
        if (after == lower.size() || std::string_view("\t\n\f\r />").find(lower[after]) != lower.npos) {
            return at;
        }
    }
    return lower.size();
}

// The tree's order is not always the source's (content moved out of a table): the ranges in source
// order, overlapping ones joined.
std::vector<std::pair<size_t, size_t>> mergedRanges(std::vector<std::pair<size_t, size_t>> ranges) {
    std::ranges::sort(ranges);
    std::vector<std::pair<size_t, size_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

// The parser builds noscript content as elements (scripting off); a browser with scripting on
// reads it as text. The source ranges of that text, so that elements starting there are skipped.
std::vector<std::pair<size_t, size_t>> noscriptTextRanges(const GumboNode* root, std::string_view html) {
    std::vector<std::pair<size_t, size_t>> ranges;
    std::string lower;  // made on the first noscript element
    walkElements(root, [&](const GumboNode* n) {
        const GumboElement& e = n->v.element;
        if (!isHTMLElement(n, GUMBO_TAG_NOSCRIPT) || e.original_tag.length == 0) return;
        const size_t begin = e.start_pos.offset + e.original_tag.length;
        if (!ranges.empty() && begin < ranges.back().second) return;  // nested: already text
        if (lower.empty()) lower = asciiLower(html);
        ranges.emplace_back(begin, noscriptTextEnd(lower, begin));
    });
    return mergedRanges(std::move(ranges));
}

// Whether the offset lies in one of the merged ranges.
bool insideAny(const std::vector<std::pair<size_t, size_t>>& ranges, size_t offset) {
    const auto after = std::ranges::upper_bound(ranges, offset, {}, &std::pair<size_t, size_t>::first);
    return after != ranges.begin() && offset < std::prev(after)->second;
}

void collectImage(const GumboElement& e, std::vector<std::string>& out) {
    std::unordered_map<std::string, std::string_view> attrs;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        attrs[asciiLower(a->name)] = a->value;
    }
    const auto value = [&](std::string_view name) {
        const auto it = attrs.find(std::string(name));
        return it == attrs.end() ? std::string_view{} : trimmed(it->second);
    };
    pushTrimmedIfAny(value("src"), out);
    if (const std::string_view srcset = value("srcset"); !srcset.empty()) pushSrcsetCandidates(srcset, out);
    for (std::string_view name : kLazyAttributes)
        pushTrimmedIfAny(value(name), out);
}

void collectStyles(const GumboElement& e, std::vector<std::string>& out) {
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        if (asciiLower(a->name) == "style") pushCSSURLs(a->value, out);
    }
}

std::vector<std::string> walkTree(std::string_view html) {
    const GumboOutputPtr doc = parseHTML(html);
    std::vector<std::string> out;
    if (!doc) return out;
    const auto skipped = noscriptTextRanges(doc->document, html);
    walkElements(doc->document, [&](const GumboNode* n) {
        const GumboElement& e = n->v.element;
        if (insideAny(skipped, e.start_pos.offset)) return;
        if (isHTMLElement(n, GUMBO_TAG_IMG)) collectImage(e, out);
        collectStyles(e, out);
    });
    return out;
}

// Parsed and freed on a stack of its own, as the parser frees the tree recursively.
std::vector<std::string> candidatesFromTree(std::string_view html) {
    std::vector<std::string> out;
    runOnLargeStack(kParserStackBytes, [&] { out = walkTree(html); });
    return out;
}

std::vector<std::string> candidatesFromPatterns(std::string_view html) {
    std::vector<std::string> out;
    forEachMatch(imageTagPattern(), html, [&](const std::string_view* g) {
        out.emplace_back(g[1]);
        return true;
    });
    forEachMatch(srcsetPattern(), html, [&](const std::string_view* g) {
        pushSrcsetCandidates(g[1], out);
        return true;
    });
    pushCSSURLs(html, out);
    return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && asciiLower(s.substr(0, prefix.size())) == prefix;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a path segment ("+" stays "+"); empty when an escape is malformed.
std::optional<std::string> pathUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
        i += 2;
    }
    return out;
}

// A code point from U+0080 to U+07FF.
void appendTwoByteUTF8(std::string& out, char32_t c) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// Lower case of the letters that file names in European scripts use (Latin-1, Latin Extended-A,
// Greek, Cyrillic), so that "Über.JPG" in an address pairs with a local "über.jpg".
char32_t lowerLetter(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
    if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

std::string lowerText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        const bool two = (b0 & 0xE0) == 0xC0 && i + 1 < s.size() && (s[i + 1] & 0xC0) == 0x80;
        if (!two) {  // ASCII letters are lowered; other bytes are kept as they are
            out += static_cast<char>(b0 < 0x80 ? lowerLetter(b0) : b0);
            ++i;
            continue;
        }
        const char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        if (c < 0x80) {  // an overlong form is not a letter: keep the bytes
            out.append(s.substr(i, 2));
        } else {
            appendTwoByteUTF8(out, lowerLetter(c));
        }
        i += 2;
    }
    return out;
}

bool hasLocalImageExtension(std::string_view key) {
    const size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) return false;
    const auto& exts = RemoteImageExtensions();
    return std::ranges::find(exts, key.substr(dot)) != exts.end();
}

class URLList {
  public:
    void add(std::string_view candidate) {
        std::string url = normalizeHtmlImportURL(candidate);
        if (url.empty() || !seen_.insert(url).second) return;
        urls_.push_back(std::move(url));
    }
    std::vector<std::string> take() { return std::move(urls_); }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> urls_;
};

}  // namespace

Result<std::vector<std::string>> extractURLsFromHTML(std::string_view html) {
    if (trimmed(html).empty()) return {};
    if (Status fits = CheckHtmlImportLimits(html); !fits) return std::unexpected(fits.error());
    std::vector<std::string> fromTree = candidatesFromTree(html);
    if (!fromTree.empty()) return fromTree;
    return candidatesFromPatterns(html);
}

void pushSrcsetCandidates(std::string_view value, std::vector<std::string>& out) {
    while (true) {
        const size_t comma = value.find(',');
        const std::string_view part = trimmed(value.substr(0, comma));
        if (!part.empty()) {
            const size_t space = part.find_first_of(" \t\n\f\r\v");
            out.emplace_back(part.substr(0, space));
        }
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

std::string normalizeHtmlImportURL(std::string_view candidate) {
    const std::string_view c = trimmed(candidate);
    if (c.empty() || startsWithNoCase(c, "data:") || startsWithNoCase(c, "blob:")) return {};
    std::string url = c.starts_with("//") ? "https:" + std::string(c) : std::string(c);
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) return {};
    return url;
}

std::string BasenameFromURL(std::string_view address) {
    std::string_view s = trimmed(address);
    s = s.substr(0, s.find_first_of("?#"));
    const size_t end = s.find_last_not_of('/');
    if (end == std::string_view::npos) return {};
    s = s.substr(0, end + 1);
    const size_t slash = s.rfind('/');
    const std::string_view raw = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (raw.empty() || raw == "." || raw == "/") return {};
    return lowerText(pathUnescape(raw).value_or(std::string(raw)));
}

Result<std::vector<std::string>> ParseHtmlImport(std::string_view html, std::string_view urlText) {
    const Result<std::vector<std::string>> candidates = extractURLsFromHTML(html);
    if (!candidates) return std::unexpected(candidates.error());
    URLList list;
    for (const std::string& candidate : *candidates)
        list.add(candidate);
    if (!trimmed(urlText).empty()) {
        for (const std::string& url : ParseRemoteURLText(urlText).urls)
            list.add(url);
    }
    return list.take();
}

std::map<std::string, std::string> MatchLocalPathsByBasename(const std::vector<std::string>& files) {
    std::map<std::string, std::string> byName;
    for (const std::string& path : files) {
        std::string key = lowerText(FileNameOf(path));
        if (!hasLocalImageExtension(key)) continue;
        byName.try_emplace(std::move(key), path);
    }
    return byName;
}

}  // namespace utils
