#include "app/site/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using site::FileLinkRow;
using site::ShareLinkTexts;
using site::UploadLinks;

TEST(FormatLink, UploadLinkFormats) {
    // The hosts d and e show which address was picked: the first wins when set, and the second is
    // used when the first is empty.
    const UploadLinks both{"https://d/a.png", "https://e/a.png", "a.png"};
    const UploadLinks externalOnly{"", "https://e/a.png", "a.png"};
    struct Case {
        const UploadLinks& links;
        const char* format;
        const char* text;
    };
    // Format names match in any letter case, and "md" equals "markdown". Unknown names such as
    // "bbcode", and the empty name, give the bare address.
    for (const Case& c : {
             Case{externalOnly, "MD", "![a.png](https://e/a.png)"},
             Case{both, "markdown", "![a.png](https://d/a.png)"},
             Case{both, "Html", "<img src=\"https://d/a.png\" alt=\"a.png\" />"},
             Case{externalOnly, "html", "<img src=\"https://e/a.png\" alt=\"a.png\" />"},
             Case{both, "bbcode", "https://d/a.png"},
             Case{both, "direct", "https://d/a.png"},
             Case{both, "", "https://d/a.png"},
             Case{both, " md", "https://d/a.png"},  // upload format names are not trimmed
             Case{externalOnly, "direct", "https://e/a.png"},
         }) {
        EXPECT_EQ(site::FormatLink(c.links, c.format), c.text) << "format '" << c.format << "'";
    }
    // Without links the html format still yields a whole tag with empty attributes, while the
    // plain format yields nothing.
    EXPECT_EQ(site::FormatLink(UploadLinks{}, "html"), "<img src=\"\" alt=\"\" />");
    EXPECT_EQ(site::FormatLink(UploadLinks{}, "direct"), "");
}

TEST(FormatLink, MarkdownLinkTextCannotBeEndedByTheName) {
    const UploadLinks links{"https://d/x.png", "", "a]b\\]\n(c).png"};
    EXPECT_EQ(site::FormatLink(links, "markdown"), "![a\\]b\\\\\\] (c).png](https://d/x.png)");
}

TEST(FormatLink, HTMLAttributesCannotBeBrokenOutOf) {
    // A downloaded file's name is outside input: a quote in it must not end the alt attribute.
    const UploadLinks hostile{"https://d/x.png?a=1&b=2", "", "x\" onerror=\"alert(1)<b>.png"};
    // Both attributes are escaped, so & in the address becomes &amp; as well. With its quotes
    // turned into &quot;, the onerror text stays inside the alt value.
    EXPECT_EQ(
        site::FormatLink(hostile, "html"),
        "<img src=\"https://d/x.png?a=1&amp;b=2\" alt=\"x&quot; onerror=&quot;alert(1)&lt;b&gt;.png\" />");
}

TEST(PickFormat, ShareLinkFormats) {
    // The ready-made codes differ on purpose from what would be built locally: no " />" at the end
    // of the tag, and "site" as the Markdown text. A result therefore shows which source was used.
    ShareLinkTexts full;
    full.ShortLink = "https://s/1";
    full.DirectLink = "https://d/1.png";
    full.ExternalLink = "https://e/1.png";
    full.MarkdownCode = "![site](https://d/1.png)";
    full.HTMLCode = "<img src=\"https://d/1.png\">";
    full.Thumbnail200 = "https://t/200.png";
    full.Thumbnail800 = "https://t/800.png";

    // A direct link of spaces only counts as missing, and the ready-made codes are empty, so html
    // and markdown are built around the external link.
    ShareLinkTexts blankDirect;
    blankDirect.ShortLink = "https://s/2";
    blankDirect.DirectLink = "   ";
    blankDirect.ExternalLink = "https://e/2.png";

    // With both image addresses blank, html gives an empty src: the short link is not used as an
    // image address.
    ShareLinkTexts shortOnly;
    shortOnly.ShortLink = "https://s/3";
    shortOnly.DirectLink = " ";
    shortOnly.ExternalLink = "\t";

    // Blankness is judged on the trimmed text, but the link itself goes out with its spaces.
    ShareLinkTexts paddedDirect;
    paddedDirect.DirectLink = " https://d/4.png ";

    struct Case {
        const ShareLinkTexts& links;
        const char* format;
        const char* text;
    };
    for (const Case& c : {
             Case{full, "HTML", "<img src=\"https://d/1.png\">"},
             Case{full, "md", "![site](https://d/1.png)"},
             Case{full, "thumb200", "https://t/200.png"},
             Case{full, "Thumb800", "https://t/800.png"},
             Case{full, "external", "https://e/1.png"},
             Case{full, "direct", "https://d/1.png"},
             Case{blankDirect, "html", "<img src=\"https://e/2.png\" />"},
             Case{blankDirect, "markdown", "![](https://e/2.png)"},
             Case{blankDirect, "thumb200", ""},  // even when empty
             Case{blankDirect, "anything", "https://e/2.png"},
             Case{shortOnly, "short", "https://s/3"},
             Case{shortOnly, "external", "\t"},  // taken as it is
             Case{shortOnly, "html", "<img src=\"\" />"},
             Case{paddedDirect, "direct", " https://d/4.png "},  // returned untrimmed
             Case{ShareLinkTexts{}, "direct", ""},
         }) {
        EXPECT_EQ(site::pickFormat(c.links, c.format), c.text) << "format '" << c.format << "'";
    }
}

TEST(CSVEscape, QuotesOnlyWhenNeeded) {
    struct Case {
        const char* value;
        const char* escaped;
    };
    // A comma, quote, CR or LF makes the value quoted, and inner quotes are doubled: say "hi"
    // becomes "say ""hi""". A tab does not separate CSV fields and needs no quotes.
    for (const Case& c : {Case{"plain name", "plain name"}, Case{"", ""}, Case{"a,b", "\"a,b\""},
                          Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"two\nlines", "\"two\nlines\""},
                          Case{"cr\r", "\"cr\r\""}, Case{"tab\there", "tab\there"}}) {
        EXPECT_EQ(site::csvEscape(c.value), c.escaped) << c.value;
    }
}

TEST(ExportLinks, ExportFormats) {
    using List = std::vector<std::string>;
    struct Case {
        const char* format;
        List names, urls;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"csv", {"red, large"}, {"https://u/1", "https://u/2"}, "\"red, large\",https://u/1\n,https://u/2"},
        {"markdown", {}, {"https://u/1"}, "![image](https://u/1)"},
        {"markdown", {" shoe "}, {" https://u/1 "}, "![shoe](https://u/1)"},
        {"  CSV ", {"a"}, {"https://u/1"}, "a,https://u/1"},  // export names are trimmed
        {"urls", {"a", "b"}, {"https://u/1", "https://u/2"}, "https://u/1\nhttps://u/2"},
        {"Amazon", {"a"}, {"https://u/1"}, "https://u/1"},
        {"lazada", {}, {"https://u/1"}, "https://u/1"},
        {"shopee", {}, {"https://u/1"}, "https://u/1"},
        {"tsv", {"a", "b"}, {"https://u/1", "https://u/2"}, "a\thttps://u/1\nb\thttps://u/2"},
        {"md", {"a"}, {"https://u/1"}, "a\thttps://u/1"},  // no "md" alias here
        {"", {}, {"https://u/1"}, "\thttps://u/1"},
        // Blank URLs are skipped with their names; extra names are ignored.
        {"tsv", {"a", "b", "c", "d"}, {"https://u/1", "  ", "https://u/3"}, "a\thttps://u/1\nc\thttps://u/3"},
        {"csv", {"a"}, {" ", ""}, ""},
        {"csv", {}, {}, ""},
        // Names that would break a row or a link text: tabs and line breaks as blanks, "]" and "\\"
        // escaped in Markdown.
        {"tsv", {"tab\there\nline"}, {"https://u/1"}, "tab here line\thttps://u/1"},
        {"markdown", {"shot [1] \\ x"}, {"https://u/1"}, "![shot [1\\] \\\\ x](https://u/1)"},
        {"markdown", {"two\r\nlines"}, {"https://u/1"}, "![two  lines](https://u/1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(site::ExportLinksText(c.format, c.names, c.urls), c.text) << "format '" << c.format << "'";
    }
}

TEST(LinksTSV, OneLinePerFileWithTheDirectLinkPreferred) {
    // File 13 has no link at all but keeps its line, ending in the tab, so lines and rows stay in
    // step. ExportLinksText would drop such an entry.
    const std::vector<FileLinkRow> rows = {
        {"11", "https://d/11", "https://e/11"},
        {"12", "", "https://e/12"},
        {"13", "", ""},
    };
    EXPECT_EQ(site::LinksTSVText(rows), "11\thttps://d/11\n12\thttps://e/12\n13\t");
    EXPECT_EQ(site::LinksTSVText({}), "");
}

}  // namespace
