// A cheap model of the tree builder: it follows start and end tags as the parser would, but wherever
// the parser's rules are subtle it keeps an element open that the parser might close, so the depth it
// reports is an upper bound for the markup it follows. It needs no tree: a stack of tag numbers and
// the implicitly closed formatting elements that the parser opens again.
#include "app/utils/html/prescan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/utils/html/extract.h"

namespace utils {
namespace {

// What the model knows of a tag name.
enum TagFlag : uint32_t {
    kVoid = 1 << 0,             // no end tag (in HTML)
    kBreakout = 1 << 1,         // its start tag always leaves svg and math content
    kSpecial = 1 << 2,          // a plain end tag never closes an element through it
    kScoped = 1 << 3,           // its end tag closes everything above it up to a scope boundary
    kScopeBoundary = 1 << 4,    // stops a scoped end tag
    kTablePart = 1 << 5,        // its end tag closes up to the nearest table
    kTableBoundary = 1 << 6,    // stops a table part's end tag
    kFormatting = 1 << 7,       // opened again by the parser after an implicit close
    kNoReconstruct = 1 << 8,    // its start tag does not make the parser reopen formatting elements
    kRawText = 1 << 9,          // its content is text up to its own end tag
    kListBoundary = 1 << 10,    // stops "</li>"
    kButtonBoundary = 1 << 11,  // stops "</p>"
    kMarker = 1 << 12           // formatting elements closed inside it are forgotten when it closes
};

struct TagTable {
    std::unordered_map<std::string_view, int> ids;
    std::vector<uint32_t> flags;
    std::vector<uint8_t> sibling;  // start tags of one group close an element of it at the top

    int add(std::string_view name) {
        const auto [it, added] = ids.try_emplace(name, int(flags.size()));
        if (added) flags.push_back(0), sibling.push_back(0);
        return it->second;
    }
    // `names` separated by single spaces.
    void mark(uint32_t flag, std::string_view names) {
        for (size_t at = 0; at < names.size();) {
            const size_t space = std::min(names.find(' ', at), names.size());
            flags[size_t(add(names.substr(at, space - at)))] |= flag;
            at = space + 1;
        }
    }
};

const TagTable& tags() {
    static const TagTable table = [] {
        TagTable t;
        t.mark(kVoid,
               "area base basefont bgsound br col embed frame hr image img input keygen link meta param "
               "source track wbr");
        t.mark(kBreakout, "br embed hr img meta");
        t.mark(kSpecial,
               "address applet area article aside base basefont bgsound blockquote body br button "
               "caption center col colgroup dd details dir div dl dt embed fieldset figcaption figure "
               "footer form frame frameset h1 h2 h3 h4 h5 h6 head header hgroup hr html iframe img input "
               "li link listing main marquee menu meta nav noembed noframes noscript object ol p param "
               "plaintext pre script section select source style summary table tbody td template "
               "textarea tfoot th thead title tr track ul wbr xmp mi mo mn ms mtext annotation-xml "
               "foreignobject desc");
        t.mark(kScoped,
               "address article aside blockquote button center details dialog dir div dl fieldset "
               "figcaption figure footer header hgroup listing main menu nav ol pre section summary ul p "
               "li dd dt h1 h2 h3 h4 h5 h6 applet marquee object select template");
        t.mark(kScopeBoundary | kListBoundary | kButtonBoundary,
               "applet caption html table td th marquee object template mi mo mn ms mtext annotation-xml "
               "foreignobject desc title");
        t.mark(kListBoundary, "ol ul");
        t.mark(kButtonBoundary, "button");
        t.mark(kTablePart, "table caption colgroup tbody tfoot thead tr td th");
        t.mark(kTableBoundary, "table template html");
        // Inside a select the parser ignores every end tag but the select's own.
        t.mark(kSpecial | kScopeBoundary | kListBoundary | kButtonBoundary | kTableBoundary, "select");
        t.mark(kFormatting, "a b big code em font i nobr s small strike strong tt u");
        t.mark(kNoReconstruct,
               "address article aside blockquote center details dialog dir div dl fieldset figcaption "
               "figure footer header hgroup main menu nav ol p section summary ul h1 h2 h3 h4 h5 h6 pre "
               "listing form li dd dt plaintext table hr frameset head body html base link meta script "
               "style title template caption col colgroup frame tbody td tfoot th thead tr param source "
               "track textarea iframe noembed noframes rb rtc rp rt");
        t.mark(kRawText, "script style textarea title xmp iframe noembed noframes plaintext");
        t.mark(kMarker, "td th caption applet object marquee template");
        const std::vector<std::vector<std::string_view>> groups = {
            {"p"}, {"li"}, {"dd", "dt"}, {"option"}, {"tr"}, {"td", "th"}, {"tbody", "thead", "tfoot"}};
        for (size_t g = 0; g < groups.size(); ++g) {
            for (std::string_view name : groups[g])
                t.sibling[size_t(t.add(name))] = uint8_t(g + 1);
        }
        for (std::string_view name : {"svg", "math", "frameset", "body", "form", "head"})
            t.add(name);
        return t;
    }();
    return table;
}

bool has(int tag, uint32_t flag) {
    const auto& flags = tags().flags;
    return size_t(tag) < flags.size() && (flags[size_t(tag)] & flag) != 0;
}

int knownTag(std::string_view name) {
    const auto& ids = tags().ids;
    const auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
}

// Numbers of the tags the model treats one by one.
struct Known {
    int svg = knownTag("svg"), math = knownTag("math"), frameset = knownTag("frameset");
    int select = knownTag("select"), table = knownTag("table"), tr = knownTag("tr"), td = knownTag("td");
    int th = knownTag("th"), tbody = knownTag("tbody"), thead = knownTag("thead"), tfoot = knownTag("tfoot");
    int body = knownTag("body"), html = knownTag("html"), form = knownTag("form"), head = knownTag("head");
    int li = knownTag("li"), p = knownTag("p"), script = knownTag("script"), textarea = knownTag("textarea");
};

const Known& known() {
    static const Known k;
    return k;
}

// The parser keeps at most three identical implicitly closed formatting elements.
constexpr int kIdenticalFormatting = 3;
// What one copy of an element costs the parser beside its start tag's text.
constexpr size_t kCopyBytes = 64;

// The kinds of end tag an open element can stop, as indexes of Open::last.
// The last kind is not an end tag: the innermost marker, before which formatting elements are neither
// reopened nor forgotten.
enum Stops {
    kStopsPlain,
    kStopsScoped,
    kStopsListItem,
    kStopsParagraph,
    kStopsTablePart,
    kInnermostMarker,
    kStopKinds
};
constexpr std::array<uint32_t, kStopKinds> kStopFlag = {kSpecial,        kScopeBoundary, kListBoundary,
                                                        kButtonBoundary, kTableBoundary, kMarker};

struct Open {
    int tag = 0;
    std::string_view formatting;         // the start tag's text for a formatting element, else empty
    std::array<int, kStopKinds> last{};  // per kind, the topmost entry at or below this one that stops it
    size_t straysBefore = 0;             // for a marker, how many strays there were when it opened
};

class TreeModel {
  public:
    int tagOf(std::string_view name) {
        if (const int id = knownTag(name); id >= 0) return id;
        const auto [it, added] =
            others_.try_emplace(std::string(name), int(tags().flags.size() + others_.size()));
        return it->second;
    }

    Status start(int tag, std::string_view tagText) {
        const Known& k = known();
        if (tag == k.svg || tag == k.math) foreign_ = true;
        if (tag == k.frameset) frameset_ = true;
        if (!has(tag, kNoReconstruct)) {
            if (auto ok = reconstruct(); !ok) return ok;
        }
        // Self-closing tags are not followed: they only count in svg and math, where the model cannot
        // tell the parser's namespace.
        if (has(tag, kVoid) && (!foreign_ || has(tag, kBreakout))) return {};
        closeSibling(tag);
        if (auto ok = pushImplied(tag); !ok) return ok;
        return push(tag, has(tag, kFormatting) ? tagText : std::string_view{});
    }

    void end(int tag) {
        const Known& k = known();
        if (tag == k.body || tag == k.html || tag == k.form || tag == k.head) {
            if (!stack_.empty() && stack_.back().tag == tag) pop();
            return;
        }
        const int at = topmost(tag);
        if (at < 0) {
            if (has(tag, kFormatting)) forgetStray(tag);
            return;
        }
        if (stack_.back().last[size_t(stopKind(tag))] > at) return;
        popAbove(at);
        pop();
    }

    // Text, even white space, makes the parser reopen formatting elements.
    void text() { pendingText_ = true; }

    Status flushText() {
        if (!pendingText_) return {};
        pendingText_ = false;
        return reconstruct();
    }

    // Whether the parser surely reads the element's content as text: not in svg or math, where these
    // are ordinary elements, nor in a frameset or (but for script and textarea) a select, where the
    // parser ignores the tag.
    bool surelyRawText(int tag) const {
        if (foreign_ || frameset_) return false;
        return tag == known().script || tag == known().textarea || topmost(known().select) < 0;
    }

  private:
    static int stopKind(int tag) {
        if (has(tag, kTablePart)) return kStopsTablePart;
        if (tag == known().li) return kStopsListItem;
        if (tag == known().p) return kStopsParagraph;
        return has(tag, kScoped) ? kStopsScoped : kStopsPlain;
    }

    int topmost(int tag) const {
        if (size_t(tag) >= positions_.size() || positions_[size_t(tag)].empty()) return -1;
        return positions_[size_t(tag)].back();
    }

    Status push(int tag, std::string_view formatting) {
        if (stack_.size() >= size_t(kHtmlImportMaxDepth)) return Fail(kHtmlImportTooDeepMessage);
        const int index = int(stack_.size());
        Open open{tag, formatting, {}, strays_.size()};
        for (size_t kind = 0; kind < kStopKinds; ++kind) {
            const int below = stack_.empty() ? -1 : stack_.back().last[kind];
            open.last[kind] = has(tag, kStopFlag[kind]) ? index : below;
        }
        if (size_t(tag) >= positions_.size()) positions_.resize(size_t(tag) + 1);
        positions_[size_t(tag)].push_back(index);
        stack_.push_back(open);
        return {};
    }

    Open pop() {
        const Open top = stack_.back();
        stack_.pop_back();
        positions_[size_t(top.tag)].pop_back();
        if (has(top.tag, kMarker)) forgetStraysFrom(top.straysBefore);
        return top;
    }

    // Pops every entry above `at`; formatting elements among them stay for the parser to reopen.
    void popAbove(int at) {
        while (int(stack_.size()) > at + 1)
            strayIfFormatting(pop());
    }

    void closeSibling(int tag) {
        if (closeTablePart(tag)) return;
        const uint8_t group = tags().sibling.size() > size_t(tag) ? tags().sibling[size_t(tag)] : 0;
        if (group == 0 || stack_.empty()) return;
        const int top = stack_.back().tag;
        if (size_t(top) < tags().sibling.size() && tags().sibling[size_t(top)] == group) pop();
    }

    // Inside a table a row closes the open row, a cell the open cell and a section the open section,
    // with everything above them.
    bool closeTablePart(int tag) {
        const Known& k = known();
        std::array<int, 3> closes{-1, -1, -1};
        if (tag == k.tr) closes = {k.tr, -1, -1};
        if (tag == k.td || tag == k.th) closes = {k.td, k.th, -1};
        if (tag == k.tbody || tag == k.thead || tag == k.tfoot) closes = {k.tbody, k.thead, k.tfoot};
        if (closes[0] < 0 || foreign_ || stack_.empty()) return false;
        const int table = stack_.back().last[kStopsTablePart];
        if (table < 0 || stack_[size_t(table)].tag != k.table) return false;
        int open = -1;
        for (int part : closes) {
            if (part >= 0) open = std::max(open, topmost(part));
        }
        if (open <= table) return false;
        popAbove(open);
        pop();
        return true;
    }

    // Cells and rows outside their table parts get the missing parts from the parser.
    Status pushImplied(int tag) {
        const Known& k = known();
        const int top = stack_.empty() ? -1 : stack_.back().tag;
        if ((tag == k.td || tag == k.th) && top != k.tr) {
            if (auto ok = push(k.tbody, {}); !ok) return ok;
            return push(k.tr, {});
        }
        if (tag == k.tr && top != k.tbody && top != k.thead && top != k.tfoot) return push(k.tbody, {});
        return {};
    }

    void strayIfFormatting(const Open& open) {
        if (open.formatting.empty()) return;
        int& identical = strayCount_[open.formatting];
        if (identical >= kIdenticalFormatting) return;
        ++identical;
        strays_.push_back(open);
    }

    // Where the strays since the innermost open marker start.
    size_t straysSinceMarker() const {
        const int marker = stack_.empty() ? -1 : stack_.back().last[kInnermostMarker];
        return marker < 0 ? 0 : std::min(strays_.size(), stack_[size_t(marker)].straysBefore);
    }

    // An end tag without its element on the stack takes the last such stray off the list.
    void forgetStray(int tag) {
        const auto since = strays_.begin() + std::ptrdiff_t(straysSinceMarker());
        const auto last =
            std::find_if(std::make_reverse_iterator(strays_.end()), std::make_reverse_iterator(since),
                         [&](const Open& s) { return s.tag == tag; });
        if (last.base() == since) return;
        --strayCount_[last->formatting];
        strays_.erase(std::next(last).base());
    }

    void forgetStraysFrom(size_t first) {
        while (strays_.size() > first) {
            --strayCount_[strays_.back().formatting];
            strays_.pop_back();
        }
    }

    // The parser opens a copy of every implicitly closed formatting element since the innermost open
    // marker before the next text or element.
    Status reconstruct() {
        const size_t first = straysSinceMarker();
        const std::vector<Open> reopened(strays_.begin() + std::ptrdiff_t(first), strays_.end());
        forgetStraysFrom(first);
        for (const Open& stray : reopened) {
            copied_ += kCopyBytes + stray.formatting.size();
            if (copied_ > kHtmlImportMaxCopiedBytes) return Fail(kHtmlImportTooManyCopiesMessage);
            if (auto ok = push(stray.tag, stray.formatting); !ok) return ok;
        }
        return {};
    }

    std::vector<Open> stack_;
    std::vector<std::vector<int>> positions_;      // per tag, its indexes in the stack, upwards
    std::unordered_map<std::string, int> others_;  // numbers of tag names outside the table
    std::vector<Open> strays_;
    std::unordered_map<std::string_view, int> strayCount_;  // start tag text -> entries in strays_
    size_t copied_ = 0;
    bool foreign_ = false;   // an svg or math element was seen
    bool frameset_ = false;  // a frameset was seen
    bool pendingText_ = false;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Scanner {
  public:
    explicit Scanner(std::string_view html) : s_(html) {}

    Status run() {
        while (pos_ < s_.size()) {
            const size_t lt = s_.find('<', pos_);
            noteText(pos_, lt == s_.npos ? s_.size() : lt);
            if (lt == s_.npos) break;
            pos_ = lt;
            if (auto ok = markup(); !ok) return ok;
        }
        return {};
    }

  private:
    void noteText(size_t from, size_t to) {
        if (to > from) model_.text();
    }

    Status markup() {
        const std::string_view rest = s_.substr(pos_);
        // Where the parser may be reading text, a comment may be none: what follows is read as markup.
        if (rest.starts_with("<!--") && maybeText_.empty()) return comment();
        if (rest.size() >= 2 && isLetter(rest[1])) return startTag();
        if (rest.size() >= 3 && rest[1] == '/' && isLetter(rest[2])) return endTag();
        if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?' || rest[1] == '/')) {
            const size_t gt = s_.find('>', pos_ + 2);  // a bogus comment or a doctype
            pos_ = gt == s_.npos ? s_.size() : gt + 1;
            return {};
        }
        model_.text();
        ++pos_;
        return {};
    }

    // Ends at the earliest place the parser could end it, so that no markup is skipped.
    Status comment() {
        const size_t body = pos_ + 4;
        if (s_.substr(body).starts_with(">") || s_.substr(body).starts_with("->")) {
            pos_ = s_.find('>', body) + 1;
            return {};
        }
        const size_t end = std::min(s_.find("-->", body), s_.find("--!>", body));
        pos_ = end == s_.npos ? s_.size() : s_.find('>', end) + 1;
        return {};
    }

    std::string tagName(size_t from) {
        size_t end = from;
        while (end < s_.size() && !isSpace(s_[end]) && s_[end] != '/' && s_[end] != '>')
            ++end;
        std::string name(s_.substr(from, end - from));
        for (char& c : name)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        pos_ = end;
        return name;
    }

    // Reads the attributes up to the tag's ">": false when the text ends inside the tag, which the
    // parser then drops.
    Result<bool> attributes() {
        int count = 0;
        while (true) {
            while (pos_ < s_.size() && (isSpace(s_[pos_]) || s_[pos_] == '/'))
                ++pos_;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '>') {
                ++pos_;
                return true;
            }
            if (++count > kHtmlImportMaxAttributes) return Fail(kHtmlImportTooManyAttributesMessage);
            ++pos_;  // the first character belongs to the name, even "="
            while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '/' && s_[pos_] != '>' &&
                   s_[pos_] != '=')
                ++pos_;
            size_t next = pos_;
            while (next < s_.size() && isSpace(s_[next]))
                ++next;
            if (next >= s_.size() || s_[next] != '=') continue;
            pos_ = next + 1;
            if (!value()) return false;
        }
    }

    bool value() {
        while (pos_ < s_.size() && isSpace(s_[pos_]))
            ++pos_;
        if (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) {
            const size_t close = s_.find(s_[pos_], pos_ + 1);
            if (close == s_.npos) return false;
            pos_ = close + 1;
            return true;
        }
        while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '>')
            ++pos_;
        return true;
    }

    Status startTag() {
        const size_t begin = pos_;
        const std::string name = tagName(pos_ + 1);
        auto complete = attributes();
        if (!complete) return std::unexpected(complete.error());
        if (!*complete) return {};
        const int tag = model_.tagOf(name);
        const bool raw = has(tag, kRawText) && maybeText_.empty();
        const bool surely = raw && model_.surelyRawText(tag);
        if (auto ok = model_.flushText(); !ok) return ok;
        if (auto ok = model_.start(tag, s_.substr(begin, pos_ - begin)); !ok) return ok;
        if (surely) {
            skipRawText(name);
        } else if (raw) {
            maybeText_ = name;  // start tags count; end tags, which may be text, close nothing
        }
        return {};
    }

    Status endTag() {
        const std::string name = tagName(pos_ + 2);
        auto complete = attributes();
        if (!complete) return std::unexpected(complete.error());
        if (!*complete) return {};
        if (!maybeText_.empty()) {
            if (name != maybeText_) return {};
            maybeText_.clear();
        }
        if (auto ok = model_.flushText(); !ok) return ok;
        model_.end(model_.tagOf(name));
        return {};
    }

    // Up to the first "</name" that ends a tag name, which is never after the parser's end.
    void skipRawText(const std::string& name) {
        const std::string close = "</" + name;
        for (size_t at = pos_; at < s_.size(); ++at) {
            at = s_.find('<', at);
            if (at == s_.npos) break;
            if (at + close.size() >= s_.size()) break;
            const std::string_view candidate = s_.substr(at, close.size());
            const bool same = std::ranges::equal(candidate, close, [](char a, char b) {
                return ((a >= 'A' && a <= 'Z') ? char(a - 'A' + 'a') : a) == b;
            });
            const char after = s_[at + close.size()];
            if (same && (isSpace(after) || after == '/' || after == '>')) {
                pos_ = at;
                return;
            }
        }
        pos_ = s_.size();
    }

    std::string_view s_;
    size_t pos_ = 0;
    TreeModel model_;
    std::string maybeText_;  // a text-only element that the parser may or may not have opened
};

}  // namespace

Status CheckHtmlImportLimits(std::string_view html) {
    if (html.size() > kHtmlImportMaxBytes) return Fail(kHtmlImportTooLargeMessage);
    return Scanner(html).run();
}

}  // namespace utils
