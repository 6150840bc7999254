// The command line against the site simulator: uploads of files, folders and standard input in every
// link format, exit statuses, the hand-over to a running harness, another command or a window about to
// start, and an upload resumed after the command was killed.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "app/site/auth.h"
#include "app/site/client.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/json.h"
#include "platform/single_instance.h"
#include "tests/bridge/harness_process.h"
#include "tests/cli/cli_process.h"
#include "tests/site/site_fixture.h"
#include "tools/devsite/uploads.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliProcess;
using clitest::Lines;
using clitest::Ran;
using namespace std::chrono_literals;

// A file the site takes as an image: the PNG signature, then bytes of its own.
std::string imageBytes(size_t size, unsigned seed) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    std::mt19937 random(seed);
    while (bytes.size() < size)
        bytes += static_cast<char>(random() & 0xff);
    return bytes;
}

devsite::ChunkFault chunkFault(int64_t index, int times,
                               devsite::ChunkFault::Kind kind = devsite::ChunkFault::Kind::Fail,
                               int delayMs = 0) {
    devsite::ChunkFault fault;
    fault.chunkIndex = index;
    fault.times = times;
    fault.kind = kind;
    fault.delayMs = delayMs;
    return fault;
}

class CliTest : public sitetest::SiteTest {
  protected:
    void SetUp() override {
        startSite();
        signIn();
        site->clearRequests();
    }

    // The demo user signed in, with the sealed session saved for the command to restore, as the window
    // does. A Windows command reads only a session that Windows sealed for the user: it signs in itself.
    void signIn() {
        if (clitest::UnderWine()) {
            const LoginRun r = login();
            ASSERT_EQ(r.status, 0) << r.err;
            return;
        }
        signInSavingSession();
    }

    std::vector<std::string> withSite(std::vector<std::string> args) {
        args.insert(args.begin(), {"--site-url", site->baseURL()});
        return args;
    }
    Ran korvex(std::vector<std::string> args, const std::string& input = {}) {
        return clitest::Run(withSite(std::move(args)), input);
    }

    // `korvex login` for the demo user with the password on standard input, the captcha answered
    // with `answer` (the right one when empty) once the picture's path has been printed.
    struct LoginRun {
        int status = -1;
        std::string captchaPath;     // as this machine names it
        std::string captchaPicture;  // the file's bytes while the command waited for the answer
        std::string out, err;
    };
    LoginRun login(const std::string& answer = "") {
        CliProcess run(withSite({"login", "--user", devsite::kDemoUsername, "--password-stdin"}),
                       std::string(devsite::kDemoPassword) + "\n", true);
        const std::regex shown("captcha image: (\\S+)\n");
        const std::string err =
            run.waitErr([&](const std::string& e) { return std::regex_search(e, shown); });
        LoginRun r;
        std::smatch m;
        if (std::regex_search(err, m, shown)) {
            r.captchaPath = clitest::LocalPath(m[1].str());
            r.captchaPicture = testsupport::ReadFile(r.captchaPath);
        }
        run.Write((answer.empty() ? site->captchaAnswer() : answer) + "\n");
        r.status = run.wait().value_or(-1);
        r.out = run.out();
        r.err = run.err();
        return r;
    }

    // A local path as the command names it (what it is given and what it prints).
    std::string path(const fs::path& local) { return clitest::PathFor(local.string()); }

    std::string file(const std::string& relative, size_t size = 2048) {
        const fs::path local = env.workDir() / relative;
        fs::create_directories(local.parent_path());
        testsupport::WriteFile(local,
                               imageBytes(size, static_cast<unsigned>(std::hash<std::string>{}(relative))));
        return path(local);
    }

    size_t tasksOnSite() { return site->uploads().report().tasks.size(); }
};

// Every format, for a file, a folder (its files in walking order, in folders of the same names on the
// site) and standard input: one line per file in the order given.
TEST_F(CliTest, UploadsFilesFoldersAndStandardInputInEveryFormat) {
    const std::string a = file("a.png");
    file("Trip/c.png");
    file("Trip/x/d.png");
    const std::string trip = path(env.workDir() / "Trip");
    const std::string stdinImage = imageBytes(3000, 99);

    const std::string link = R"((https?://\S+))";
    struct Case {
        std::string format;
        std::vector<std::string> expected;  // a pattern per line: a.png, c.png, d.png, the standard input's
    };
    const std::string stdinName = R"(stdin-\d+\.png)";
    for (const Case& c : {
             Case{"url", {link, link, link, link}},
             Case{"markdown",
                  {R"(!\[a\.png\]\()" + link + R"(\))", R"(!\[c\.png\]\()" + link + R"(\))",
                   R"(!\[d\.png\]\()" + link + R"(\))", R"(!\[)" + stdinName + R"(\]\()" + link + R"(\))"}},
             Case{"html",
                  {R"(<img src=")" + link + R"(" alt="a\.png" />)", R"(<img src=".+" alt="c\.png" />)",
                   R"(<img src=".+" alt="d\.png" />)", R"(<img src=".+" alt=")" + stdinName + R"(" />)"}},
             Case{"bbcode",
                  {R"(\[img\])" + link + R"(\[/img\])", R"(\[img\]\S+\[/img\])", R"(\[img\]\S+\[/img\])",
                   R"(\[img\]\S+\[/img\])"}},
             Case{"tsv",
                  {"a\\.png\t" + link, "c\\.png\t" + link, "d\\.png\t" + link, stdinName + "\t" + link}},
             Case{"csv", {"a\\.png," + link, "c\\.png," + link, "d\\.png," + link, stdinName + "," + link}},
         }) {
        SCOPED_TRACE(c.format);
        const Ran r = korvex({"upload", "--format", c.format, a, trip, "-"}, stdinImage);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), c.expected.size()) << r.out;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.expected[i]))) << lines[i];
    }

    // JSON records carry the path and the links.
    const Ran r = korvex({"upload", "--json", a});
    ASSERT_EQ(r.status, 0) << r.err;
    utils::json record = utils::json::parse(r.out);
    EXPECT_EQ(record["path"], a);
    EXPECT_EQ(record["status"], "done");
    EXPECT_FALSE(record["direct_link"].get<std::string>().empty());

    // A name in any script arrives whole (Windows hands the arguments over in UTF-16).
    const std::string named = file("K\xC3\xB6rvex \xE6\x97\xA5\xE6\x9C\xAC.png");  // Körvex 日本.png
    const Ran n = korvex({"upload", "--json", named});
    ASSERT_EQ(n.status, 0) << n.err;
    record = utils::json::parse(n.out);
    EXPECT_EQ(record["path"], named);
    EXPECT_EQ(record["name"], "K\xC3\xB6rvex \xE6\x97\xA5\xE6\x9C\xAC.png");

    // The folder's structure was recreated once under the root, and reused by the later runs.
    std::vector<std::string> names;
    for (const devsite::LibraryFolder& f : site->libraryFolders())
        names.push_back(f.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Trip"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "x"), 1);
}

TEST_F(CliTest, ExitStatusSaysWhetherEveryFileUploadedAndFailuresGoToStandardError) {
    const std::string good = file("good.png");
    const std::string text = file("notes.txt");
    site->uploads().setConfig({{"allowed_extensions", {"png"}}});

    Ran r = korvex({"upload", good});
    EXPECT_EQ(r.status, 0) << r.err;

    // A file the queue refuses and one that does not exist: the good one is still uploaded and printed.
    r = korvex({"upload", text, good, path(env.workDir() / "missing.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_NE(r.err.find(text + ": 没有可上传的文件（1 个扩展名不允许）"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.png: No such file or directory"), std::string::npos) << r.err;

    // A file whose upload the site refuses on every chunk.
    const std::string refused = file("refused.png", 4096);
    site->uploads().addChunkFault(chunkFault(0, 100));
    r = korvex({"upload", refused});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(refused + ": 分片写入失败"), std::string::npos) << r.err;

    // Not standard input's image.
    r = korvex({"upload", "-"}, "plain text");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input: not a PNG"), std::string::npos) << r.err;

    struct Usage {
        std::vector<std::string> args;
        int status;
    };
    for (const Usage& u :
         {Usage{{"upload"}, 2}, Usage{{"upload", "--format", "gif", good}, 2},
          Usage{{"upload", "--bogus", good}, 2}, Usage{{}, 2}, Usage{{"links", "--all", "--failed"}, 2},
          Usage{{"upload", "--help"}, 0}, Usage{{"login", "--help"}, 0}}) {
        r = korvex(u.args);
        EXPECT_EQ(r.status, u.status) << testing::PrintToString(u.args) << r.err;
    }
}

TEST_F(CliTest, SignedOutCommandFailsAndLinksListsFinishedAndFailedTasks) {
    const std::string a = file("a.png");
    ASSERT_EQ(korvex({"upload", a}).status, 0);
    const std::string txt = file("bad.png", 4096);
    site->uploads().addChunkFault(chunkFault(0, 100));
    ASSERT_EQ(korvex({"upload", txt}).status, 1);

    Ran r = korvex({"links", "--format", "markdown"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_TRUE(r.out.starts_with("![a.png](")) << r.out;
    r = korvex({"links", "--failed"});
    EXPECT_EQ(r.out, txt + "\t分片写入失败\n");
    EXPECT_EQ(Lines(korvex({"links", "--all"}).out).size(), 2u);

    r = korvex({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("user: demo"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("queue: waiting 0 queued 0 uploading 0 done 1 failed 1"), std::string::npos)
        << r.out;

    EXPECT_EQ(korvex({"logout"}).status, 0);
    r = korvex({"upload", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("未登录"), std::string::npos) << r.err;
    EXPECT_EQ(korvex({"status"}).status, 1);
}

// On a terminal the upload draws its progress bar and every character of a message arrives whole (a
// Windows console decodes each write on its own).
TEST_F(CliTest, ATerminalGetsTheProgressBarAndWholeCharacters) {
    const std::string a = file("a.png", 300 * 1024);
    const std::string upload = clitest::RunOnTerminal(withSite({"upload", a}));
    EXPECT_NE(upload.find("0/1"), std::string::npos) << "no progress bar: " << upload;
    EXPECT_NE(upload.find(site->baseURL()), std::string::npos) << "no link: " << upload;
    const std::string logout = clitest::RunOnTerminal(withSite({"logout"}));
    EXPECT_NE(logout.find("已退出"), std::string::npos) << logout;
}

// Password, captcha (the picture's path printed, the answer typed on standard input), then the saved
// session serves the next commands.
TEST_F(CliTest, LoginAsksForTheCaptchaWhosePictureItSaves) {
    ASSERT_EQ(korvex({"logout"}).status, 0);
    ASSERT_EQ(korvex({"status"}).status, 1);
    const LoginRun r = login();
    ASSERT_FALSE(r.captchaPath.empty()) << r.err;
    EXPECT_EQ(r.captchaPicture.substr(1, 3), "PNG");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "登录成功: demo\n");
    EXPECT_FALSE(fs::exists(r.captchaPath)) << "the picture outlived the sign-in";
    EXPECT_EQ(korvex({"status"}).status, 0);

    // A wrong answer: refused with the site's message, and the session stays signed out.
    ASSERT_EQ(korvex({"logout"}).status, 0);
    EXPECT_EQ(login("zzzz").status, 1);
    EXPECT_EQ(korvex({"status"}).status, 1);
}

// While a harness holds the lock, the command's file is uploaded once, by the harness, and the command
// prints its link.
TEST_F(CliTest, HandsItsFilesToTheRunningHarness) {
    if (clitest::UnderWine() != harnesstest::HarnessProcess::UnderWine())
        GTEST_SKIP() << "the command and the harness are built for different systems (set both "
                        "KORVEX_CLI_COMMAND and KORVEX_BRIDGE_COMMAND, or neither)";
    harnesstest::HarnessProcess harness(site->baseURL());
    const std::string a = file("a.png", 300 * 1024);
    const Ran r = korvex({"upload", "--format", "url", a});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    const harnesstest::json done = harness.waitEvent(
        "upload:complete", [&](const harnesstest::json& d) { return d["local_path"] == a; });
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(r.out, done["data"]["direct_link"].get<std::string>() + "\n");
    EXPECT_EQ(tasksOnSite(), 1u);
}

// A second command while one runs its queue hands over to it; a window started meanwhile is told that
// a command-line run holds the lock, and can wait for it.
TEST_F(CliTest, ACommandRunningItsQueueTakesHandOversAndMakesTheWindowWait) {
    const std::string slow = file("slow.png", 600 * 1024);
    const std::string quick = file("quick.png");
    site->uploads().setConfig({{"chunk_size", 256 * 1024}});
    site->uploads().addChunkFault(chunkFault(1, 1, devsite::ChunkFault::Kind::Delay, 1500));
    CliProcess first(withSite({"upload", slow}));
    // The first command holds the lock once its upload has reached the site.
    for (int i = 0; i < 500 && site->uploads().report().tasks.empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(site->uploads().report().tasks.empty()) << first.err();

    // The lock is probed from this process, which can reach only a Linux command's.
    const bool probe = !clitest::UnderWine();
    const std::string dir = platform::SingleInstance::DefaultDir(utils::DataDir());
    if (probe) {
        auto answer = platform::SingleInstance::SendActivate(dir, 5s);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, platform::kCommandLineAnswer);
    }

    const Ran second = korvex({"upload", quick});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Lines(second.out).size(), 1u);
    EXPECT_EQ(first.wait(), 0) << first.err();
    EXPECT_EQ(Lines(first.out()).size(), 1u);
    EXPECT_EQ(tasksOnSite(), 2u);
    // Free again: the waiting window would now start.
    if (probe) {
        platform::SingleInstance window(dir);
        EXPECT_EQ(window.Acquire({}), false);
    }
}

// A command killed in the middle of an upload leaves the task with its upload id; the next command
// for the same file continues it on the site instead of starting again.
TEST_F(CliTest, ResumesTheUploadOfAKilledCommand) {
    const std::string big = file("big.png", 2 * 1024 * 1024);
    site->uploads().setConfig({{"chunk_size", 256 * 1024}, {"max_concurrent_chunks", 1}});
    site->uploads().addChunkFault(chunkFault(3, 1, devsite::ChunkFault::Kind::Delay, 1000));
    {
        CliProcess first(withSite({"upload", big}));
        for (int i = 0; i < 1000; ++i) {
            const devsite::UploadReport report = site->uploads().report();
            if (!report.tasks.empty() && report.tasks[0].chunksReceived.size() >= 3) break;
            std::this_thread::sleep_for(10ms);
        }
        first.kill(SIGKILL);
        EXPECT_EQ(first.wait(), 128 + SIGKILL);
    }
    const Ran second = korvex({"upload", big});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Lines(second.out).size(), 1u);
    const devsite::UploadReport report = site->uploads().report();
    ASSERT_EQ(report.tasks.size(), 1u);
    EXPECT_TRUE(report.tasks[0].merged);
    EXPECT_EQ(std::count(report.tasks[0].chunksReceived.begin(), report.tasks[0].chunksReceived.end(), 0), 1)
        << "the first chunk was sent again";
    EXPECT_EQ(Lines(korvex({"links", "--all"}).out).size(), 1u) << "the file was queued twice";
}

}  // namespace
