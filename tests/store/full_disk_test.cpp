// Full disks: the configuration, session and task-database writes on a full file system fail without
// harming what was written before. Linux only: a test makes a full disk there with a small tmpfs in a
// private mount namespace (or a limit on file sizes) in a forked child, which Windows has no match for.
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
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/profiles.h"
#include "tests/store/files_in.h"
#include "tests/store/pipe_reader.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using storetest::filesIn;
using testsupport::ReadFile;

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
    const std::string answer = storetest::readUntilClosed(out[0]);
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
        {"task database closed before the disk filled",
         [&](const std::function<void()>& fill) -> std::string {
             const std::string path = utils::DBFile();
             int64_t id = 0;
             {
                 auto db = Store::Open(path);
                 if (!db) return "the database did not open";
                 id = db->AddTaskEx("/a", "a", 0, "", "", "").value_or(0);
             }
             fill();
             // Nothing beside the file is left to reuse: the index the log needs cannot be made on disk.
             auto db = Store::Open(path);
             if (!db) return "the database did not open again: " + db.error().message();
             if (!db->GetTask(id)) return "the row was lost";
             if (db->AddTaskEx("/" + big, "b", 0, "", "", "")) return "a write on the full disk succeeded";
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
