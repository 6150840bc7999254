// The real window in Wayland sessions: korvex-desktop on a headless sway (data-control, the desktop
// portal's GlobalShortcuts behind the tests' backend) and on a headless weston (neither), started and
// signed in as a user would, with the hotkey and the clipboard watcher doing what Settings says.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/desktop/wayland_support.h"
#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::Json;
namespace fs = std::filesystem;
using waylandtest::Compositor;
using waylandtest::Portal;

struct SessionKind {
    Compositor::Kind compositor;
    bool portal = false;
    bool decline = false;
};

class WaylandWindow : public e2etest::UiEndToEnd {
  protected:
    explicit WaylandWindow(SessionKind kind) : kind_(kind) {}

    // The session first: the client joins it as it starts.
    void SetUp() override {
        compositor_.emplace(kind_.compositor);
        ASSERT_EQ(compositor_->error(), "");
        vars_.set("WAYLAND_DISPLAY", compositor_->socket());
        vars_.set("DISPLAY", std::nullopt);
        vars_.set("GDK_BACKEND", "wayland");
        if (kind_.portal) {
            portal_.emplace(kind_.decline ? Portal::Answer::Decline : Portal::Answer::Bind);
            ASSERT_EQ(portal_->error(), "");
        }
        UiEndToEnd::SetUp();
    }

    // The client goes before its compositor.
    void TearDown() override { driver_.reset(); }

    // Signed in from the splash; the window's placement is the compositor's (nothing to measure).
    void signInHere() {
        leaveSplash();
        signInWithPassword();
    }

    void openTab(const std::string& tab) {
        openView("/settings", "settings-view");
        click("[data-test=\"settings-tab-" + tab + "\"]");
        ASSERT_TRUE(await({{"css", pane(tab) + "[data-test=\"settings-save\"]"}, {"settled", true}}));
    }

    static std::string pane(const std::string& tab) { return "[data-test=\"settings-pane-" + tab + "\"] "; }

    // Copies `file` as another program would, while the window has no focus.
    static void copyImage(const fs::path& file) { ASSERT_TRUE(waylandtest::Copy("image/png", file)); }

    Json clipboardTasks() {
        const Json tasks = bridge("upload.Service.ListTasks")["result"];
        Json clipboard = Json::array();
        for (const Json& task : tasks)
            if (task.value("source", "") == "clipboard") clipboard.push_back(task);
        return clipboard;
    }

    SessionKind kind_;
    testsupport::ScopedEnv vars_;
    std::optional<Compositor> compositor_;
    std::optional<Portal> portal_;
};

class SwayWithPortal : public WaylandWindow {
  protected:
    SwayWithPortal() : WaylandWindow({Compositor::Kind::Sway, true}) {}
};

class SwayDecliningPortal : public WaylandWindow {
  protected:
    SwayDecliningPortal() : WaylandWindow({Compositor::Kind::Sway, true, true}) {}
};

class Weston : public WaylandWindow {
  protected:
    Weston() : WaylandWindow({Compositor::Kind::Weston}) {}
};

// Ctrl+Shift+Y as WebDriver types it into the hotkey field.
constexpr const char* kCtrlShiftY = "\xEE\x80\x89\xEE\x80\x88y\xEE\x80\x80";

TEST_F(SwayWithPortal, TheHotkeyBoundThroughThePortalUploadsTheClipboardImageOnce) {
    EXPECT_EQ(portal_->NextReport(), "bind upload-clipboard CTRL+SHIFT+q");
    signInHere();
    openTab("hotkey");
    const std::string status = pane("hotkey") + "[data-test=\"settings-hotkey-status\"]";
    EXPECT_TRUE(awaitText(status, "已注册：Ctrl+Shift+Q"));
    screenshot("wayland-sway-settings-hotkey");

    // Another combination saved: the portal session is closed and the new one asked for.
    const std::string field = pane("hotkey") + "[data-test=\"settings-hotkey\"]";
    click(field);
    type(field, kCtrlShiftY);
    script("document.querySelectorAll('.el-message').forEach((m) => m.remove()); return true;");
    click(pane("hotkey") + "[data-test=\"settings-save\"]");
    ASSERT_TRUE(awaitPresent(".el-message--success"));
    EXPECT_EQ(portal_->NextReport(), "closed");
    EXPECT_EQ(portal_->NextReport(), "bind upload-clipboard CTRL+SHIFT+y");
    // The user gives it another key in the desktop's settings: the page follows.
    portal_->Send("change Ctrl+Alt+K");
    EXPECT_TRUE(awaitText(status, "已注册：Ctrl+Alt+K"));

    openView("/upload", "upload-view");
    copyImage(image("copied-on-sway.png", 60));
    portal_->Send("activate");
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", 1));
    EXPECT_EQ(clipboardTasks().size(), 1u) << "one activation, one upload";
}

TEST_F(SwayDecliningPortal, SettingsSaysTheDesktopDeclinedTheHotkey) {
    signInHere();
    openTab("hotkey");
    EXPECT_TRUE(awaitText(pane("hotkey") + "[data-test=\"settings-hotkey-status\"]",
                          "热键请求已在桌面的对话框中被拒绝"));
}

// Data-control: the watcher sees a copy made elsewhere while the window is hidden, and its prompt is
// there when the window comes back.
TEST_F(SwayWithPortal, TheWatcherNoticesAnImageCopiedWhileTheWindowIsHidden) {
    signInHere();
    openTab("clipboard");
    EXPECT_TRUE(awaitPresent(pane("clipboard") + "[data-test=\"settings-clipboard-focus-only\"]", false));
    click("[data-test=\"settings-clipboard-watch\"]");
    // The save's own answer, not the sign-in's: once it shows, the watcher has taken its baseline.
    script("document.querySelectorAll('.el-message').forEach((m) => m.remove()); return true;");
    click(pane("clipboard") + "[data-test=\"settings-save\"]");
    ASSERT_TRUE(awaitPresent(".el-message--success"));

    EXPECT_EQ(bridge("runtime.WindowHide")["result"], nullptr);
    copyImage(image("copied-while-hidden.png", 140));
    ASSERT_TRUE(awaitText(".el-message-box__title", "检测到剪贴板图片"));
    EXPECT_EQ(inputtest::RunProgram({KORVEX_DESKTOP}), 0) << "a second launch shows the window";
    click(".el-message-box__btns .el-button--primary");
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", 1));
    EXPECT_EQ(clipboardTasks().size(), 1u);
}

// No data-control and no portal: the window still starts and signs in, and Settings says what works.
TEST_F(Weston, StartsSignsInAndSettingsSaysWhatThisDesktopAllows) {
    signInHere();
    openTab("clipboard");
    EXPECT_TRUE(awaitText(pane("clipboard") + "[data-test=\"settings-clipboard-focus-only\"]",
                          "在此桌面上，仅当 Korvex 窗口处于焦点时才能检测到其他程序复制的图片"));
    openTab("hotkey");
    const std::string status = pane("hotkey") + "[data-test=\"settings-hotkey-status\"]";
    EXPECT_TRUE(await({{"css", status}, {"attr", "data-state"}, {"differs", "pending"}}));
    EXPECT_EQ(script("return document.querySelector(arguments[0]).dataset.state;", Json::array({status})),
              "unavailable");
    EXPECT_EQ(text(pane("hotkey") + "[data-test=\"settings-hotkey-command\"]"), "korvex upload --clipboard");
    expectRealGlyphs(pane("hotkey") + "[data-test=\"settings-hotkey-status\"]");
    screenshot("wayland-weston-settings-hotkey-light");
    click("[data-test=\"settings-tab-general\"]");
    click("[data-test=\"settings-theme-dark\"]");
    ASSERT_TRUE(awaitPresent("html.dark"));
    click("[data-test=\"settings-tab-hotkey\"]");
    ASSERT_TRUE(
        await({{"css", pane("hotkey") + "[data-test=\"settings-hotkey-command\"]"}, {"settled", true}}));
    screenshot("wayland-weston-settings-hotkey-dark");

    // The compact layout: the compositor places the window, the client only sizes it, and nothing fails.
    click("[data-test=\"settings-tab-general\"]");
    click("[data-test=\"settings-layout-compact\"]");
    ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
    EXPECT_TRUE(await({{"width", 390}, {"height", 700}}));
    ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false)) << "the switch has settled";
    ASSERT_TRUE(awaitPresent("[data-test=\"bottom-nav\"]"));
    click("[data-test=\"settings-tab-hotkey\"]");
    ASSERT_TRUE(
        await({{"css", pane("hotkey") + "[data-test=\"settings-hotkey-command\"]"}, {"settled", true}}));
    screenshot("wayland-weston-settings-hotkey-compact-dark");
}

}  // namespace
