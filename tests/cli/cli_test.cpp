// The command line against the site simulator: uploads of files, folders and standard input in every
// link format, exit statuses, the hand-over to a running harness, another command or a window about to
// start, and an upload resumed after the command was killed.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "app/site/auth.h"
#include "app/site/client.h"
#include "app/store/store.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/profiles.h"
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

    // Until the site holds `count` chunks of the first upload (or ten seconds have passed).
    void waitForChunks(size_t count) {
        for (int i = 0; i < 1000; ++i) {
            const devsite::UploadReport report = site->uploads().report();
            if (!report.tasks.empty() && report.tasks[0].chunksReceived.size() >= count) return;
            std::this_thread::sleep_for(10ms);
        }
    }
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
    const std::string stdinName = R"(image-\d{8}-\d{6}\.png)";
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
        site->clearRequests();
        const Ran r = korvex({"upload", "--format", c.format, a, trip, "-"}, stdinImage);
        EXPECT_EQ(r.status, 0) << r.err;
        // One configuration for the whole run: its admission, its queue run and every upload.
        EXPECT_EQ(std::ranges::count(site->requests(), "/api/upload/config", &devsite::Server::Seen::path),
                  1);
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
    EXPECT_NE(r.err.find(text + ": No files to upload (1 with an extension that is not allowed)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("missing.png: No such file or directory"), std::string::npos) << r.err;

    // A file whose upload the site refuses on every chunk.
    const std::string refused = file("refused.png", 4096);
    site->uploads().addChunkFault(chunkFault(0, 100));
    r = korvex({"upload", refused});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(refused + ": 分片写入失败"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("trying again"), std::string::npos) << "a refusal is not retried: " << r.err;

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

// The command ends without tearing down its globals: what it leaves is whole all the same. Every
// record reaches a pipe (more than one buffer of them), the task database is closed with every task
// in it (no write-ahead log or shared-memory file beside it) and the lock's socket is gone.
TEST_F(CliTest, EndsWithItsOutputWrittenItsDatabaseClosedAndItsLockGiven) {
    constexpr size_t kFiles = 40;
    std::vector<std::string> args = {"upload", "--json"};
    for (size_t i = 0; i < kFiles; ++i)
        args.push_back(file("many/" + std::to_string(i) + ".png", 256));
    const Ran r = korvex(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(r.out.size(), size_t{BUFSIZ});
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), kFiles) << r.out;
    EXPECT_EQ(utils::json::parse(lines.back())["path"], args.back());

    if (clitest::UnderWine()) return;  // its files lie in Wine's own profile
    EXPECT_FALSE(fs::exists(env.dataDir() / "client.db-wal"));
    EXPECT_FALSE(fs::exists(env.dataDir() / "client.db-shm"));
    utils::Result<store::Store> tasks = store::Store::Open();
    ASSERT_TRUE(tasks) << tasks.error().message();
    utils::Result<std::vector<store::UploadTask>> done = tasks->ListByStatus("done");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->size(), kFiles);
    EXPECT_FALSE(
        fs::exists(fs::path(platform::SingleInstance::DefaultDir(utils::DataDir())) / "korvex-desktop.sock"));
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

// `links` lists a file uploaded again once, pages with --limit, and its records have the keys of the
// upload's.
TEST_F(CliTest, LinksListEachFileOnceAndPage) {
    const std::string a = file("a.png");
    const std::string b = file("b.png");
    const Ran uploaded = korvex({"upload", "--json", a});
    ASSERT_EQ(uploaded.status, 0) << uploaded.err;
    ASSERT_EQ(korvex({"upload", a, b}).status, 0);
    ASSERT_EQ(korvex({"upload", a}).status, 0);

    Ran r = korvex({"links"});
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    r = korvex({"links", "--limit", "1", "--json"});
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_NE(r.err.find("the newest 1 of 2 shown"), std::string::npos) << r.err;
    const utils::json listed = utils::json::parse(r.out);
    const utils::json first = utils::json::parse(uploaded.out);
    std::vector<std::string> listedKeys, uploadKeys;
    for (const auto& [key, value] : listed.items())
        listedKeys.push_back(key);
    for (const auto& [key, value] : first.items())
        uploadKeys.push_back(key);
    EXPECT_EQ(listedKeys, uploadKeys);
    EXPECT_EQ(listed["path"], a);
    EXPECT_FALSE(listed["link"].get<std::string>().empty());
    EXPECT_EQ(korvex({"links", "--limit", "-1"}).status, 2);
}

// On a terminal the upload draws its progress bar and every character of a message arrives whole (a
// Windows console decodes each write on its own).
TEST_F(CliTest, ATerminalGetsTheProgressBarAndWholeCharacters) {
    const std::string a = file("产品图.png", 300 * 1024);
    // The second chunk is held a moment, so that the bar is drawn with the file's name.
    site->uploads().setConfig({{"chunk_size", 64 * 1024}});
    site->uploads().addChunkFault(chunkFault(1, 1, devsite::ChunkFault::Kind::Delay, 600));
    std::string upload = clitest::RunOnTerminal(withSite({"upload", a}));
    // The bar spans the terminal's width, which Wine's console breaks a few columns early.
    std::erase(upload, '\n');
    EXPECT_NE(upload.find("0/1"), std::string::npos) << "no progress bar: " << upload;
    EXPECT_NE(upload.find("产品图"), std::string::npos) << "the bar's file name: " << upload;
    EXPECT_NE(upload.find(site->baseURL()), std::string::npos) << "no link: " << upload;
    // The backend's own text, in the command's language.
    const std::string logout = clitest::RunOnTerminal(withSite({"logout"}));
    EXPECT_NE(logout.find("Signed out"), std::string::npos) << logout;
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
    EXPECT_EQ(r.out, "Signed in successfully: demo\n");
    EXPECT_FALSE(fs::exists(r.captchaPath)) << "the picture outlived the sign-in";
    EXPECT_EQ(korvex({"status"}).status, 0);
    Ran again = korvex({"login"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("already signed in as demo"), std::string::npos) << again.err;

    // A wrong answer: refused with the site's message, and the session stays signed out.
    ASSERT_EQ(korvex({"logout"}).status, 0);
    EXPECT_EQ(login("zzzz").status, 1);
    EXPECT_EQ(korvex({"status"}).status, 1);
}

// Sign-in state is one state: a logout and a login of the command reach the running harness, whose
// queue then refuses and takes the hand-overs as the command's own session would.
TEST_F(CliTest, LoginAndLogoutReachTheRunningHarness) {
    harnesstest::HarnessProcess harness(site->baseURL());
    const std::string a = file("a.png");
    Ran r = korvex({"logout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the running window is signed out too"), std::string::npos) << r.err;
    EXPECT_FALSE(harness
                     .waitEvent("auth:session_changed",
                                [](const harnesstest::json& e) { return e["logged_in"] == false; })
                     .is_null());
    r = korvex({"upload", "--json", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a.png: 未登录"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not signed in: run korvex login"), std::string::npos) << r.err;
    EXPECT_EQ(utils::json::parse(r.out)["error_code"], "not_signed_in") << r.out;
    EXPECT_EQ(tasksOnSite(), 0u);

    const LoginRun signedIn = login();
    EXPECT_EQ(signedIn.status, 0) << signedIn.err;
    EXPECT_NE(signedIn.err.find("the running window is signed in too"), std::string::npos) << signedIn.err;
    r = korvex({"upload", a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(
        harness.waitEvent("upload:complete", [&](const harnesstest::json& e) { return e["local_path"] == a; })
            .is_null());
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

// --profile picks the account of a run; the running window refuses files for another account than its
// own instead of uploading them there.
TEST_F(CliTest, ProfileOptionPicksTheAccountAndTheWindowRefusesAnother) {
    Ran r = korvex({"--profile", "nope", "status"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no site profile \"nope\""), std::string::npos) << r.err;
    utils::Result<utils::SiteProfile> second = utils::AddProfile("Second shop", site->baseURL());
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ(korvex({"status"}).status, 0);
    r = korvex({"--profile", "Second shop", "status"});
    EXPECT_EQ(r.status, 1) << "the second profile has no session yet: " << r.out;

    harnesstest::HarnessProcess harness(site->baseURL());
    const std::string a = file("a.png");
    r = korvex({"--profile", second->ID, "upload", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("不是命令所用的配置"), std::string::npos) << r.err;
    EXPECT_EQ(tasksOnSite(), 0u);
    EXPECT_EQ(korvex({"upload", a}).status, 0);
}

// Files given to the launcher ("Open with") join the running copy's upload list, and the window comes
// forward; --help explains instead of starting anything.
TEST_F(CliTest, TheLauncherHandsItsFilesToTheRunningCopy) {
    if (clitest::UnderWine())
        GTEST_SKIP()
            << "the launcher is a Linux program: it cannot reach a Windows command's or harness's lock";
    harnesstest::HarnessProcess harness(site->baseURL());
    const std::string a = file("a.png");
    const std::string b = file("b.png");
    const Ran r = clitest::RunProgram(KORVEX_LAUNCHER_EXE, {a, (env.workDir() / "missing.png").string(), b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("missing.png: No such file or directory"), std::string::npos) << r.err;
    EXPECT_FALSE(
        harness
            .waitEvent("upload:queue_changed", [](const harnesstest::json& e) { return e["waiting"] == 2; })
            .is_null());
    const harnesstest::json tasks = harness.call("upload.Service.ListTasks");
    ASSERT_EQ(tasks["result"].size(), 2u) << tasks;
    EXPECT_EQ(tasks["result"][0]["status"], "waiting");

    const Ran help = clitest::RunProgram(KORVEX_LAUNCHER_EXE, {"--help", a});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: korvex-desktop [FILE...]")) << help.out;
    EXPECT_EQ(harness.call("upload.Service.ListTasks")["result"].size(), 2u);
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

// Ctrl+C says what carries on and how to resume: on its own queue, the same command resumes; handed
// over, the window finishes the uploads.
TEST_F(CliTest, InterruptSaysHowToResume) {
    if (clitest::UnderWine())
        GTEST_SKIP() << "Wine turns SIGINT into Ctrl+C only for a program on its console, and this one "
                        "runs on pipes";
    const std::string big = file("big.png", 1024 * 1024);
    site->uploads().setConfig({{"chunk_size", 256 * 1024}, {"max_concurrent_chunks", 1}});
    site->uploads().addChunkFault(chunkFault(1, 1, devsite::ChunkFault::Kind::Delay, 3000));
    CliProcess own(withSite({"upload", big}));
    for (int i = 0; i < 1000 && site->uploads().report().tasks.empty(); ++i)
        std::this_thread::sleep_for(10ms);
    own.kill(SIGINT);
    EXPECT_EQ(own.wait(), 130);
    EXPECT_NE(own.err().find("interrupted; run the same command again to resume the uploads"),
              std::string::npos)
        << own.err();

    harnesstest::HarnessProcess harness(site->baseURL());
    const std::string other = file("other.png", 1024 * 1024);
    site->uploads().addChunkFault(chunkFault(1, 1, devsite::ChunkFault::Kind::Delay, 3000));
    CliProcess handed(withSite({"upload", other}));
    ASSERT_FALSE(
        harness
            .waitEvent("upload:progress",
                       [](const harnesstest::json& e) { return e.value("fileName", "") == "other.png"; })
            .is_null());
    handed.kill(SIGINT);
    EXPECT_EQ(handed.wait(), 130);
    EXPECT_NE(handed.err().find("the running window finishes the uploads handed over to it"),
              std::string::npos)
        << handed.err();
    EXPECT_FALSE(harness
                     .waitEvent("upload:complete",
                                [&](const harnesstest::json& e) { return e["local_path"] == other; })
                     .is_null());
}

// A window that starts while the command runs its queue need not wait: asked to make way, the command
// stops its queue, gives the lock up and hands its files to the window, whose queue resumes them.
TEST_F(CliTest, MakesWayForAWindowThatStarts) {
    if (clitest::UnderWine())
        GTEST_SKIP() << "the window's request to make way is sent from this process, which can reach only a "
                        "Linux command's lock";
    const std::string big = file("big.png", 1024 * 1024);
    site->uploads().setConfig({{"chunk_size", 256 * 1024}, {"max_concurrent_chunks", 1}});
    site->uploads().addChunkFault(chunkFault(2, 1, devsite::ChunkFault::Kind::Delay, 2000));
    CliProcess command(withSite({"upload", big}));
    waitForChunks(2);
    const std::string dir = platform::SingleInstance::DefaultDir(utils::DataDir());
    auto yield = platform::SingleInstance::Connect(dir, platform::kYieldVerb);
    ASSERT_TRUE(yield.has_value()) << yield.error();
    EXPECT_EQ(yield->ReadLine(64, 5s), std::string(platform::kYieldingAnswer));
    ASSERT_TRUE(platform::SingleInstance::WaitUntilFree(dir).has_value());

    harnesstest::HarnessProcess window(site->baseURL());
    EXPECT_FALSE(window
                     .waitEvent("shell:notify",
                                [](const harnesstest::json& e) {
                                    return e["message"] == "命令行的 1 个上传在窗口中继续";
                                })
                     .is_null());
    EXPECT_EQ(command.wait(), 0) << command.err();
    EXPECT_EQ(Lines(command.out()).size(), 1u) << command.out();
    EXPECT_NE(command.err().find("the window started: its queue carries on with these uploads"),
              std::string::npos)
        << command.err();
    const devsite::UploadReport report = site->uploads().report();
    ASSERT_EQ(report.tasks.size(), 1u);
    EXPECT_TRUE(report.tasks[0].merged);
    EXPECT_EQ(std::count(report.tasks[0].chunksReceived.begin(), report.tasks[0].chunksReceived.end(), 0), 1)
        << "the window started the upload again";
}

// A command killed in the middle of an upload leaves the task with its upload id; the next command
// for the same file continues it on the site instead of starting again.
TEST_F(CliTest, ResumesTheUploadOfAKilledCommand) {
    const std::string big = file("big.png", 2 * 1024 * 1024);
    site->uploads().setConfig({{"chunk_size", 256 * 1024}, {"max_concurrent_chunks", 1}});
    site->uploads().addChunkFault(chunkFault(3, 1, devsite::ChunkFault::Kind::Delay, 1000));
    {
        CliProcess first(withSite({"upload", big}));
        waitForChunks(3);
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

// A folder far larger than the window's 100 files is uploaded whole, in batches within the queue's
// capacity; folders deeper than the limit are named and make the exit status 1.
TEST_F(CliTest, UploadsAWholeFolderAndNamesWhatTheDepthLimitLeftOut) {
    site->uploads().setConfig({{"max_queue_size", 100}});
    for (int i = 0; i < 250; ++i)
        file("Shop/" + std::string(i < 120 ? "a/" : "b/") + std::to_string(1000 + i) + ".png", 64);
    const std::string shop = path(env.workDir() / "Shop");
    Ran r = korvex({"upload", "--format", "tsv", shop});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 250u) << r.err;
    EXPECT_TRUE(lines.front().starts_with("1000.png\t")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with("1249.png\t")) << lines.back();
    EXPECT_EQ(tasksOnSite(), 250u);

    // Too deep: Deep/1/2/3/x.png lies four levels down.
    file("Deep/top.png");
    file("Deep/1/2/ok.png");
    file("Deep/1/2/3/x.png");
    file("Deep/1/2/4/y.png");
    r = korvex({"upload", path(env.workDir() / "Deep")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    EXPECT_NE(r.err.find("2 folder(s) deeper than 3 levels left out: 3, 4"), std::string::npos) << r.err;

    // An empty folder says so.
    fs::create_directories(env.workDir() / "Empty");
    r = korvex({"upload", path(env.workDir() / "Empty")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Empty: nothing to upload here"), std::string::npos) << r.err;
}

// 1,200 paths against a queue of 100 places: the command waits for room instead of dropping files.
TEST_F(CliTest, WaitsForRoomInAFullQueueAndDropsNoFile) {
    site->uploads().setConfig({{"max_queue_size", 100}, {"max_concurrent_files", 6}});
    std::string list;
    std::vector<std::string> first;
    for (int i = 0; i < 1200; ++i) {
        const std::string path = file("many/" + std::to_string(10000 + i) + ".png", 40);
        // cmd, which starts the command under Wine, takes at most 8191 characters: all go in the list.
        if (i < 600 && !clitest::UnderWine())
            first.push_back(path);
        else
            list += path + "\n";
    }
    const fs::path listFile = env.workDir() / "list.txt";
    testsupport::WriteFile(listFile, list);
    std::vector<std::string> args = {"upload", "--json", "--from-file", path(listFile)};
    args.insert(args.end(), first.begin(), first.end());
    const Ran r = korvex(args);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1200u);
    for (size_t i = 0; i < lines.size(); i += 199) {
        const utils::json record = utils::json::parse(lines[i]);
        EXPECT_EQ(record["status"], "done");
        EXPECT_EQ(record["name"], std::to_string(10000 + i) + ".png") << "out of order";
    }
    EXPECT_NE(r.err.find("the upload queue is full (at most 100 tasks): 1100 file(s) wait for room"),
              std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_EQ(tasksOnSite(), 1200u);
}

// Names that would break a column or a link: a tab, a line break, "]" and quotes.
TEST_F(CliTest, FormatsEscapeNamesThatWouldBreakTheirColumnsOrLinks) {
    if (clitest::UnderWine())
        GTEST_SKIP() << "Windows file names cannot hold tabs, line breaks or double quotes";
    const std::vector<std::string> paths = {file("tab\tname.png"), file("line\nbreak.png"),
                                            file("br]acket.png"), file("quo\"te's.png")};
    const std::string link = R"(https?://\S+)";
    struct Case {
        std::string format;
        std::vector<std::string> lines;  // a pattern per file
    };
    for (const Case& c : {
             Case{"tsv",
                  {"tab name\\.png\t" + link, "line break\\.png\t" + link, "br\\]acket\\.png\t" + link,
                   "quo\"te's\\.png\t" + link}},
             Case{
                 "markdown",
                 {R"(!\[tab	name\.png\]\()" + link + R"(\))",
                  R"(!\[line break\.png\]\()" + link + R"(\))", R"(!\[br\\\]acket\.png\]\()" + link + R"(\))",
                  R"(!\[quo"te's\.png\]\()" + link + R"(\))"}},
         }) {
        SCOPED_TRACE(c.format);
        std::vector<std::string> args = {"upload", "--format", c.format};
        args.insert(args.end(), paths.begin(), paths.end());
        const Ran r = korvex(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << lines[i];
    }
    // Quotes: an HTML attribute escapes them, a CSV field doubles them (and quotes a line break).
    EXPECT_NE(korvex({"upload", "--format", "html", paths[3]}).out.find(R"(alt="quo&quot;te's.png")"),
              std::string::npos);
    EXPECT_TRUE(korvex({"upload", "--format", "csv", paths[3]}).out.starts_with(R"("quo""te's.png",)"));
    EXPECT_TRUE(korvex({"upload", "--format", "csv", paths[1]}).out.starts_with("\"line\nbreak.png\","));
}

// On a terminal 40 columns wide every redraw of the bar fits one line; the bar counts the files that
// upload (not a missing one) and names the current file, its speed and the time left.
TEST_F(CliTest, ProgressBarFitsTheTerminalAndNamesTheCurrentFile) {
    site->uploads().setConfig(
        {{"chunk_size", 128 * 1024}, {"max_concurrent_files", 1}, {"max_concurrent_chunks", 1}});
    for (int chunk = 1; chunk < 6; ++chunk)
        site->uploads().addChunkFault(chunkFault(chunk, 1, devsite::ChunkFault::Kind::Delay, 150));
    const std::string big = file("a-rather-long-product-picture-name-for-the-shop.png", 800 * 1024);
    const std::string small = file("small.png");
    const Ran r =
        clitest::RunInTerminal(withSite({"upload", big, small, path(env.workDir() / "missing.png")}), 40);
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> shown;  // every state of the line, the erase-line sequences taken out
    for (const std::string& line : Lines(std::regex_replace(r.out, std::regex("\r\n"), "\n"))) {
        std::stringstream parts(std::regex_replace(line, std::regex("\x1b\\[K"), ""));
        for (std::string part; std::getline(parts, part, '\r');)
            if (!part.empty()) shown.push_back(part);
    }
    const auto columns = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    bool named = false, timed = false;
    for (const std::string& s : shown) {
        if (!s.starts_with("[")) continue;  // links and failures wrap as any text does
        EXPECT_LE(columns(s), 39) << s;
        EXPECT_NE(s.find("/2"), std::string::npos) << "the missing file is counted: " << s;
        named = named || s.find("a-rather") != std::string::npos;
        timed = timed || (s.find("/s") != std::string::npos && s.find("ETA") != std::string::npos);
    }
    EXPECT_TRUE(named) << r.out;
    EXPECT_TRUE(timed) << r.out;
}

// Commands and help: an unknown command says so, `help` explains a command, and the command's own
// messages follow the locale (English by default, Chinese for zh).
TEST_F(CliTest, SpeaksEnglishOrChineseAndExplainsItsCommands) {
    Ran r = korvex({"bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("korvex: unknown command \"bogus\""), std::string::npos) << r.err;
    r = korvex({"help", "upload"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--from-file"), std::string::npos) << r.out;
    r = korvex({"help"});
    EXPECT_NE(r.out.find("Exit status: 0 when every file uploaded"), std::string::npos) << r.out;
    EXPECT_EQ(korvex({"help", "bogus"}).status, 2);

    if (clitest::UnderWine())
        GTEST_SKIP() << "the Chinese half: Wine's wrapper sets LC_ALL=C.UTF-8 unless the locale it is "
                        "given is installed";
    testsupport::ScopedEnv locale;
    locale.set("LC_ALL", std::nullopt);
    locale.set("LC_MESSAGES", std::nullopt);
    locale.set("LANG", "zh_CN.UTF-8");
    r = korvex({"upload", path(env.workDir() / "missing")});
    EXPECT_NE(r.err.find("missing: 没有那个文件或目录"), std::string::npos) << r.err;
    r = korvex({"upload", "-", "-"});
    EXPECT_NE(r.err.find("只能给出一次"), std::string::npos) << r.err;
    r = korvex({"bogus"});
    EXPECT_NE(r.err.find("未知命令“bogus”"), std::string::npos) << r.err;
    // The backend's own texts stay as they are made.
    r = korvex({"logout"});
    EXPECT_EQ(r.out, "已退出\n");
}

// A piped-in image is a temporary copy in the cache directory, named by --name, and gone once uploaded.
TEST_F(CliTest, PipedImagesAreTemporaryCopiesNamedByTheirOption) {
    // The user's cache directory: $XDG_CACHE_HOME, or %LOCALAPPDATA% on Windows.
    const fs::path copies =
        (clitest::UnderWine() ? env.root() / "home" / "AppData" / "Local" : env.cacheHome()) / "korvex" /
        "cli";
    Ran r = korvex({"upload", "--format", "markdown", "--name", "shot [1].png", "-"}, imageBytes(5000, 3));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("![shot [1\\].png](")) << r.out;
    r = korvex({"upload", "--format", "tsv", "--name", "no-extension", "-"}, imageBytes(5000, 4));
    EXPECT_TRUE(r.out.starts_with("no-extension.png\t")) << r.out;
    ASSERT_TRUE(fs::is_directory(copies));
    EXPECT_TRUE(fs::is_empty(copies)) << fs::directory_iterator(copies)->path();
    EXPECT_FALSE(fs::exists(env.dataDir() / "cache" / "cli"));

    // --name without standard input, or holding a path, is a usage error.
    EXPECT_EQ(korvex({"upload", "--name", "x.png", file("a.png")}).status, 2);
    EXPECT_EQ(korvex({"upload", "--name", "../x.png", "-"}, imageBytes(100, 5)).status, 2);
}

// One line per argument, in order, even for a path given twice or also inside a folder given; a second
// "-" is a usage error.
TEST_F(CliTest, PrintsOneLinePerArgumentAndRefusesASecondStandardInput) {
    const std::string a = file("Set/a.png");
    const std::string b = file("b.png");
    const std::string set = path(env.workDir() / "Set");
    Ran r = korvex({"upload", a, b, a, set});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], lines[2]);
    EXPECT_EQ(lines[0], lines[3]);
    EXPECT_NE(lines[0], lines[1]);
    EXPECT_EQ(tasksOnSite(), 2u);

    r = korvex({"upload", "-", b, "-"}, imageBytes(100, 1));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("- (standard input) can be given only once"), std::string::npos) << r.err;
}

// A connection dropped under a chunk is tried again after a pause and resumes on the site; when the
// failures go on, the last message says that the same command resumes, and it does.
TEST_F(CliTest, RetriesTransientFailuresAndResumesOnTheNextRun) {
    const std::string big = file("big.png", 1024 * 1024);
    site->uploads().setConfig({{"chunk_size", 256 * 1024}, {"max_concurrent_chunks", 1}});
    // libcurl sends a request again at once when a reused connection closes under it: each attempt of
    // the command meets two drops.
    site->uploads().addChunkFault(chunkFault(2, 4, devsite::ChunkFault::Kind::Drop));
    Ran r = korvex({"upload", big});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 1u);
    EXPECT_NE(r.err.find("trying again in 0.5 s (attempt 2)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trying again in 1.0 s (attempt 3)"), std::string::npos) << r.err;
    devsite::UploadReport report = site->uploads().report();
    ASSERT_EQ(report.tasks.size(), 1u);
    EXPECT_TRUE(report.tasks[0].merged);
    EXPECT_EQ(std::count(report.tasks[0].chunksReceived.begin(), report.tasks[0].chunksReceived.end(), 0), 1)
        << "the retry started again from the first chunk";

    const std::string other = file("other.png", 1024 * 1024);
    // Every attempt of this run (the first and three retries) loses its connection.
    site->uploads().addChunkFault(chunkFault(1, 1000, devsite::ChunkFault::Kind::Drop));
    r = korvex({"upload", "--json", other});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tried 4 times; run the same command again to resume the upload"), std::string::npos)
        << r.err;
    EXPECT_EQ(utils::json::parse(r.out)["error_code"], "network") << r.out;
    site->uploads().clearChunkFaults();
    r = korvex({"upload", other});
    EXPECT_EQ(r.status, 0) << r.err;
    report = site->uploads().report();
    ASSERT_EQ(report.tasks.size(), 2u);
    EXPECT_EQ(std::count(report.tasks[1].chunksReceived.begin(), report.tasks[1].chunksReceived.end(), 0), 1)
        << "the next run started again from the first chunk";
}

}  // namespace
