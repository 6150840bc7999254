// Broken and full disks: a damaged task database is kept aside and replaced at start, and the
// configuration, session and task-database writes on a full file system fail without harming what
// was written before.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/site/client.h"
#include "app/store/store.h"
#include "app/utils/config.h"
#include "app/utils/datadir.h"
#include "app/utils/profiles.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// A real database of `rows` tasks with long paths, spread over many pages.
std::string databaseBytes(const fs::path& path, int rows) {
    {
        auto db = Store::Open(path.string());
        EXPECT_TRUE(db.has_value());
        for (int i = 0; i < rows && db; ++i)
            EXPECT_TRUE(db->AddTaskEx("/photos/" + std::string(3000, 'a' + i % 26) + std::to_string(i),
                                      "p.jpg", 0, "", "", "")
                            .has_value());
    }
    return ReadFile(path);
}

TEST(DamagedDatabase, IsKeptAsideUnderANewNameAndANewOneStarts) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "client.db";
    const std::string sound = databaseBytes(dir.path() / "sound.db", 40);
    ASSERT_GT(sound.size(), 64u * 1024);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(i * 7919 % 251);
    // The schema's page, after the file header: SQLite cannot even list the tables.
    std::string overwritten = sound;
    overwritten.replace(100, 3996, std::string(3996, '\xA5'));
    const std::vector<Case> cases = {
        {"garbage", garbage},
        {"cut inside the header", sound.substr(0, 50)},
        {"cut to half", sound.substr(0, sound.size() / 2)},
        {"the schema page overwritten", overwritten},
        {"garbage again, the same second", garbage},
    };
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        auto db = Store::Open(path.string());
        ASSERT_TRUE(db.has_value()) << db.error().message();
        const std::string notice = db->DamageNotice();
        EXPECT_TRUE(notice.starts_with("任务数据库已损坏（")) << notice;

        // Kept whole beside the new one, and never over an earlier one.
        std::vector<std::string> aside;
        for (const std::string& name : filesIn(dir.path())) {
            if (name.starts_with("client.db.damaged-") && std::ranges::find(kept, name) == kept.end())
                aside.push_back(name);
        }
        ASSERT_EQ(aside.size(), 1u);
        kept.push_back(aside[0]);
        EXPECT_NE(notice.find(aside[0]), std::string::npos) << notice;
        EXPECT_TRUE(ReadFile(dir.path() / aside[0]) == c.bytes);

        // The new database works.
        auto id = db->AddTaskEx("/a.jpg", "a.jpg", 0, "", "", "");
        ASSERT_TRUE(id.has_value()) << id.error().message();
        EXPECT_EQ(db->ListTasks(0)->size(), 1u);
        ASSERT_TRUE(db->Close().has_value());
        fs::remove(path);
    }

    // A sound file and an empty one are opened as they are.
    for (const std::string& bytes : {sound, std::string()}) {
        WriteFile(path, bytes);
        auto db = Store::Open(path.string());
        ASSERT_TRUE(db.has_value());
        EXPECT_EQ(db->DamageNotice(), "");
        EXPECT_EQ(db->ListTasks(1000)->size(), bytes.empty() ? 0u : 40u);
    }
    EXPECT_EQ(kept.size(), cases.size());
}

// Runs `body` in a child process whose folder `dir` is a full file system once `body` calls its
// `fill`: a small tmpfs in a private mount namespace where the system allows one, otherwise a limit
// on the size of written files (SIGXFSZ ignored, so a write past it fails as on a full disk). The
// child's answer: "" or what went wrong.
using Body = std::function<std::string(const std::function<void()>& fill)>;

std::string onFullDisk(const fs::path& dir, const Body& body, std::string& how) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        const bool tmpfs = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") == 0;
        const auto fill = [&] {
            if (tmpfs) {
                const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const std::string block(4096, 'f');
                while (write(fd, block.data(), block.size()) > 0) {
                }
                close(fd);
            } else {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{32 * 1024, 32 * 1024};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
        };
        const std::string answer = std::string(tmpfs ? "T" : "L") + body(fill);
        (void)!write(out[1], answer.data(), answer.size());
        _exit(0);
    }
    close(out[1]);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) return "the child did not finish";
    how = answer[0] == 'T' ? "a full tmpfs" : "a file-size limit";
    return answer.substr(1);
}

// What a failed write must leave: the previous file as it was and no temporary file beside it.
std::string unharmed(const fs::path& file, const std::string& before,
                     const std::vector<std::string>& allowed) {
    if (ReadFile(file) != before) return file.filename().string() + " changed";
    for (const std::string& name : filesIn(file.parent_path())) {
        if (std::ranges::find(allowed, name) == allowed.end()) return "left behind: " + name;
    }
    return "";
}

class FullDisk : public ::testing::Test {
  protected:
    FullDisk() {
        fs::create_directories(env.dataDir());
        utils::LoadConfig();
    }
    testsupport::TempEnv env;
};

TEST_F(FullDisk, WritesFailAndLeaveThePreviousFilesIntact) {
    const std::string big(100 * 1024, 'x');
    struct Case {
        const char* what;
        Body body;
    };
    const std::vector<Case> cases = {
        {"configuration",
         [&](const std::function<void()>& fill) -> std::string {
             if (!utils::writeConfigDoc({{"system", {{"lang", "en"}}}})) return "the first write failed";
             const fs::path path = utils::configPath();
             const std::string before = ReadFile(path);
             fill();
             if (utils::writeConfigDoc({{"system", {{"lang", "en"}, {"note", big}}}}))
                 return "the write reported success";
             return unharmed(path, before, {"config.json"});
         }},
        {"session",
         [&](const std::function<void()>& fill) -> std::string {
             site::Client client;
             site::UserInfo user;
             user.ID = 7;
             user.Username = "demo";
             client.SetUser(user, true);
             if (!client.saveSession()) return "the first write failed";
             const fs::path path = utils::SessionFile();
             const std::string before = ReadFile(path);
             fill();
             user.Username = big;
             client.SetUser(user, true);
             if (client.saveSession()) return "the write reported success";
             return unharmed(path, before,
                             {path.filename().string(), "session.key", "filler", "logs", "config"});
         }},
        {"task database",
         [&](const std::function<void()>& fill) -> std::string {
             const std::string path = utils::DBFile();
             std::vector<int64_t> before;
             {
                 auto db = Store::Open(path);
                 if (!db) return "the database did not open";
                 for (int i = 0; i < 3; ++i)
                     before.push_back(
                         db->AddTaskEx("/a" + std::to_string(i), "a", 0, "", "", "").value_or(0));
                 fill();
                 bool refused = false;
                 for (int i = 0; i < 100 && !refused; ++i)
                     refused = !db->AddTaskEx("/" + big, "b", 0, "", "", "").has_value();
                 if (!refused) return "no write was refused";
             }
             // Still full: the file opens as it is, with the earlier rows, and is not taken for damaged.
             auto db = Store::Open(path);
             if (!db) return "the database did not open again: " + db.error().message();
             if (!db->DamageNotice().empty()) return "taken for damaged: " + db->DamageNotice();
             for (int64_t id : before) {
                 if (!db->GetTask(id)) return "row " + std::to_string(id) + " lost";
             }
             return "";
         }},
    };
    for (const Case& c : cases) {
        std::string how;
        const std::string failure = onFullDisk(env.dataDir(), c.body, how);
        EXPECT_EQ(failure, "") << c.what << " on " << how;
        std::printf("[ full disk] %s on %s\n", c.what, how.c_str());
    }
}

}  // namespace
