#include "app/utils/config/datadir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/utils/config/config.h"
#include "platform/headless/recorder.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;
using testsys::kWindows;
using testsys::PosixMode;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(DataDir, FollowsTheUsersConfigurationDirectory) {
    testsupport::TempEnv env;
    struct Case {
        std::function<void()> setEnv;
        fs::path want;
    };
    const fs::path home = env.root() / "home";
    const auto set = [](const char* name, std::optional<std::string> value) {
        return [name, value] { testsupport::SetEnv(name, value); };
    };
    // XDG_CONFIG_HOME (when absolute) or ~/.config on POSIX, %APPDATA% on Windows.
    const std::vector<Case> cases =
        kWindows ? std::vector<Case>{{[] {}, env.configHome() / "Korvex"},
                                     {set("APPDATA", (env.root() / "roaming").string()),
                                      env.root() / "roaming" / "Korvex"},
                                     {set("APPDATA", std::nullopt), fs::path("Korvex")}}
                 : std::vector<Case>{
                       {[] {}, env.configHome() / "Korvex"},
                       {set("XDG_CONFIG_HOME", (env.root() / "xdg").string()), env.root() / "xdg" / "Korvex"},
                       {set("XDG_CONFIG_HOME", "relative/dir"), home / ".config" / "Korvex"},
                       {set("XDG_CONFIG_HOME", std::nullopt), home / ".config" / "Korvex"},
                       {set("HOME", std::nullopt), fs::path("Korvex")}};
    for (const Case& c : cases) {
        c.setEnv();
        const fs::path data = DataDir();
        EXPECT_EQ(data, c.want);
        EXPECT_EQ(fs::path(DBFile()), c.want / "client.db");
        EXPECT_EQ(fs::path(CacheDir()), c.want / "cache");
        EXPECT_EQ(fs::path(LogPath()), c.want / "logs" / "client.log");
        for (const fs::path& dir : {data, data / "cache", data / "logs"}) {
            EXPECT_TRUE(fs::is_directory(dir)) << dir;
            if (!kWindows) {
                EXPECT_EQ(PosixMode(dir), 0700u) << dir;
            }
        }
    }
    // Without any per-user directory the data lands in the working directory.
    EXPECT_TRUE(fs::is_directory(env.workDir() / "Korvex" / "logs"));
}

// An existing data folder that others may enter (an older client left it 0755) is narrowed; a folder
// that is not this user's is left as it is.
TEST(DataDir, AnExistingFolderOthersCanEnterIsMadePrivate) {
    if (kWindows) GTEST_SKIP() << "POSIX permission bits (Windows: the profile's access list)";
    testsupport::TempEnv env;
    fs::create_directories(env.dataDir());
    fs::permissions(env.dataDir(), fs::perms(0755));
    EXPECT_EQ(fs::path(DBFile()), env.dataDir() / "client.db");
    EXPECT_EQ(PosixMode(env.dataDir()), 0700u);
    if (!testsys::RunsAsRoot()) return;
    // Another user's folder: chmod would succeed for root, but nothing of theirs is changed.
    ASSERT_TRUE(testsys::GiveToOtherUser(env.dataDir()));
    fs::permissions(env.dataDir(), fs::perms(0755));
    (void)DataDir();
    EXPECT_EQ(PosixMode(env.dataDir()), 0755u);
}

TEST(DataDir, ClearCacheEmptiesTheCacheAndTouchesNothingElse) {
    testsupport::TempEnv env;
    const fs::path cache = CacheDir();
    const fs::path outside = env.root() / "keep.png";
    WriteFile(outside, "precious");
    WriteFile(cache / "remote_url" / "batch1" / "a.jpg", "x");
    WriteFile(cache / "clipboard" / "clip_1700000000000000000.png", "x");
    WriteFile(cache / "loose.tmp", "x");
    // Links are left out on Windows: the C++ library cannot make them there (nor can Wine).
    if (!kWindows) {
        fs::create_symlink(outside, cache / "link.png");
        fs::create_directory_symlink(env.root(), cache / "linkdir");
    }
    WriteFile(env.dataDir() / "client.db", "db");

    ASSERT_TRUE(ClearCache());
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_EQ(ReadFile(env.dataDir() / "client.db"), "db");

    fs::remove_all(cache);
    EXPECT_TRUE(ClearCache()) << "a missing cache is simply recreated";
    EXPECT_TRUE(fs::is_directory(cache));
}

// Each run of the client is a process of its own, with its own (never yet opened) log file handle.
TEST(Log, RunsAppendLinesInBothFormsAndNothingIsTruncated) {
    const testsys::SeparateRuns runs({[] {
                                          LoadConfig();
                                          Log("first run");
                                      },
                                      [] {
                                          LoadConfig();
                                          StdLog("starting");
                                          Log("second run");
                                      }});
    if (runs.InChild()) return;
    testsupport::TempEnv env;
    WriteFile(env.dataDir() / "logs" / "client.log", "earlier line\n");
    runs.Run(0);
    WriteFile(env.configHome() / "Korvex" / "config" / "config.json", R"({"app": {"debug": true}})");
    runs.Run(1);

    const fs::path path = env.dataDir() / "logs" / "client.log";
    const std::vector<std::string> lines = linesOf(ReadFile(path));
    ASSERT_EQ(lines.size(), 4u) << ReadFile(path);
    EXPECT_EQ(lines[0], "earlier line");
    const std::string date = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";
    const std::string stdDate = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(date + R"( \[Korvex Desktop\] first run)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stdDate + " starting"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(stdDate + R"( \[Korvex Desktop\] second run)")))
        << lines[3];
}

TEST(Log, NewFileIsPrivateAndConcurrentLinesStayWhole) {
    if (kWindows)
        GTEST_SKIP() << "Wine appends by looking up the size and then writing at it, so lines that threads "
                        "append at once overwrite each other (a plain Win32 program loses lines too); "
                        "Windows itself appends each write whole";
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const testsys::SeparateRuns runs({[] {
        LoadConfig();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    Log("t" + std::to_string(t) + " " + std::string(500, 'a' + t));
            });
        }
        for (std::thread& th : threads)
            th.join();
    }});
    if (runs.InChild()) return;
    testsupport::TempEnv env;
    runs.Run(0);
    const fs::path path = env.dataDir() / "logs" / "client.log";
    if (!kWindows) {
        EXPECT_EQ(PosixMode(path), 0600u);
        EXPECT_EQ(PosixMode(path.parent_path()), 0700u);
    }
    const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[Korvex Desktop\] t(\d) ([a-d]+))");
    const std::vector<std::string> lines = linesOf(ReadFile(path));
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        ASSERT_EQ(m[2].str(), std::string(500, static_cast<char>('a' + std::stoi(m[1].str())))) << line;
    }
}

TEST(Notify, ShownOnlyWhenTheUserWantsUploadNotices) {
    testsupport::TempEnv env;
    std::vector<nlohmann::json> shown;
    platform::headless::SetEventSink([&](const std::string& event, const nlohmann::json& data) {
        if (event == "shell:notify") shown.push_back(data);
    });
    LoadConfig();
    NotifyDesktop("上传完成", "a.png");
    WriteFile(env.configHome() / "Korvex" / "config" / "config.json",
              R"({"system": {"notify_upload_done": false}})");
    LoadConfig();
    NotifyDesktop("上传完成", "b.png");
    platform::headless::SetEventSink(nullptr);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], nlohmann::json({{"title", "上传完成"}, {"message", "a.png"}}));
}

}  // namespace
}  // namespace utils
