#include "app/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/single_instance.h"
#include "app/tray.h"
#include "app/tray_icon.h"
#include "app/utils/config.h"
#include "app/utils/datadir.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"
#include "platform/headless/tray_impl.h"
#include "platform/single_instance.h"
#include "tests/support/temp_env.h"

namespace {

using utils::json;
using namespace std::chrono_literals;

class AppTest : public ::testing::Test {
  protected:
    AppTest() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        platform::headless::SetEventSink([this](const std::string& name, const json& data) {
            if (name != "shell:window") return;
            std::lock_guard lock(mu);
            ops.push_back(data["op"].get<std::string>());
        });
    }
    ~AppTest() override { platform::headless::SetEventSink({}); }

    void configure(const json& doc) {
        testsupport::WriteFile(env.workDir() / "config" / "config.json", doc.dump());
        utils::LoadConfig();
    }
    std::vector<std::string> takeOps() {
        std::lock_guard lock(mu);
        return std::exchange(ops, {});
    }

    testsupport::TempEnv env;
    std::mutex mu;
    std::vector<std::string> ops;
};

TEST_F(AppTest, TrayMenuSpeaksEnglishOnlyForEnglishLanguages) {
    struct Case {
        const char* lang;
        const char* show;
        const char* quit;
    };
    for (const Case& c : {Case{"en-US", "Show window", "Quit"}, Case{"EN", "Show window", "Quit"},
                          Case{"zh-CN", "显示主窗口", "退出"}, Case{"", "显示主窗口", "退出"},
                          Case{"fr-FR", "显示主窗口", "退出"}}) {
        configure({{"app", {{"lang", c.lang}}}});
        const auto [show, quit] = app::trayMenuLabels();
        EXPECT_EQ(show, c.show) << c.lang;
        EXPECT_EQ(quit, c.quit) << c.lang;
    }
    // The packaged icon: one 256 x 256 image (written as 0 x 0) stored as PNG inside an ICO.
    const std::string_view ico = kTrayIcon;
    ASSERT_GT(ico.size(), 22u);
    EXPECT_EQ(ico.substr(6, 2), std::string_view("\0\0", 2));
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_EQ(ico.substr(22, 4), "\x89PNG");
}

TEST_F(AppTest, ClosingHidesUntilAQuitIsRequestedThenAlwaysCloses) {
    app::App a;
    auto shell = platform::NewHeadlessShell();
    // Before the start-up hook nothing touches a window, and the quit still counts.
    a.ShowMainWindow();
    a.HideToTray();
    EXPECT_TRUE(takeOps().empty());

    a.OnStartup(*shell);
    EXPECT_TRUE(a.ShouldHideOnClose());
    EXPECT_TRUE(a.OnBeforeClose());
    EXPECT_EQ(takeOps(), std::vector<std::string>{"minimise"});  // no tray host: minimised, not hidden
    a.ShowMainWindow();
    EXPECT_EQ(takeOps(), (std::vector<std::string>{"show", "unminimise"}));

    a.QuitApp();
    EXPECT_TRUE(a.IsForceQuit());
    EXPECT_FALSE(a.ShouldHideOnClose());
    EXPECT_FALSE(a.OnBeforeClose());
    EXPECT_EQ(takeOps(), std::vector<std::string>{"quit"});
    a.OnShutdown();
    a.OnShutdown();
    EXPECT_TRUE(a.IsForceQuit());
}

// A task database found damaged at start is replaced, and the user is told so at start-up even with
// upload notices off.
TEST_F(AppTest, ADamagedTaskDatabaseIsReportedAtStartUp) {
    configure({{"system", {{"notify_upload_done", false}}}});
    testsupport::WriteFile(std::filesystem::path(utils::DBFile()), std::string(8192, 'x'));
    std::vector<json> notices;
    platform::headless::SetEventSink([&](const std::string& name, const json& data) {
        if (name == "shell:notify") notices.push_back(data);
    });
    app::App a;
    auto shell = platform::NewHeadlessShell();
    a.OnStartup(*shell);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["title"], "Korvex Desktop");
    EXPECT_TRUE(notices[0]["message"].get<std::string>().starts_with("任务数据库已损坏"))
        << notices[0].dump();
    a.OnShutdown();
}

TEST_F(AppTest, CloseToTrayOffMakesCloseWindowQuit) {
    configure({{"system", {{"close_to_tray", false}}}});
    app::App a;
    auto shell = platform::NewHeadlessShell();
    a.OnStartup(*shell);
    EXPECT_FALSE(a.OnBeforeClose());
    a.CloseWindow();
    EXPECT_EQ(takeOps(), std::vector<std::string>{"quit"});
    EXPECT_TRUE(a.IsForceQuit());
}

TEST_F(AppTest, TrayMenuShowsTheWindowAndQuitsEvenWithCloseToTrayOn) {
    app::App a;
    auto shell = platform::NewHeadlessShell();
    a.OnStartup(*shell);
    app::SystemTray tray(a);
    platform::Tray::Impl& t = tray.tray().impl();
    ASSERT_TRUE(t.waitReady(10000));
    {
        std::lock_guard lock(t.mu);
        ASSERT_EQ(t.menu.size(), 3u);
        EXPECT_EQ(t.menu[0].title, "显示主窗口");
        EXPECT_EQ(t.menu[0].tooltip, "显示主窗口");
        EXPECT_TRUE(t.menu[1].title.empty());
        EXPECT_EQ(t.menu[2].title, "退出");
        EXPECT_EQ(t.tooltip, "KVX图床外链-Korvex专业的外贸图床 v2.9.1");
        EXPECT_GT(t.iconBytes, 0u);
    }
    ASSERT_TRUE(t.choose(0));
    EXPECT_EQ(takeOps(), (std::vector<std::string>{"show", "unminimise"}));
    ASSERT_TRUE(t.choose(2));
    EXPECT_TRUE(a.IsForceQuit());
    EXPECT_EQ(takeOps(), std::vector<std::string>{"quit"});
    std::lock_guard lock(t.mu);
    EXPECT_TRUE(t.quit);
}

class Counter {
  public:
    void hit() {
        std::lock_guard lock(mu_);
        ++n_;
        cv_.notify_all();
    }
    int waitFor(int n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10s, [&] { return n_ >= n; });
        return n_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int n_ = 0;
};

TEST_F(AppTest, SecondCopyFindsTheLockAndBringsTheFirstWindowForward) {
    ASSERT_EQ(app::CheckSingleInstance(), false);
    Counter shown;
    app::SetActivateHandler([&] { shown.hit(); });

    // Another copy: the lock is taken, so it only asks the first to come forward.
    const std::string dir = platform::SingleInstance::DefaultDir("");
    EXPECT_EQ(dir, (env.root() / "run").string());
    platform::SingleInstance second(dir);
    EXPECT_EQ(second.Acquire({}), true);
    app::ActivateExistingInstance();
    EXPECT_EQ(shown.waitFor(1), 1);

    app::ReleaseLock();
    app::ReleaseLock();
    EXPECT_EQ(second.Acquire({}), false);
    EXPECT_TRUE(second.Held());
    second.Release();
    app::SetActivateHandler({});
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
