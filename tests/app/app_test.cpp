#include "app/app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/single_instance.h"
#include "app/tray.h"
#include "app/tray_icon.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"
#include "platform/headless/tray_impl.h"
#include "platform/single_instance.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace {

using apptest::AppTest;
using apptest::Counter;
using utils::json;

TEST_F(AppTest, TrayMenuSpeaksEnglishOnlyForEnglishLanguages) {
    struct Case {
        const char* lang;
        const char* show;
        const char* quit;
    };
    // "EN" shows that case does not matter; an empty language and one that is neither English nor
    // Chinese both get the Chinese labels.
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
    // The 6-byte header and one 16-byte entry make 22 bytes, so the image starts at offset 22.
    // Stopping here on shorter data keeps the later substr calls in range.
    ASSERT_GT(ico.size(), 22u);
    EXPECT_EQ(ico.substr(6, 2), std::string_view("\0\0", 2));
    // Three little-endian 16-bit values: reserved 0, type 1 (icon), count 1. The length is given
    // because the literal begins with a NUL, which would otherwise end it at once.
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
    // True holds the close back, and the window is put away instead; after QuitApp the same call
    // returns false and lets it close.
    EXPECT_TRUE(a.OnBeforeClose());
    EXPECT_EQ(takeOps(), std::vector<std::string>{"minimise"});  // no tray host: minimised, not hidden
    a.ShowMainWindow();
    EXPECT_EQ(takeOps(), (std::vector<std::string>{"show", "unminimise"}));

    a.QuitApp();
    EXPECT_TRUE(a.IsForceQuit());
    EXPECT_FALSE(a.ShouldHideOnClose());
    EXPECT_FALSE(a.OnBeforeClose());
    // QuitApp and the OnBeforeClose after it record one quit between them, not two.
    EXPECT_EQ(takeOps(), std::vector<std::string>{"quit"});
    a.OnShutdown();
    // A repeated shutdown must do no harm and must leave the forced quit set.
    a.OnShutdown();
    EXPECT_TRUE(a.IsForceQuit());
}

// A task database found damaged at start is replaced, and the user is told so at start-up even with
// upload notices off.
TEST_F(AppTest, ADamagedTaskDatabaseIsReportedAtStartUp) {
    configure({{"system", {{"notify_upload_done", false}}}});
    testsupport::WriteFile(std::filesystem::path(utils::DBFile()), std::string(8192, 'x'));
    std::vector<json> notices;
    // This sink takes the place of the fixture's, so window operations are not collected in this
    // test.
    platform::headless::SetEventSink([&](const std::string& name, const json& data) {
        if (name == "shell:notify") notices.push_back(data);
    });
    app::App a;
    auto shell = platform::NewHeadlessShell();
    a.OnStartup(*shell);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["title"], "Korvex Desktop");
    // Only the beginning is compared, which leaves the rest of the message free to vary.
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
    // OnBeforeClose and CloseWindow together give a single quit and no minimise, unlike with the
    // tray setting left alone.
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
        // Held just for these reads: the block ends before choose, so the handlers run without the
        // test holding the tray's mutex.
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
    // Items are chosen by their position in the menu, and the separator takes position 1, so the
    // quit item is 2.
    ASSERT_TRUE(t.choose(2));
    EXPECT_TRUE(a.IsForceQuit());
    EXPECT_EQ(takeOps(), std::vector<std::string>{"quit"});
    std::lock_guard lock(t.mu);
    // Quitting from the menu must also end the tray itself, not just the application.
    EXPECT_TRUE(t.quit);
}

// The command line's hand-over is refused whole, before anything else, when a path holds a NUL: the
// running copy would otherwise upload the file the path names up to it.
TEST_F(AppTest, AHandOverWithAPathHoldingANulIsRefused) {
    const std::string notes = (env.root() / "notes.txt").string();
    testsupport::WriteFile(notes, "plain text");
    const json request = {{"paths", {notes + std::string(1, '\0') + ".png"}}, {"folder", ""}};
    std::vector<json> sent;
    app::RunUploadRequest(
        {}, request, [&](const json& m) { return sent.push_back(m), true; }, [] { return false; });
    EXPECT_EQ(sent, (std::vector<json>{{{"type", "error"},
                                        {"error", "路径含有控制字符，无法添加：" + notes + "\\x00.png"}}}));
}

TEST_F(AppTest, SecondCopyFindsTheLockAndBringsTheFirstWindowForward) {
    // False means that this copy got the lock, true that another copy already holds it.
    ASSERT_EQ(app::CheckSingleInstance(), false);
    Counter shown;
    app::SetActivateHandler([&] { shown.hit(); });

    // Another copy: the lock is taken, so it only asks the first to come forward. The lock belongs to
    // the runtime folder ($XDG_RUNTIME_DIR), or on Windows to the data directory.
    const std::string dir = platform::SingleInstance::DefaultDir(utils::DataDir());
    EXPECT_EQ(std::filesystem::path(dir), testsys::kWindows ? env.dataDir() : env.root() / "run");
    // A second object in the same process plays the other copy.
    platform::SingleInstance second(dir);
    EXPECT_EQ(second.Acquire({}), true);
    app::ActivateExistingInstance();
    EXPECT_EQ(shown.waitFor(1), 1);

    app::ReleaseLock();
    // Releasing twice must be harmless, and the lock must then be free for the second copy to
    // take.
    app::ReleaseLock();
    EXPECT_EQ(second.Acquire({}), false);
    EXPECT_TRUE(second.Held());
    second.Release();
    // The handler refers to the local `shown`, so it is cleared before that counter goes out of
    // scope.
    app::SetActivateHandler({});
}

}  // namespace
