// The single-instance lock's POSIX side, in the application's use: a lock taken by the launcher and
// handed over across an exec (descriptors named in the environment), and the peer check of the Unix
// socket against other users. Linux only: Windows has neither exec nor descriptors in the
// environment, and its pipe is opened to this user only (tests/platform covers that).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include "platform/single_instance.h"
#include "tests/app/app_fixture.h"
#include "tests/system.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using apptest::Counter;
using namespace std::chrono_literals;

sockaddr_un socketAt(const std::string& dir) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/korvex-desktop.sock";
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// The launcher takes the lock and execs the window program, which takes it over: requests made in
// between wait and are answered, the lock excludes other copies throughout, and a variable that does
// not name our lock is ignored. The exec is played inside one child process (same descriptors, as
// across an exec).
TEST_F(AppTest, ALockTakenBeforeTheExecIsTakenOverWithTheRequestsMadeMeanwhile) {
    const std::string dir = (env.root() / "run").string();
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        auto* launcher = new platform::SingleInstance(dir);  // never destroyed: it "ended" in the exec
        if (launcher->AcquireForExec() != false) _exit(3);
        (void)!write(fromChild[1], "l", 1);
        if (read(toChild[0], &byte, 1) != 1) _exit(4);  // the parent has sent its request
        auto* window = new platform::SingleInstance(dir);
        auto* shown = new std::promise<void>;
        if (window->Acquire([shown] { shown->set_value(); }) != false) _exit(5);
        if (std::getenv("KORVEX_INSTANCE_FDS") != nullptr) _exit(6);
        _exit(shown->get_future().wait_for(5s) == std::future_status::ready ? 0 : 7);
    }
    char byte = 0;
    ASSERT_EQ(read(fromChild[0], &byte, 1), 1);
    platform::SingleInstance other(dir);
    EXPECT_EQ(other.Acquire({}), true) << "the lock was free while the window program loaded";
    EXPECT_TRUE(platform::SingleInstance::SendActivate(dir)) << "no connection before the exec";
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the request made before the take-over was not answered";
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(fd);

    // A stale or forged variable: the lock is taken the ordinary way.
    for (const char* forged : {"0,1", "x", "5,5", ""}) {
        setenv("KORVEX_INSTANCE_FDS", forged, 1);
        platform::SingleInstance first(dir);
        EXPECT_EQ(first.Acquire({}), false) << forged;
        EXPECT_EQ(std::getenv("KORVEX_INSTANCE_FDS"), nullptr) << forged;
        EXPECT_EQ(other.Acquire({}), true) << forged;
        first.Release();
    }
}

TEST_F(AppTest, ActivationRequestsFromAnotherUserAreIgnored) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const std::string dir = (env.root() / "run").string();
    platform::SingleInstance first(dir);
    Counter shown;
    ASSERT_EQ(first.Acquire([&] { shown.hit(); }), false);
    // Let the other user reach the socket, so that only the peer check can refuse it.
    chmod(env.root().c_str(), 0755);
    chmod(dir.c_str(), 0777);
    chmod((dir + "/korvex-desktop.sock").c_str(), 0777);
    const sockaddr_un address = socketAt(dir);

    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        // A plain connection: the client's own checks would refuse another user's socket first.
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(4);
        // The running copy may drop the connection before the request is written: that is the refusal.
        (void)!send(sock, "activate\n", 9, MSG_NOSIGNAL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not connect";
    // Requests are handled in arrival order: once ours is seen, the other user's was refused.
    ASSERT_TRUE(platform::SingleInstance::SendActivate(dir));
    EXPECT_EQ(shown.waitFor(1), 1);
    first.Release();
}

// The runtime folder is used only when it is this user's with mode 0700; anything else (a folder
// others can write, where they could take the lock first) falls back to the data directory.
TEST_F(AppTest, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersAlone) {
    const fs::path run = env.root() / "run";
    const std::string fallback = (env.root() / "data").string();
    struct Case {
        const char* name;
        std::function<void()> make;
        bool used;
    };
    const std::vector<Case> cases = {
        {"mode 0700", [&] { chmod(run.c_str(), 0700); }, true},
        {"writable by all", [&] { chmod(run.c_str(), 0777); }, false},
        {"sticky and writable by all", [&] { chmod(run.c_str(), 01777); }, false},
        {"readable by others", [&] { chmod(run.c_str(), 0755); }, false},
        {"another user's",
         [&] {
             chmod(run.c_str(), 0700);
             ASSERT_TRUE(testsys::GiveToOtherUser(run));
         },
         false},
        {"a file",
         [&] {
             fs::remove_all(run);
             testsupport::WriteFile(run, "");
             chmod(run.c_str(), 0700);
         },
         false},
        {"relative", [&] { testsupport::SetEnv("XDG_RUNTIME_DIR", "run"); }, false},
        {"unset", [&] { testsupport::SetEnv("XDG_RUNTIME_DIR", std::nullopt); }, false},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.name) == "another user's" && !testsys::RunsAsRoot()) continue;
        fs::remove_all(run);
        fs::create_directory(run);
        testsupport::SetEnv("XDG_RUNTIME_DIR", run.string());
        c.make();
        EXPECT_EQ(platform::SingleInstance::DefaultDir(fallback), c.used ? run.string() : fallback) << c.name;
    }
}

// Nothing is sent to a socket that another user bound or serves: a copy connecting checks the socket
// file's owner, then the listening process's credentials, before its first line. Here another user
// listens in a folder it could write; with its own socket file, then with one given to this user.
TEST_F(AppTest, RequestsGoOnlyToASocketOfThisUser) {
    if (!testsys::RunsAsRoot()) GTEST_SKIP() << "needs root to listen as another user";
    const std::string dir = (env.root() / "shared").string();
    fs::create_directory(dir);
    chmod(env.root().c_str(), 0755);
    chmod(dir.c_str(), 0777);
    for (const bool handedToUs : {false, true}) {
        int ready[2], heard[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(heard), 0);
        const pid_t impostor = fork();
        if (impostor == 0) {
            if (setgid(testsys::kOtherUser) != 0 || setuid(testsys::kOtherUser) != 0) _exit(3);
            const sockaddr_un address = socketAt(dir);
            unlink(address.sun_path);
            const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                listen(sock, 4) != 0)
                _exit(4);
            (void)!write(ready[1], "r", 1);
            // Whatever the first connection carries, until its client has gone.
            pollfd p{sock, POLLIN, 0};
            std::string got;
            if (poll(&p, 1, 5000) == 1) {
                const int conn = accept(sock, nullptr, nullptr);
                char buffer[256];
                for (ssize_t n; (n = read(conn, buffer, sizeof buffer)) > 0;)
                    got.append(buffer, static_cast<size_t>(n));
            }
            (void)!write(heard[1], got.data(), got.size());
            _exit(0);
        }
        close(heard[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        if (handedToUs) {
            ASSERT_EQ(lchown((dir + "/korvex-desktop.sock").c_str(), getuid(), getgid()), 0);
        }

        auto channel = platform::SingleInstance::Connect(dir, "upload");
        ASSERT_FALSE(channel) << "connected to another user's copy";
        EXPECT_NE(channel.error().find(handedToUs ? "served by another user" : "not this user's socket"),
                  std::string::npos)
            << channel.error();
        EXPECT_FALSE(platform::SingleInstance::SendActivate(dir));
        if (!handedToUs) kill(impostor, SIGTERM);  // it waits for a connection that never comes
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = read(heard[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<size_t>(n));
        EXPECT_EQ(got, "") << "the other user received a request";
        waitpid(impostor, nullptr, 0);
        for (int fd : {ready[0], ready[1], heard[0]})
            close(fd);
    }
}

}  // namespace
