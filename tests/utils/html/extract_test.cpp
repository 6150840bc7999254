#include "app/utils/html/extract.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(ParseHtmlImport(c.html, c.text), c.want) << c.name;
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
        EXPECT_EQ(extractURLsFromHTML(c.html), c.want) << c.name;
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
        EXPECT_EQ(extractURLsFromHTML(c.html), c.want) << c.name;
}

TEST(ExtractURLsFromHTML, SurvivesDeepNestingAndBrokenMarkup) {
    std::string deep;
    for (int i = 0; i < 5'000; ++i)
        deep += "<div>";
    deep += R"h(<img src="https://x.test/deep.jpg">)h";
    EXPECT_EQ(extractURLsFromHTML(deep), Strings{"https://x.test/deep.jpg"});
    EXPECT_EQ(
        extractURLsFromHTML(
            "<img src=\"https://x.test/\xFF\xFE.jpg\"><table><tr><img src=https://x.test/t.jpg></table"),
        (Strings{"https://x.test/\xEF\xBF\xBD\xEF\xBF\xBD.jpg", "https://x.test/t.jpg"}));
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
