#include "app/utils/urlrules/urlrules.h"

#include <gtest/gtest.h>

#include "app/utils/config/config.h"

namespace utils {
namespace {

TEST(SanitizeNextPath, KeepsPlainSitePathsAndRefusesEverythingElse) {
    struct Case {
        const char* path;
        const char* fallback;
        const char* want;
    };
    for (const Case& c : {
             Case{"/dashboard?item=invite", "/x", "/dashboard?item=invite"},
             Case{"  /traffic  ", "/x", "/traffic"},
             Case{"/", "/x", "/"},
             Case{"//evil/x", "/dashboard", "/dashboard"},
             Case{"dashboard", "/dashboard", "/dashboard"},
             Case{"/a b", "/dashboard", "/dashboard"},
             Case{"/a\tb", "/dashboard", "/dashboard"},
             Case{"/a\nb", "/dashboard", "/dashboard"},
             Case{"/a\\b", "/dashboard", "/dashboard"},
             Case{"/\\evil.example", "/dashboard", "/dashboard"},
             Case{"/x?u=HTTPS://y", "/dashboard", "/dashboard"},
             Case{"/x?u=javascript://y", "/dashboard", "/dashboard"},
             Case{"https://evil.example/", "/dashboard", "/dashboard"},
             Case{"", "/dashboard", "/dashboard"},
             Case{"   ", "", "/"},
             Case{"//evil", "", "/"},
         }) {
        EXPECT_EQ(SanitizeNextPath(c.path, c.fallback), c.want) << c.path;
    }
}

TEST(HostAllowed, MatchesTheDomainAndItsSubDomainsOnly) {
    const std::vector<std::string> list{"korvex.test"};
    struct Case {
        const char* host;
        bool want;
    };
    for (const Case& c : {
             Case{"korvex.test", true},
             Case{"www.korvex.test", true},
             Case{"a.b.korvex.test", true},
             Case{"KORVEX.TEST:8443", true},
             Case{" Img.Korvex.Test ", true},
             Case{"[korvex.test]", true},
             Case{"evilkorvex.test", false},
             Case{"korvex.test.evil.example", false},
             Case{"korvex.tes", false},
             Case{"", false},
             Case{".", false},
         }) {
        EXPECT_EQ(HostAllowed(c.host, list), c.want) << c.host;
    }
}

TEST(HostAllowed, SkipsBlankEntriesAndComparesEntriesWithoutCase) {
    EXPECT_FALSE(HostAllowed("anything.example", {"", "  "}));
    EXPECT_FALSE(HostAllowed("", {""}));
    EXPECT_TRUE(HostAllowed("cdn.storage.example", {"", " Storage.Example "}));
    EXPECT_FALSE(HostAllowed("localhost", {}));
}

TEST(ResolveOpenURL, AcceptsOnlyHttpAndHttpsOnAllowedHosts) {
    const std::vector<std::string> list{"korvex.test", "127.0.0.1"};
    struct Case {
        const char* target;
        const char* base;
        const char* want;  // the URL, or the error text
        bool ok;
    };
    for (const Case& c : {
             // Site paths are joined to the base without a double slash.
             Case{"/dashboard", "https://www.korvex.test/", "https://www.korvex.test/dashboard", true},
             Case{" /files?id=3#top ", "https://www.korvex.test//", "https://www.korvex.test/files?id=3#top",
                  true},
             Case{"/a b", "https://www.korvex.test", "https://www.korvex.test/", true},
             Case{"/x?u=https://evil.example", "https://www.korvex.test", "https://www.korvex.test/", true},
             Case{"/dashboard", "", "site url empty", false},
             Case{"/dashboard", "   ", "site url empty", false},
             // Absolute addresses.
             Case{"HTTPS://Img.Korvex.Test:8443/p/1?a=b", "", "https://Img.Korvex.Test:8443/p/1?a=b", true},
             Case{"http://127.0.0.1:9000/x", "", "http://127.0.0.1:9000/x", true},
             Case{"https://korvex.test/x?", "", "https://korvex.test/x?", true},
             Case{"https://korvex.test", "", "https://korvex.test", true},
             Case{"https://korvex.test/\xe4\xb8\xad", "", "https://korvex.test/%E4%B8%AD", true},
             Case{"https://korvex.test/a%2Fb", "", "https://korvex.test/a%2Fb", true},
             Case{"", "https://www.korvex.test", "empty url", false},
             Case{" \t ", "https://www.korvex.test", "empty url", false},
             Case{"about:blank", "", "invalid url", false},
             Case{"//evil.example/x", "https://www.korvex.test", "invalid url", false},
             Case{"www.korvex.test/x", "", "invalid url", false},
             Case{"https://", "", "invalid url", false},
             Case{"https://korvex.test/%zz", "", "invalid url", false},
             Case{"https://korvex.test:80a/", "", "invalid url", false},
             Case{"ftp://korvex.test/file", "", "unsupported url scheme", false},
             Case{"javascript://korvex.test/%0aalert(1)", "", "unsupported url scheme", false},
             Case{"file:///etc/passwd", "", "invalid url", false},
             Case{"http://evil.example/", "", "http url host not allowed", false},
             Case{"http://localhost:8080/", "", "url host not allowed", false},
             Case{"http://[::1]:8080/", "", "url host not allowed", false},
             Case{"https://evil.example/", "", "url host not allowed", false},
             Case{"https://evilkorvex.test/", "", "url host not allowed", false},
         }) {
        const Result<std::string> got = ResolveOpenURL(c.target, c.base, list);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.target << ": " << got.error().message();
            EXPECT_EQ(*got, c.want) << c.target;
        } else {
            ASSERT_FALSE(got.has_value()) << c.target << " gave " << *got;
            EXPECT_EQ(got.error().message(), c.want) << c.target;
        }
    }
}

// Addresses that a browser would read as pointing to another host than the one checked.
TEST(ResolveOpenURL, RefusesAddressesThatHideTheirRealHost) {
    const std::vector<std::string> list{"korvex.test"};
    for (const char* target : {
             "https://evil.example\\@korvex.test/",
             "https://korvex.test\\.evil.example/",
             "https://korvex.test%2eevil.example/",
             "https://korvex.test\t.evil.example/",
             "https://korvex.test\n/",
             "https:\\\\korvex.test/",
             "https:/\\korvex.test/",
             "https://korvex.test .evil.example/",
         }) {
        EXPECT_FALSE(ResolveOpenURL(target, "", list).has_value()) << target;
    }
    // The real host is the part after the last "@"; the user information is dropped from the result.
    EXPECT_EQ(ResolveOpenURL("https://korvex.test@evil.example/", "", list).error().message(),
              "url host not allowed");
    EXPECT_EQ(ResolveOpenURL("https://user:pw@www.korvex.test/x", "", list).value(),
              "https://www.korvex.test/x");
    EXPECT_EQ(ResolveOpenURL("https://evil.example%2f@korvex.test/", "", list).value(),
              "https://korvex.test/");
    EXPECT_EQ(ResolveOpenURL("https://evil.example#@korvex.test", "", list).error().message(),
              "url host not allowed");
    EXPECT_EQ(ResolveOpenURL("https://evil.example?@korvex.test", "", list).error().message(),
              "url host not allowed");
}

TEST(ParseURL, SplitsTheAuthorityLikeTheSiteDoes) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* hostname;
        const char* path;
        const char* query;
        const char* fragment;
    };
    for (const Case& c : {
             Case{"HTTP://u@Example.com:8080/a/b?x=1&y=2#f", "http", "Example.com:8080", "Example.com",
                  "/a/b", "x=1&y=2", "f"},
             Case{"https://[::1]:8443/", "https", "[::1]:8443", "::1", "/", "", ""},
             Case{"https://[fe80::1]", "https", "[fe80::1]", "fe80::1", "", "", ""},
             Case{"socks5h://proxy.local:1080", "socks5h", "proxy.local:1080", "proxy.local", "", "", ""},
             Case{"https://host:/x", "https", "host:", "host", "/x", "", ""},
             Case{"/relative/path?q", "", "", "", "/relative/path", "q", ""},
         }) {
        const Result<ParsedURL> u = ParseURL(c.text);
        ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().message();
        EXPECT_EQ(u->Scheme, c.scheme) << c.text;
        EXPECT_EQ(u->Host, c.host) << c.text;
        EXPECT_EQ(u->Hostname(), c.hostname) << c.text;
        EXPECT_EQ(u->Path, c.path) << c.text;
        EXPECT_EQ(u->RawQuery, c.query) << c.text;
        EXPECT_EQ(u->Fragment, c.fragment) << c.text;
    }
    for (const char* bad :
         {":nothing", "https://[::1", "https://h:port/", "http://a b/", "1rel:x", "https://h/%4"}) {
        EXPECT_FALSE(ParseURL(bad).has_value()) << bad;
    }
    EXPECT_EQ(parseLooseURL("  http://proxy:3128 \n").value().Hostname(), "proxy");
}

TEST(DefaultAllowedHosts, HoldsTheServiceDomainThenTheBaseAddressHost) {
    OverrideSiteDomain("korvex.test");
    EXPECT_EQ(DefaultAllowedHosts("http://127.0.0.1:4567"),
              (std::vector<std::string>{"korvex.test", "127.0.0.1"}));
    EXPECT_EQ(DefaultAllowedHosts("https://www.korvex.test/"),
              (std::vector<std::string>{"korvex.test", "www.korvex.test"}));
    EXPECT_EQ(DefaultAllowedHosts(""), std::vector<std::string>{"korvex.test"});
    EXPECT_EQ(DefaultAllowedHosts("not a url"), std::vector<std::string>{"korvex.test"});
}

}  // namespace
}  // namespace utils
