// The files service's link copying against the site simulator, with the headless shell recording what
// reached the clipboard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/files/service.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"
#include "tests/site/site_fixture.h"

namespace files {
namespace {

using Fault = devsite::Server::Fault;

// The simulator matches share-link requests against this path, and answerLinks hangs its canned
// reply on it.
constexpr const char* kSharePath = "/api?mod=file&act=share-links";

// Signs a client in, attaches a service to a headless shell and collects the ids of the first
// folder's files. The members are destroyed in reverse order, so the service goes before the shell
// and the client it was given.
class FileLinkCopy : public sitetest::SiteTest {
  protected:
    // The sink goes in first so that no copy is missed. It takes mu because the shell may report
    // from another thread. Signing in has to come before the folder and file requests, which need
    // the session.
    void SetUp() override {
        platform::headless::SetEventSink([this](const std::string& name, const nlohmann::json& data) {
            std::lock_guard lock(mu);
            if (name == "shell:clipboard") copied.push_back(data.get<std::string>());
        });
        startSite();
        client = std::make_unique<site::Client>();
        signIn(*client);
        shell = platform::NewHeadlessShell();
        service = std::make_unique<Service>(*client);
        service->SetContext(shell.get());
        auto tree = service->FolderTree();
        ASSERT_TRUE(tree.has_value());
        auto page = service->ListFiles(tree->front().ID, "", 1);
        ASSERT_TRUE(page.has_value());
        for (const site::FileItem& f : page->Files)
            ids.push_back(f.FileID);
        // The tests index ids[0] and ids[1] directly, so a shorter listing has to stop them here.
        ASSERT_GE(ids.size(), 2u);
    }
    // The sink captures this fixture, so it is removed before the members it writes to are
    // destroyed.
    void TearDown() override { platform::headless::SetEventSink({}); }

    // Hands over the recorded texts and leaves the list empty, so each check sees just what was
    // copied since the previous call.
    std::vector<std::string> clipboard() {
        std::lock_guard lock(mu);
        return std::exchange(copied, {});
    }

    // The next share-link reply carries these links.
    void answerLinks(const std::string& data) {
        // The text is pasted in as the value of "data", so it must be complete JSON. With a count
        // of 1 it serves one request, so each answerLinks call has to be followed by the request
        // meant to use it.
        site->injectFault({.path = kSharePath,
                           .count = 1,
                           .status = 200,
                           .body = R"({"success":true,"message":"ok","error_code":0,"data":)" + data + "}"});
    }

    std::mutex mu;
    std::vector<std::string> copied;  // guarded by mu
    std::unique_ptr<site::Client> client;
    std::unique_ptr<platform::Shell> shell;
    std::unique_ptr<Service> service;
    std::vector<std::string> ids;
};

// Takes the site's own links first as the expected values, then asks for each format. "HTML" shows
// that case does not matter, and an empty format falls back to the direct link.
TEST_F(FileLinkCopy, CopyLinkPicksTheShareFormat) {
    auto links = service->ShareLinks(ids[0]);
    ASSERT_TRUE(links.has_value());
    struct Case {
        const char* format;
        std::string want;
    };
    for (const Case& c : {Case{"HTML", links->HTMLCode}, Case{"md", links->MarkdownCode},
                          Case{"thumb800", links->Thumbnail800}, Case{"external", links->ExternalLink},
                          Case{"", links->DirectLink}}) {
        auto got = service->CopyLink(ids[0], c.format);
        ASSERT_TRUE(got.has_value()) << c.format;
        EXPECT_EQ(*got, c.want) << c.format;
        // An empty text (a file without edge thumbnails) is returned but not copied.
        const std::vector<std::string> copies =
            c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want};
        // Reading the clipboard also empties it, which keeps one format's copy out of the next
        // format's check.
        EXPECT_EQ(clipboard(), copies) << c.format;
    }

    // The site's own code missing: a tag around the first non-blank link; an empty text is not copied.
    answerLinks(R"({"direct_link":"  ","external_link":"https://e/x","html_code":""})");
    // The direct link is two spaces, so it counts as blank and the external link is the one
    // wrapped in the tag.
    EXPECT_EQ(service->CopyLink(ids[0], "html").value(), R"(<img src="https://e/x" />)");
    answerLinks(R"({"short_link":"https://s/x","direct_link":" ","external_link":""})");
    EXPECT_EQ(service->CopyLink(ids[0], "short").value(), "https://s/x");
    // This reply has no 200-pixel thumbnail, and the direct link is not put in its place: the
    // answer is empty and adds no clipboard entry, so the check below sees two texts for three
    // calls.
    answerLinks(R"({"direct_link":"https://d/x"})");
    EXPECT_EQ(service->CopyLink(ids[0], "thumb200").value(), "");
    EXPECT_EQ(clipboard(), (std::vector<std::string>{R"(<img src="https://e/x" />)", "https://s/x"}));

    auto missing = service->CopyLink("no-such-file", "direct");
    EXPECT_FALSE(missing.has_value());
    EXPECT_TRUE(clipboard().empty());
}

// Rows follow the order of the request, here the second file before the first. The unknown id
// between them is skipped without failing the call or leaving an empty row, and the last row has
// no newline.
TEST_F(FileLinkCopy, CopyLinksTSVListsTheFilesItCouldFetch) {
    auto a = service->ShareLinks(ids[0]);
    auto b = service->ShareLinks(ids[1]);
    ASSERT_TRUE(a.has_value() && b.has_value());
    const std::string want = ids[1] + "\t" + b->DirectLink + "\n" + ids[0] + "\t" + a->DirectLink;
    EXPECT_EQ(service->CopyLinksTSV({ids[1], "no-such-file", ids[0]}).value(), want);
    // With an empty direct link the row takes the external link instead.
    answerLinks(R"({"direct_link":"","external_link":"https://e/only"})");
    EXPECT_EQ(service->CopyLinksTSV({ids[0]}).value(), ids[0] + "\thttps://e/only");
    // An empty list still writes an empty text to the clipboard, unlike CopyLink and ExportLinks,
    // which copy nothing when the result is empty.
    EXPECT_EQ(service->CopyLinksTSV({}).value(), "");
    EXPECT_EQ(clipboard(), (std::vector<std::string>{want, ids[0] + "\thttps://e/only", ""}));
}

// Builds texts from names and addresses handed in by the caller, paired by position.
TEST_F(FileLinkCopy, ExportLinksBuildsEveryFormat) {
    struct Case {
        const char* format;
        std::vector<std::string> names, urls;
        const char* want;
    };
    for (const Case& c : {
             // In the csv case the comma forces quotes around the name, the address is trimmed,
             // and the second address has no name, so its row starts with an empty field. "md"
             // gives name, tab and address here, while "Markdown" gives an image tag.
             Case{"csv", {"a,b"}, {" https://x/1 ", "https://x/2"}, "\"a,b\",https://x/1\n,https://x/2"},
             Case{" Markdown ", {}, {"https://x/1"}, "![image](https://x/1)"},
             Case{"shopee", {"n"}, {"https://x/1", "  "}, "https://x/1"},
             Case{"md", {" n "}, {"https://x/1"}, "n\thttps://x/1"},
             Case{"tsv", {"n"}, {" "}, ""},
         }) {
        EXPECT_EQ(service->ExportLinks(c.format, c.names, c.urls).value(), c.want) << c.format;
    }
    // Five cases leave four copies, because the tsv case had just a blank address and so no text.
    EXPECT_EQ(clipboard(),
              (std::vector<std::string>{"\"a,b\",https://x/1\n,https://x/2", "![image](https://x/1)",
                                        "https://x/1", "n\thttps://x/1"}));

    // Without a shell the texts are still built, and nothing is copied.
    Service bare(*client);
    EXPECT_EQ(bare.ExportLinks("urls", {}, {"https://x/9"}).value(), "https://x/9");
    EXPECT_TRUE(clipboard().empty());
}

// All three copying calls must turn a failed clipboard write into their own error, although the
// text itself was built.
TEST_F(FileLinkCopy, ARefusedClipboardWriteIsReportedNotCopied) {
    // The error stays in force for later writes until it is set back to an empty string near the
    // end of the test.
    platform::headless::SetClipboardWriteError(*shell, "clipboard held by another program");
    const std::string refused = "复制到剪贴板失败：clipboard held by another program";
    // An ASSERT inside a lambda leaves just the lambda, so one call that wrongly succeeds does not
    // stop the checks of the others.
    const auto expectRefused = [&](const utils::Result<std::string>& got, const char* what) {
        ASSERT_FALSE(got.has_value()) << what << " answered " << got.value();
        EXPECT_EQ(got.error().message(), refused) << what;
    };
    expectRefused(service->CopyLink(ids[0], "direct"), "CopyLink");
    expectRefused(service->CopyLinksTSV({ids[0]}), "CopyLinksTSV");
    expectRefused(service->ExportLinks("tsv", {"a.png"}, {"https://x/1"}), "ExportLinks");
    EXPECT_TRUE(clipboard().empty());

    // Nothing to copy is no copy that failed.
    EXPECT_EQ(service->ExportLinks("tsv", {"a.png"}, {" "}).value(), "");

    // Without a window there is nothing to copy to; the texts are still answered.
    Service windowless(*client);
    EXPECT_EQ(windowless.ExportLinks("urls", {}, {"https://x/9"}).value(), "https://x/9");
    // CopyLink still has to fetch the links from the site, so this succeeds through the client
    // alone.
    EXPECT_TRUE(windowless.CopyLink(ids[0], "direct").has_value());

    // Clearing the error shows that a refusal leaves no lasting state in the service: the next
    // export is copied, and it is the single text recorded.
    platform::headless::SetClipboardWriteError(*shell, "");
    EXPECT_EQ(service->ExportLinks("urls", {}, {"https://x/9"}).value(), "https://x/9");
    EXPECT_EQ(clipboard(), std::vector<std::string>{"https://x/9"});
}

}  // namespace
}  // namespace files
