#include "app/utils/html/extract.h"
#include "app/utils/html/stack.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace utils {
namespace {

using Strings = std::vector<std::string>;

TEST(ParseHtmlImport, ListsEveryImageAddressOnceInDocumentOrder) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
        Strings want;
    };
    const std::vector<Case> cases{
        {"src, srcset, then lazy attributes",
         R"h(<img src="https://x.test/a.jpg" srcset="https://x.test/a-1x.jpg 1x, https://x.test/a-2x.jpg 2x"
               data-original="https://x.test/a-orig.jpg" data-url="https://x.test/a.jpg">)h",
         "",
         {"https://x.test/a.jpg", "https://x.test/a-1x.jpg", "https://x.test/a-2x.jpg",
          "https://x.test/a-orig.jpg"}},
        {"lazy attributes in their fixed order",
         R"h(<img src="  " data-url="https://x.test/4" data-lazy-src="https://x.test/3"
               data-original="https://x.test/2" data-src="https://x.test/1">)h",
         "",
         {"https://x.test/1", "https://x.test/2", "https://x.test/3", "https://x.test/4"}},
        {"protocol-relative kept, relative, data: and blob: dropped",
         R"h(<img src="//cdn.x.test/p.png"><img src="rel/r.png"><img src="/abs/r.png">
            <img src="DATA:image/png;base64,AAAA"><img src="blob:https://x.test/1"><img src="HTTP://X.test/u.gif">)h",
         "",
         {"https://cdn.x.test/p.png", "HTTP://X.test/u.gif"}},
        {"inline style url() of any element, before its children",
         R"h(<div STYLE="background: url( 'https://x.test/bg.jpg' ) no-repeat"><img src="https://x.test/in.jpg"></div>
            <p style="background-image:url(&quot;https://x.test/q.jpg&quot;)">x</p>)h",
         "",
         {"https://x.test/bg.jpg", "https://x.test/in.jpg", "https://x.test/q.jpg"}},
        {"an image's style after its own attributes",
         R"h(<img style="background:url(https://x.test/s.jpg)" src="https://x.test/i.jpg">)h",
         "",
         {"https://x.test/i.jpg", "https://x.test/s.jpg"}},
        {"attribute names in any case, entities decoded",
         R"h(<IMG SRC="https://x.test/a.jpg?w=1&amp;h=2">)h",
         "",
         {"https://x.test/a.jpg?w=1&h=2"}},
        {"a comma inside a srcset address splits it",
         R"h(<img srcset="https://x.test/a,b.jpg 1x">)h",
         "",
         {"https://x.test/a"}},
        {"repeats in the page and the extra text listed once, text after the page",
         R"h(<img src="https://x.test/1.jpg"><img src="https://x.test/2.jpg"><img src="https://x.test/1.jpg">)h",
         "https://x.test/2.jpg\n//cdn.x.test/3.jpg\nhttps://x.test/4.jpg\nnot an address",
         {"https://x.test/1.jpg", "https://x.test/2.jpg", "https://x.test/4.jpg"}},
        {"only the extra text", "   ", "https://x.test/only.png", {"https://x.test/only.png"}},
        {"nothing", "<p>no images</p>", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHtmlImport(c.html, c.text).value(), c.want) << c.name;
}

// A browser runs scripts, so the content of a noscript element is text, not elements.
TEST(ExtractURLsFromHTML, SkipsNoscriptContentAsABrowserWithScriptingDoes) {
    struct Case {
        const char* name;
        std::string html;
        Strings want;
    };
    const std::vector<Case> cases{
        {"noscript in the body",
         R"h(<p><noscript><img src="https://x.test/ns.jpg"></noscript><img src="https://x.test/real.jpg"></p>)h",
         {"https://x.test/real.jpg"}},
        {"noscript in the head",
         R"h(<html><head><noscript><img src="https://x.test/h.jpg"><style></style></noscript></head>
            <body><img src="https://x.test/b.jpg"></body></html>)h",
         {"https://x.test/b.jpg"}},
        {"styles inside noscript are text too",
         R"h(<noscript><div style="background:url(https://x.test/n.jpg)"></div></NOSCRIPT >
            <div style="background:url(https://x.test/y.jpg)"></div>)h",
         {"https://x.test/y.jpg"}},
        {"noscript never closed swallows the rest",
         R"h(<img src="https://x.test/1.jpg"><noscript><img src="https://x.test/2.jpg">)h",
         {"https://x.test/1.jpg"}},
        {"a noscript tag inside a comment is not one",
         R"h(<!-- <noscript> --><img src="https://x.test/c.jpg">)h",
         {"https://x.test/c.jpg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractURLsFromHTML(c.html).value(), c.want) << c.name;
}

TEST(ExtractURLsFromHTML, ScansTheRawTextWhenTheTreeHasNoCandidate) {
    struct Case {
        const char* name;
        std::string html;
        Strings want;
    };
    const std::vector<Case> cases{
        {"image tag inside a script: the last listed attribute of the tag",
         R"h(<script>var t = '<img class="x" src="https://x.test/a.jpg" data-src="https://x.test/b.jpg">';</script>)h",
         {"https://x.test/b.jpg"}},
        {"textarea content, then srcset, then url()",
         "<textarea><IMG SRC='https://x.test/t.jpg'> <source srcset=\"https://x.test/s1.jpg 1x, "
         "https://x.test/s2.jpg 2x\"> <b style=\"background:url( https://x.test/u.jpg )\"></textarea>",
         {"https://x.test/t.jpg", "https://x.test/s1.jpg", "https://x.test/s2.jpg", "https://x.test/u.jpg"}},
        {"noscript only",
         R"h(<noscript><img src="https://x.test/ns.jpg"></noscript>)h",
         {"https://x.test/ns.jpg"}},
        {"blank", " \n\t ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractURLsFromHTML(c.html).value(), c.want) << c.name;
}

TEST(ExtractURLsFromHTML, SurvivesDeepNestingAndBrokenMarkup) {
    std::string deep;
    for (int i = 0; i < 500; ++i)
        deep += "<div>";
    deep += R"h(<img src="https://x.test/deep.jpg">)h";
    EXPECT_EQ(extractURLsFromHTML(deep).value(), Strings{"https://x.test/deep.jpg"});
    EXPECT_EQ(extractURLsFromHTML(
                  "<img src=\"https://x.test/\xFF\xFE.jpg\"><table><tr><img src=https://x.test/t.jpg></table")
                  .value(),
              (Strings{"https://x.test/\xEF\xBF\xBD\xEF\xBF\xBD.jpg", "https://x.test/t.jpg"}));
}

std::string repeat(std::string_view unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

std::string numbered(std::string_view before, std::string_view after, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += std::string(before) + std::to_string(i) + std::string(after);
    return out;
}

constexpr std::string_view kImage = R"h(<img src="https://x.test/a.jpg">)h";

// Pages that crashed the client (the parser frees its tree recursively) or kept it busy for minutes
// (it rescans the open elements on every tag, compares every attribute with the ones before it, and
// copies unclosed formatting elements back in) are refused before the parser sees them.
TEST(ParseHtmlImport, RefusesHostilePagesBeforeParsing) {
    struct Case {
        const char* name;
        std::string html;
        const char* message;
    };
    const std::vector<Case> cases{
        {"a million nested spans (6 MB)", repeat("<span>", 1'000'000), kHtmlImportTooLargeMessage},
        {"one byte over the size limit", std::string(kImage) + std::string(kHtmlImportMaxBytes, ' '),
         kHtmlImportTooLargeMessage},
        {"100,000 nested spans", repeat("<span>", 100'000) + std::string(kImage), kHtmlImportTooDeepMessage},
        {"nested table cells", repeat("<table><tr><td>", 200'000), kHtmlImportTooDeepMessage},
        {"100,000 nested divs", repeat("<div>", 100'000), kHtmlImportTooDeepMessage},
        {"5,000 nested divs", repeat("<div>", 5'000) + std::string(kImage), kHtmlImportTooDeepMessage},
        {"one tag with 200,000 attributes", "<img " + numbered("a", " ", 200'000) + ">",
         kHtmlImportTooManyAttributesMessage},
        {"an unterminated image tag", "<img src=x " + repeat("src ", 1'000'000),
         kHtmlImportTooManyAttributesMessage},
        {"distinct formatting elements closed by their paragraph",
         numbered("<p><b id=", "></p>", 3'000) + "x", kHtmlImportTooDeepMessage},
        {"400 unclosed formatting elements copied into every paragraph",
         "<p>" + numbered("<b id=", ">", 400) + "</p>" + repeat("<p>x</p>", 2'000),
         kHtmlImportTooManyCopiesMessage},
        // Markup where a plain end tag or a raw-text element does not end what it seems to.
        {"an end tag that cannot close through a div", repeat("<span><div></span>", 100'000),
         kHtmlImportTooDeepMessage},
        {"elements of svg have children even with a void name", "<svg>" + repeat("<image>", 100'000),
         kHtmlImportTooDeepMessage},
        {"a style tag inside a select is ignored", "<select><style></select>" + repeat("<div>", 100'000),
         kHtmlImportTooDeepMessage},
        {"a script tag inside a frameset is ignored", "<frameset><script>" + repeat("<frameset>", 100'000),
         kHtmlImportTooDeepMessage},
        {"end tags in text that a select ignores",
         repeat("<div>", 400) + "<select><xmp>" + repeat("</div>", 400) + "</xmp></select>" +
             repeat("<div>", 400),
         kHtmlImportTooDeepMessage},
        {"a comment closed at once", "<!-->" + repeat("<div>", 100'000) + "-->", kHtmlImportTooDeepMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseHtmlImport(c.html, "https://x.test/extra.jpg");
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), c.message);
        const auto candidates = extractURLsFromHTML(c.html);
        ASSERT_FALSE(candidates);
        EXPECT_EQ(candidates.error().message(), c.message);
    }
}

// Careless markup of real pages, which a browser shows, stays within the limits however long it is.
TEST(ParseHtmlImport, SloppyRealPagesStayWithinTheLimits) {
    struct Case {
        const char* name;
        std::string html;
    };
    const std::vector<Case> cases{
        {"paragraphs, list items and options never closed",
         repeat("<p>text", 5'000) + "<ul>" + repeat("<li>item", 5'000) + "</ul><select>" +
             repeat("<option>o", 5'000) + "</select><dl>" + repeat("<dt>t<dd>d", 5'000) + "</dl>"},
        {"table rows and cells never closed", "<table>" + repeat("<tr><td>a<td>b<th>c", 5'000) + "</table>"},
        {"one formatting element left open in every paragraph", repeat("<p><font color=red>x</p>", 20'000)},
        {"one formatting element left open in each of 100,000 table cells",
         "<table>" + repeat("<tr>" + repeat("<td><font color=red>x</td>", 10), 10'000) + "</table>"},
        {"scripts and styles with markup-like text",
         "<script>" + repeat("for(i=0;i<n;i++){s+='<div>'+a[i]}", 5'000) + "</script><style>" +
             repeat("a<b{c:d}", 5'000) + "</style>"},
        {"comments with tags", repeat("<!-- <div><div> --><!--[if IE]><span><![endif]-->", 5'000)},
        {"inline svg icons",
         repeat("<svg viewBox='0 0 9 9'>" + repeat("<path d='M0 0'/>", 100) + "</svg>", 200)},
        {"deep but not too deep", repeat("<div>", 400) + repeat("<span>", 100)},
        {"many attributes", "<img " + numbered("data-a", "=1 ", 250) + ">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ParseHtmlImport(c.html + std::string(kImage), "");
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_EQ(*found, Strings{"https://x.test/a.jpg"});
    }
}

TEST(ExtractURLsFromHTML, SkipsNoscriptContentWhereverTheTreePutsIt) {
    // A noscript inside a table is moved before it in the tree; many of them must not cost a pass over
    // all of them for every element.
    const std::string html =
        "<table><tr><td>" + std::string(kImage) +
        "</td></tr><noscript><img src=\"https://x.test/hidden.jpg\"></noscript></table>" +
        repeat("<noscript><img src=\"https://x.test/n.jpg\"></noscript><i></i>", 50'000) +
        R"h(<img src="https://x.test/last.jpg">)h";
    EXPECT_EQ(extractURLsFromHTML(html).value(),
              (Strings{"https://x.test/a.jpg", "https://x.test/last.jpg"}));
}

// Recursion a few hundred thousand frames deep: far past a thread's usual 8 MiB.
int nested(int depth) {
    volatile char frame[64] = {};
    return depth == 0 ? frame[0] : nested(depth - 1) + frame[depth % 64];
}

TEST(RunOnLargeStack, HoldsRecursionThatWouldOverflowAThreadsUsualStack) {
    int result = -1;
    runOnLargeStack(kParserStackBytes, [&] { result = nested(300'000); });
    EXPECT_EQ(result, 0);
    EXPECT_THROW(runOnLargeStack(kParserStackBytes, [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
}

TEST(PushSrcsetCandidates, FirstFieldOfEachNonEmptyPart) {
    Strings out{"kept"};
    pushSrcsetCandidates(" a.jpg 1x,, b.jpg\t2x ,c.jpg,  ", out);
    EXPECT_EQ(out, (Strings{"kept", "a.jpg", "b.jpg", "c.jpg"}));
}

TEST(BasenameFromURL, LastSegmentDecodedAndLowerCase) {
    struct Case {
        const char* url;
        const char* want;
    };
    for (const Case& c : {
             Case{"https://x.test/a/Main%20Photo.JPG?x=1#top", "main photo.jpg"},
             Case{"https://x.test/a/b/", "b"},
             Case{"https://X.test", "x.test"},
             Case{"https://x.test/a/100%", "100%"},
             Case{"https://x.test/a/A+B.png", "a+b.png"},
             Case{"https://x.test/%C3%9Cber.JPG",
                  "\xC3\xBC"
                  "ber.jpg"},
             Case{"https://x.test/%E4%B8%AD.PNG", "\xE4\xB8\xAD.png"},
             Case{"https://x.test/.", ""},
             Case{"/", ""},
             Case{"  ", ""},
         }) {
        EXPECT_EQ(BasenameFromURL(c.url), c.want) << c.url;
    }
}

TEST(MatchLocalPathsByBasename, FirstImageFileOfEachNameWins) {
    const auto got = MatchLocalPathsByBasename({
        "/pick/one/Main Photo.jpg",
        "/pick/two/main photo.JPG",
        "/pick/scan.tif",
        "/pick/noext",
        "/pick/\xC3\x9C"
        "BER.PNG",
        "relative/b.webp",
    });
    const std::map<std::string, std::string> want{
        {"main photo.jpg", "/pick/one/Main Photo.jpg"},
        {"\xC3\xBC"
         "ber.png",
         "/pick/\xC3\x9C"
         "BER.PNG"},
        {"b.webp", "relative/b.webp"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.at(BasenameFromURL("https://x.test/img/Main%20Photo.JPG")), "/pick/one/Main Photo.jpg");
}

}  // namespace
}  // namespace utils
