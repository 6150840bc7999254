// The single-instance lock's POSIX side, in the application's use: a lock taken by the launcher and
// handed over across an exec (descriptors named in the environment), and the peer check of the Unix
// socket against other users. Linux only: Windows has neither exec nor descriptors in the
// environment, and its pipe is opened to this user only (tests/platform covers that).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/single_instance.h"
#include "tests/app/app_fixture.h"

namespace {

using apptest::AppTest;
using apptest::Counter;
using namespace std::chrono_literals;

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

    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        // The running copy may drop the connection before the request is written: that is the refusal.
        const auto sent = platform::SingleInstance::SendActivate(dir);
        if (!sent) std::fprintf(stderr, "%s\n", sent.error().c_str());
        _exit(sent || sent.error().starts_with("send") ? 0 : 4);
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

}  // namespace
