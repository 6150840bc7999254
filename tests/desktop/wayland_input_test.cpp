// The clipboard and the upload hotkey of the desktop build in Wayland sessions: the selection followed
// through data-control on a headless sway, the focused-only clipboard of weston, the hotkey bound
// through the real xdg-desktop-portal (the desktop's part played by the tests' backend), and
// `korvex upload --clipboard` under both compositors. Each test is a process of its own (CTest runs
// them one by one), so the clipboard's one connection per process meets one compositor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/utils/imaging/image.h"
#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "tests/cli/cli_process.h"
#include "tests/desktop/input_support.h"
#include "tests/desktop/wayland_support.h"
#include "tests/site/site_fixture.h"
#include "tools/devsite/uploads.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Clipboard;
using platform::HotkeyGrab;
using platform::HotkeyRefusal;
using waylandtest::Compositor;
using waylandtest::Portal;

constexpr uint32_t kAlt = 1, kCtrl = 2, kShift = 4, kWin = 8;
constexpr uint32_t kVK_Q = 0x51, kVK_PageUp = 0x21, kVK_Space = 0x20, kVK_F5 = 0x74;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A small real PNG.
std::string pngFile(const fs::path& path) {
    std::ofstream(path, std::ios::binary) << utils::EncodePNG(utils::MakeImage(3, 2, 200, 40, 40)).value();
    return path.string();
}

void copy(const std::string& type, const std::string& file) {
    ASSERT_TRUE(waylandtest::Copy(type, file)) << "wl-copy " << type;
}

// The clipboard says nothing of its changes but its number: the watcher polls it, and so does this.
bool awaitNewSequence(uint32_t old) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Clipboard::SequenceNumber() == old || Clipboard::SequenceNumber() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class WaylandSession : public ::testing::Test {
  protected:
    void enter(Compositor& compositor) {
        ASSERT_EQ(compositor.error(), "");
        env_.set("WAYLAND_DISPLAY", compositor.socket());
        env_.set("DISPLAY", std::nullopt);
    }

    testsupport::TempDir dir_;
    testsupport::ScopedEnv env_;
};

TEST_F(WaylandSession, UnderSwayTheWatcherSeesEveryCopyWithoutAWindowAndReadsImagesAndFiles) {
    Compositor sway(Compositor::Kind::Sway);
    enter(sway);
    EXPECT_TRUE(Clipboard::SeesCopiesWithoutFocus());

    uint32_t seen = Clipboard::SequenceNumber();
    ASSERT_NE(seen, 0u);
    const std::string png = pngFile(dir_.path() / "shot.png");
    copy("image/png", png);
    ASSERT_TRUE(awaitNewSequence(seen));
    EXPECT_TRUE(Clipboard::HasImage());
    auto image = Clipboard::ReadImage();
    ASSERT_TRUE(image) << image.error().detail;
    EXPECT_EQ(image->format, platform::ClipboardImage::Format::PNG);
    EXPECT_EQ(image->bytes, readFile(png));

    seen = Clipboard::SequenceNumber();
    std::ofstream(dir_.path() / "list") << "file:///srv/a%20b.png\r\n# a comment\r\nfile:///srv/c.png\r\n";
    copy("text/uri-list", (dir_.path() / "list").string());
    ASSERT_TRUE(awaitNewSequence(seen));
    EXPECT_FALSE(Clipboard::HasImage());
    auto files = Clipboard::ReadFiles();
    ASSERT_TRUE(files) << files.error().detail;
    EXPECT_EQ(*files, (std::vector<std::string>{"/srv/a b.png", "/srv/c.png"}));

    // Copying the same image again is a new copy.
    seen = Clipboard::SequenceNumber();
    copy("image/png", png);
    EXPECT_TRUE(awaitNewSequence(seen));
    EXPECT_TRUE(Clipboard::HasImage());
}

TEST_F(WaylandSession, UnderWestonOnlyTheFocusedWindowLearnsOfCopies) {
    Compositor weston(Compositor::Kind::Weston);
    enter(weston);
    EXPECT_FALSE(Clipboard::SeesCopiesWithoutFocus());
}

// The hotkey in a Wayland session goes to the portal, whatever the compositor: none is needed here.
class PortalHotkey : public ::testing::Test {
  protected:
    PortalHotkey() {
        env_.set("DISPLAY", std::nullopt);
        env_.set("WAYLAND_DISPLAY", std::nullopt);
        env_.set("XDG_SESSION_TYPE", "wayland");
    }
    testsupport::ScopedEnv env_;
};

TEST_F(PortalHotkey, BindsThePreferredTriggerAndReportsEachActivationOnceAndTheDesktopsChanges) {
    Portal portal(Portal::Answer::Bind, "Ctrl+Alt+U");
    ASSERT_EQ(portal.error(), "");
    auto grab = HotkeyGrab::Register(kCtrl | kShift, kVK_Q);
    ASSERT_TRUE(grab) << grab.error().message;
    EXPECT_EQ(portal.NextReport(), "bind upload-clipboard CTRL+SHIFT+q");
    // The desktop's choice, in its words, not the combination asked for.
    EXPECT_EQ((*grab)->AssignedTrigger(), "Ctrl+Alt+U");

    EXPECT_FALSE((*grab)->WaitForPress(50ms));
    portal.Send("activate");
    EXPECT_TRUE((*grab)->WaitForPress(10s));
    EXPECT_FALSE((*grab)->WaitForPress(100ms)) << "one activation reported twice";

    portal.Send("change Shift+F9");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((*grab)->AssignedTrigger() != "Shift+F9" && std::chrono::steady_clock::now() < deadline)
        (*grab)->WaitForPress(100ms);
    EXPECT_EQ((*grab)->AssignedTrigger(), "Shift+F9");

    grab->reset();
    EXPECT_EQ(portal.NextReport(), "closed") << "the portal session stayed open";
}

TEST_F(PortalHotkey, TranslatesEveryKindOfKeyToTheShortcutsForm) {
    struct Case {
        uint32_t modifiers, vk;
        const char* trigger;
    };
    Portal portal;
    ASSERT_EQ(portal.error(), "");
    for (const Case& c : {Case{kAlt | kWin, kVK_F5, "ALT+LOGO+F5"}, Case{kCtrl, kVK_PageUp, "CTRL+Prior"},
                          Case{kShift | kCtrl, kVK_Space, "CTRL+SHIFT+space"}}) {
        SCOPED_TRACE(c.trigger);
        auto grab = HotkeyGrab::Register(c.modifiers, c.vk);
        ASSERT_TRUE(grab) << grab.error().message;
        EXPECT_EQ(portal.NextReport(), std::string("bind upload-clipboard ") + c.trigger);
        grab->reset();
        EXPECT_EQ(portal.NextReport(), "closed");
    }
}

TEST_F(PortalHotkey, ADeclinedRequestIsToldApartFromAFailure) {
    Portal portal(Portal::Answer::Decline);
    ASSERT_EQ(portal.error(), "");
    auto grab = HotkeyGrab::Register(kCtrl | kShift, kVK_Q);
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error().kind, HotkeyRefusal::Kind::Declined);
    EXPECT_EQ(grab.error().message, "the shortcut was declined in the desktop's dialog");
}

// Quitting, or saving another hotkey, while the desktop's dialog is still open must not wait for the
// user's answer (a minute at most otherwise).
TEST_F(PortalHotkey, AStopGivesUpWaitingForTheDesktopsAnswerAndClosesTheSession) {
    Portal portal(Portal::Answer::Never);
    ASSERT_EQ(portal.error(), "");
    std::atomic<bool> stopped{false};
    std::thread quitter([&] { stopped = portal.NextReport() == "asked"; });
    auto grab = HotkeyGrab::Register(kCtrl | kShift, kVK_Q, [&] { return stopped.load(); });
    quitter.join();
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error().message, "given up while the desktop was still asking");
    EXPECT_EQ(portal.NextReport(), "closed");
}

// `korvex upload --clipboard` reads the Wayland clipboard with its helper, no X display at all.
class WaylandCommandLine : public sitetest::SiteTest {
  protected:
    void SetUp() override {
        startSite();
        signInSavingSession();
        site->clearRequests();
    }
    clitest::Ran uploadClipboard(Compositor& compositor) {
        vars.set("WAYLAND_DISPLAY", compositor.socket());
        vars.set("DISPLAY", std::nullopt);
        return clitest::Run({"--site-url", site->baseURL(), "upload", "--clipboard"});
    }
};

TEST_F(WaylandCommandLine, UploadsTheClipboardImageUnderSway) {
    Compositor sway(Compositor::Kind::Sway);
    ASSERT_EQ(sway.error(), "");
    vars.set("WAYLAND_DISPLAY", sway.socket());
    copy("image/png", pngFile(env.workDir() / "copied.png"));

    const clitest::Ran ran = uploadClipboard(sway);
    EXPECT_EQ(ran.status, 0) << ran.err;
    ASSERT_EQ(clitest::Lines(ran.out).size(), 1u) << ran.out;
    EXPECT_TRUE(ran.out.starts_with("http")) << ran.out;
    EXPECT_EQ(site->uploads().report().tasks.size(), 1u);
}

TEST_F(WaylandCommandLine, UnderWestonSaysTheClipboardCannotBeReadAndNamesTheAlternative) {
    Compositor weston(Compositor::Kind::Weston);
    ASSERT_EQ(weston.error(), "");
    const clitest::Ran ran = uploadClipboard(weston);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("lets only the focused window read the clipboard"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("korvex upload FILE"), std::string::npos) << ran.err;
    EXPECT_EQ(site->uploads().report().tasks.size(), 0u);
}

}  // namespace
