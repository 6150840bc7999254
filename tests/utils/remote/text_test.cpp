#include "app/utils/remote/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utils {
namespace {

using Strings = std::vector<std::string>;
using namespace std::string_literals;

TEST(ParseRemoteURLText, OrdersMarkdownThenImageLookingThenLineAddresses) {
    struct Case {
        const char* name;
        std::string text;
        Strings urls;
        int64_t skipped;
    };
    const std::vector<Case> cases{
        {"markdown line counted once", "![cat](https://x.test/a.png)", {"https://x.test/a.png"}, 0},
        {"page then image on one line",
         "see https://x.test/page then https://x.test/b.jpg",
         {"https://x.test/b.jpg", "https://x.test/page"},
         0},
        {"markdown first even when later",
         "https://x.test/a.jpg\n![b](https://x.test/b.jpg)",
         {"https://x.test/b.jpg", "https://x.test/a.jpg"},
         0},
        {"plain words skipped, empty lines not",
         "hello world\n\n   \nhttps://x.test/p",
         {"https://x.test/p"},
         1},
        {"prose punctuation trimmed",
         "Look at https://x.test/d.jpg. And (https://x.test/e.png), fine.\nhttps://x.test/f;",
         {"https://x.test/d.jpg", "https://x.test/e.png", "https://x.test/f"},
         0},
        {"tag line ignored without counting",
         "<a href=\"https://x.test/page\"\n<img src=\"https://x.test/c.jpg\"",
         {"https://x.test/c.jpg"},
         0},
        {"a whole tag is unwrapped and read",
         "<img src=\"https://x.test/page\">",
         {"https://x.test/page"},
         0},
        {"quotes and angle brackets unwrapped",
         "\"https://x.test/q1\"\n<https://x.test/q2>\n'https://x.test/q3'",
         {"https://x.test/q1", "https://x.test/q2", "https://x.test/q3"},
         0},
        {"CR LF and lone CR end lines",
         "https://x.test/1\r\nhttps://x.test/2\rword",
         {"https://x.test/1", "https://x.test/2"},
         1},
        {"ideographic spaces around an address",
         "\xE3\x80\x80https://x.test/g.jpg\xE3\x80\x80",
         {"https://x.test/g.jpg"},
         0},
        {"repeats dropped",
         "https://x.test/h.jpg\nhttps://x.test/h.jpg\nHTTPS://x.test/h.jpg",
         {"https://x.test/h.jpg"},
         1},
        {"schemes other than http refused", "ftp://x.test/a.jpg\njavascript:alert(1)", {}, 2},
        {"empty text", "", {}, 0},
    };
    for (const Case& c : cases) {
        const RemoteURLParse got = ParseRemoteURLText(c.text);
        EXPECT_EQ(got.urls, c.urls) << c.name;
        EXPECT_EQ(got.skipped, c.skipped) << c.name;
    }
}

TEST(ParseRemoteURLText, CopesWithHugeAndInvalidInput) {
    const std::string longURL = "https://x.test/" + std::string(300'000, 'a') + ".jpg";
    EXPECT_EQ(ParseRemoteURLText(longURL).urls, Strings{longURL});
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "https://x.test/" + std::to_string(i) + ".png\n";
    EXPECT_EQ(ParseRemoteURLText(many).urls.size(), 600u);
    const RemoteURLParse broken = ParseRemoteURLText("https://x.test/\xFF\xFE.jpg\n\xC3");
    EXPECT_EQ(broken.urls, Strings{"https://x.test/\xFF\xFE.jpg"});
    EXPECT_EQ(broken.skipped, 1);
}

TEST(RemoteURLLines, UnwrapAndFirstAddress) {
    struct Case {
        const char* line;
        const char* unwrapped;
        const char* first;
    };
    for (const Case& c : {
             Case{"  \"https://x.test/a\"  ", "https://x.test/a", "https://x.test/a"},
             Case{"< https://x.test/a >", "https://x.test/a", "https://x.test/a"},
             Case{"'x'", "x", ""},
             Case{"\"unbalanced'", "\"unbalanced'", ""},
             Case{"\"", "\"", ""},
             Case{"a ![i](https://x.test/i.png) https://x.test/z",
                  "a ![i](https://x.test/i.png) https://x.test/z", "https://x.test/i.png"},
             Case{"go to https://x.test/page).", "go to https://x.test/page).", "https://x.test/page"},
             Case{"http://x.test/a\\b", "http://x.test/a\\b", "http://x.test/a"},
         }) {
        EXPECT_EQ(unwrapQuotes(c.line), c.unwrapped) << c.line;
        EXPECT_EQ(firstHTTPFromLine(unwrapQuotes(c.line)), c.first) << c.line;
    }
}

TEST(LooksLikeImageURL, ExtensionsAndImageFolders) {
    struct Case {
        const char* url;
        bool want;
    };
    for (const Case& c : {
             Case{"https://x.test/a.JPG", true},
             Case{"https://x.test/a.jpeg?w=1", true},
             Case{"https://x.test/a.webp#top", true},
             Case{"https://x.test/a.bmp", true},
             Case{"https://x.test/a.gif/next", false},
             Case{"https://x.test/a.pngx", false},
             Case{"https://x.test/a.svg", false},
             Case{"https://x.test/IMG/1", true},
             Case{"https://x.test/img/1", true},
             Case{"https://x.test/images/1", true},
             Case{"https://x.test/picture", true},
             Case{"https://x.test/cdn/1", true},
             Case{"https://x.test/uploads/1", true},
             Case{"https://x.test/static/1", true},
             Case{"https://x.test/page", false},
         }) {
        EXPECT_EQ(looksLikeImageURL(c.url), c.want) << c.url;
    }
}

TEST(SmartRefererForImageURL, MarketplacesGetTheirSiteOthersTheirOrigin) {
    struct Case {
        const char* url;
        const char* want;
    };
    for (const Case& c : {
             Case{"https://img.alicdn.com/imgextra/a.jpg", "https://item.taobao.com/"},
             Case{"https://gd1.TBCDN.cn/a.jpg", "https://item.taobao.com/"},
             Case{"http://img01.taobaocdn.com/a.jpg", "https://item.taobao.com/"},
             Case{"https://ae-pic-a1.aliexpress-media.com/kf/a.jpg", "https://www.aliexpress.com/"},
             Case{"https://img10.360buyimg.com/n1/a.jpg", "https://item.jd.com/"},
             Case{"https://static.jd.com/a.jpg", "https://item.jd.com/"},
             Case{"https://jd.com/a.jpg", "https://jd.com/"},
             Case{"https://img.pddpic.com/a.jpg", "https://mobile.yangkeduo.com/"},
             Case{"https://mobile.yangkeduo.com/goods.html", "https://mobile.yangkeduo.com/"},
             Case{"  HTTP://Example.COM:8080/a/b.jpg?x=1 ", "http://Example.COM:8080/"},
             Case{"ftp://x.test/a.jpg", ""},
             Case{"/relative/a.jpg", ""},
             Case{"not a url", ""},
             Case{"https://", ""},
         }) {
        EXPECT_EQ(SmartRefererForImageURL(c.url), c.want) << c.url;
    }
}

TEST(FilenameFromRemote, KeepsImageNamesAndNamesTheRestByContentType) {
    struct Case {
        const char* url;
        const char* type;
        const char* want;
    };
    for (const Case& c : {
             Case{"https://x.test/a/photo.php", "image/png", "photo.php.png"},
             Case{"https://x.test/", "image/jpeg", "x.test.jpg"},
             Case{"https://x.test/a/b.JPG?x=1", "image/png", "b.JPG"},
             Case{"https://x.test/a/b?name=c.png", "image/webp", "b.webp"},
             Case{"https://x.test/a/b.jpg#frag", "image/gif", "b.jpg#frag.gif"},
             Case{"https://x.test/a/b//", "image/bmp", "b.bmp"},
             Case{"https://x.test/a/file", "application/octet-stream", "file.jpg"},
             Case{"https://x.test/a/file.bin", "application/octet-stream", "file.bin"},
             Case{"https://x.test/a/b", "IMAGE/PNG", "b.jpg"},
             Case{"https://x.test/a/.", "image/gif", "remote.gif"},
             Case{"https://x.test/a/..", "image/gif", "remote.gif"},
             Case{"https://x.test/..?x=1", "", "remote.jpg"},
             Case{"", "", "remote.jpg"},
         }) {
        EXPECT_EQ(filenameFromRemote(c.url, c.type), c.want) << c.url << " " << c.type;
    }
}

TEST(SniffImageMagic, RecognisesTheFiveFormatsOnly) {
    struct Case {
        std::string bytes;
        bool want;
    };
    for (const Case& c : {
             Case{"\xFF\xD8\xFF", true},
             Case{"\xFF\xD8", false},  // fewer than 3 bytes
             Case{"\x89PNG\r\n\x1a\n", true},
             Case{"\x89PNG\r\n\x1a", false},
             Case{"GIF89a", true},
             Case{"GIF8", false},
             Case{"RIFF\x10\0\0\0WEBPVP8 "s, true},
             Case{"RIFF\x10\0\0\0WAVEfmt "s, false},
             Case{"BM\x36\0", true},
             Case{std::string("\0\0\1\0", 4), false},  // ICO
             Case{"<svg xmlns=", false},
             Case{"", false},
         }) {
        EXPECT_EQ(sniffImageMagic(c.bytes), c.want) << c.bytes;
    }
}

TEST(IsRemoteWAFChallenge, MarkersAndSmallScriptPages) {
    const std::string small = "<!DOCTYPE html><html><script>x()</script></html>";
    std::string large = small;
    large.insert(small.size() - 7, std::string(20'000, ' '));
    struct Case {
        const char* name;
        std::string type;
        std::string body;
        bool want;
    };
    const std::vector<Case> cases{
        {"empty body", "text/html", "", false},
        {"image with a marker inside", "image/png", "\x89PNG\r\n\x1a\nedgeone", false},
        {"marker in a large page", "text/plain", large + "__tst_status", true},
        {"EdgeOne in any case", "", "Blocked by EdgeOne", true},
        {"Chinese marker", "", "已被安全策略拦截", true},
        {"blocked request text", "", "Your Request Has Been Blocked.", true},
        {"small doctype page with a script", "", small, true},
        {"same page larger than 20000 bytes", "text/html", large, false},
        {"leading space before <script", "", "  \n<SCRIPT>go()</script>", true},
        {"other start, html type", " Text/HTML; charset=utf-8", "<div><script>1</script></div>", true},
        {"other start, other type", "text/plain", "<div><script>1</script></div>", false},
        {"no script", "text/html", "<!doctype html><p>hi</p>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRemoteWAFChallenge(c.type, c.body), c.want) << c.name;
        // A download judges its body piece by piece, however the network cut it: a marker split
        // between two pieces still counts, and only the first bytes are kept.
        for (size_t piece : {1, 5, 4096}) {
            RemoteBodyCheck check;
            for (size_t at = 0; at < c.body.size(); at += piece)
                check.Feed(std::string_view(c.body).substr(at, piece));
            EXPECT_EQ(check.IsWAFChallenge(c.type), c.want) << c.name << ", pieces of " << piece;
            EXPECT_EQ(check.Size(), std::ssize(c.body));
            EXPECT_LE(check.Head().size(), 20'000u);
        }
    }
}

}  // namespace
}  // namespace utils
