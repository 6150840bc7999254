// The desktop client end to end: korvex-desktop (built with automation) in its own home, talking to
// the site simulator, driven through WebKitWebDriver on the virtual display of with-display.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/core/version.h"
#include "app/utils/imaging/image.h"
#include "tests/desktop/desktop_support.h"
#include "tests/desktop/input_support.h"
#include "tests/desktop/webdriver.h"
#include "tests/support/temp_env.h"
#include "tools/devsite/server.h"

namespace {

using webdriver::Json;
namespace fs = std::filesystem;

// One ceiling shared by launching the client, waiting for a process to end and waiting for the
// sign-in page to return. Reaching it makes a check fail, so a quick machine loses nothing by its
// size.
constexpr auto kLimit = std::chrono::seconds(30);

// Answers once the page's visibility is the given one ("visible" / "hidden").
constexpr const char* kAwaitVisibility = R"(
const done = arguments[arguments.length - 1];
const want = arguments[0];
if (document.visibilityState === want) { done(want); return; }
document.addEventListener('visibilitychange', function seen() {
    if (document.visibilityState !== want) return;
    document.removeEventListener('visibilitychange', seen);
    done(want);
});
)";

// The lines of the client's log that contain `text`.
int countLines(const fs::path& file, const std::string& text) {
    // A log that cannot be opened leaves the stream failed, so the loop does not run and the
    // answer is 0. A line counts once however often it holds the text.
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Waits for a process that is not our child to end (pidfd: no polling).
bool awaitExit(pid_t pid, std::chrono::milliseconds limit) {
    // A pidfd becomes readable when its process ends, which works for processes that waitpid would
    // refuse because they are not our children.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process was gone before we could open it, which counts as ended. Another
    // error, such as a pid of 0 being refused, counts as not ended.
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    // poll answers 1 once the process has ended and 0 when the limit passes. A limit of 30 seconds
    // arrives here as 30000 milliseconds.
    const int ready = poll(&p, 1, static_cast<int>(limit.count()));
    close(fd);
    return ready == 1;
}

// A desktop panel's tray host, so that closing to the tray hides the window.
class TrayHost {
  public:
    TrayHost()
        : service_(
              inputtest::kWatcherXML, "/StatusNotifierWatcher",
              [](const std::string&, GVariant*, const std::string&) -> GVariant* {
                  // Whatever method is called, the answer is an empty tuple, so a client
                  // registering its tray item gets a successful reply.
                  return g_variant_new("()");
              },
              [](const std::string& name) -> GVariant* {
                  // This is the property that tells a client a tray is there to show its icon.
                  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                  if (name == "ProtocolVersion") return g_variant_new_int32(0);
                  if (name == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
                  return nullptr;
              }) {}
    // Answers whether the bus name was obtained. Tests assert it before closing the window, since
    // the object alone does not show that a tray can be found.
    bool Own() { return service_.Own("org.kde.StatusNotifierWatcher"); }

  private:
    inputtest::BusService service_;
};

// A fresh home, site and client are built for each test. Members are destroyed in reverse order,
// so the driver goes first and the site and home outlive it; keep driver_ last.
class DesktopWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The site has to be up first because its base URL is handed to the client at launch.
        ASSERT_FALSE(site_.startError().has_value()) << site_.startError()->message();
        auto driver = desktoptest::LaunchDesktop(KORVEX_DESKTOP, site_.baseURL(), kLimit, extraArgs_);
        ASSERT_TRUE(driver) << driver.error();
        driver_ = std::move(*driver);
        // The page is up once the sign-in form is there.
        auto form = driver_->FindElement("[data-test=\"password-form\"]");
        ASSERT_TRUE(form) << form.error();
    }

    // Answers the bridge's whole reply object, so callers pick out "result" or "error". A failed
    // script is reported here and gives a null Json, because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    Json bridge(const std::string& method, const Json& args = Json::array()) {
        auto reply = driver_->ExecuteAsyncScript(desktoptest::kBridgeCall, {method, args});
        EXPECT_TRUE(reply) << method << ": " << reply.error();
        return reply ? *reply : Json();
    }

    // Answers the state reached, or the driver's error text if the wait failed, so a comparison
    // with the wanted state prints the reason.
    std::string awaitVisibility(const std::string& state) {
        auto seen = driver_->ExecuteAsyncScript(kAwaitVisibility, {state});
        return seen && seen->is_string() ? seen->get<std::string>() : (seen ? seen->dump() : seen.error());
    }

    fs::path logFile() const { return env_.dataDir() / "logs" / "client.log"; }

    // The WebKit process of the page, a child of the client's.
    pid_t webProcess() const {
        // The name stops at 15 characters because that is as much of a process name as Linux
        // keeps; the full 16-letter spelling would not match it.
        return desktoptest::ChildProcess(desktoptest::DesktopPid(driver_->pid()), "WebKitWebProces");
    }

    testsupport::TempEnv env_;
    devsite::Server site_;
    // A derived fixture fills this in its constructor, which gtest runs before SetUp reads it for
    // the launch.
    std::vector<std::string> extraArgs_;
    std::unique_ptr<webdriver::Driver> driver_;
};

// The window gives its page's memory back after a short time hidden.
class ReleasingWindow : public DesktopWindow {
  protected:
    // The value is passed on to the client's command line when SetUp launches it.
    ReleasingWindow() { extraArgs_ = {"--release-hidden-after", "200"}; }
};

// A WebDriver session ends with the page's process, so the page's return is seen from outside: a new
// process of the client's, the sign-in page asking the site for a captcha again, the window shown.
TEST_F(ReleasingWindow, AHiddenWindowLetsItsPageProcessGoAndBringsThePageBackWhenShown) {
    const auto captchas = [this] {
        int n = 0;
        for (const devsite::Server::Seen& seen : site_.requests())
            n += seen.query.find("act=captcha") != std::string::npos ? 1 : 0;
        return n;
    };
    const pid_t desktop = desktoptest::DesktopPid(driver_->pid());
    const pid_t web = webProcess();
    ASSERT_GT(web, 0);
    // Taken before hiding, so that a later rise can come only from a new request by the returning
    // page.
    const int asked = captchas();

    // The last use of the session in this test: after this the page's process goes and scripts
    // have nowhere to run.
    EXPECT_EQ(bridge("runtime.WindowHide")["result"], nullptr);
    EXPECT_TRUE(awaitExit(web, kLimit)) << "the page's process stayed while the window was hidden";
    // The same pid as before shows that only the page's process went, not the client that owns it.
    EXPECT_EQ(desktoptest::DesktopPid(driver_->pid()), desktop) << "the client itself ended";

    // Shown again, here by a second launch.
    std::string said;
    EXPECT_EQ(inputtest::RunProgram({KORVEX_DESKTOP}, &said), 0);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    // The site's request list offers no event to wait on here, so it is read every 20 ms until the
    // count grows or the limit passes.
    while (captchas() == asked && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(captchas(), asked) << "the sign-in page did not come back";
    const pid_t again = webProcess();
    EXPECT_GT(again, 0);
    // A different pid rules out the old process having survived.
    EXPECT_NE(again, web);
}

TEST_F(DesktopWindow, ServesTheEmbeddedPageFromItsOwnOriginAndAnswersBridgeCalls) {
    auto url = driver_->CurrentURL();
    ASSERT_TRUE(url) << url.error();
    EXPECT_TRUE(url->starts_with("korvex://app/")) << *url;

    // The whole reply is compared, so an extra "error" member would fail this too.
    EXPECT_EQ(bridge("app.App.GetVersion"), (Json{{"id", 41}, {"result", utils::kAppVersion}}));
    EXPECT_EQ(bridge("app.App.GetDesktopWindowTitle", {"ignored"})["result"], utils::FormattedAppTitle());
    EXPECT_EQ(bridge("nope.Service.Missing")["error"], "unknown method: nope.Service.Missing");
    EXPECT_TRUE(
        bridge("app.App.GetVersion", {1, 2})["error"].get<std::string>().starts_with("too many arguments"));
}

TEST_F(DesktopWindow, PagePolicyAdmitsOnlyTheBundledInlineScriptAndStyle) {
    struct Case {
        const char* what;
        const char* script;
        Json expected;
    };
    // Each script answers a value that tells the outcomes apart. Browsers give the body an 8px
    // margin by default, so 0px shows the page's own style at work; the injected style would turn
    // it into 7px.
    for (const Case& c : {
             Case{"the inline theme script ran",
                  "return document.documentElement.getAttribute('data-theme');", "light"},
             Case{"the inline style applies", "return getComputedStyle(document.body).marginTop;", "0px"},
             Case{"an injected inline script is refused",
                  "const s = document.createElement('script'); s.textContent = 'window.__injected = 1';"
                  "document.head.appendChild(s); return window.__injected === undefined;",
                  true},
             Case{"an injected inline style is refused",
                  "const s = document.createElement('style'); s.textContent = 'body { margin-top: 7px; }';"
                  "document.head.appendChild(s); return getComputedStyle(document.body).marginTop;",
                  "0px"},
             Case{"no other window opens", "return window.open('korvex://app/index.html') === null;", true},
         }) {
        auto result = driver_->ExecuteScript(c.script);
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.what;
    }
}

TEST_F(DesktopWindow, OpensAtTheSignInSizeAndPaintsThePage) {
    auto png = driver_->Screenshot();
    ASSERT_TRUE(png) << png.error();
    auto image = utils::DecodeImage(*png);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->Width, 420);
    EXPECT_EQ(image->Height, 420);
    std::set<uint32_t> colours;
    // Pixels are four bytes each and the fourth is left out of the colour: bytes 255, 128, 0
    // become 0xFF8000. Two colours would settle the check, so the scan stops at 64 instead of
    // reading the whole image.
    for (size_t i = 0; i + 3 < image->Pixels.size() && colours.size() < 64; i += 4) {
        const uint8_t* p = &image->Pixels[i];
        colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
    EXPECT_GT(colours.size(), 1u) << "a blank window";
}

// The script wraps the page's event handler before it posts the request, so neither event can slip
// by. It still calls the previous handler, which keeps the page itself informed.
TEST_F(DesktopWindow, DeliversBackendEventsToThePage) {
    // The workbench layout reports its change as two events, before and after the window moves.
    auto layout = driver_->ExecuteAsyncScript(R"(
const done = arguments[arguments.length - 1];
const seen = [];
const previous = window.__korvexEvent;
window.__korvexEvent = (name, data) => {
    previous(name, data);
    if (name.startsWith('ui:layout_')) seen.push([name, data]);
    if (name === 'ui:layout_changed') done({ seen });
};
window.webkit.messageHandlers.korvex.postMessage(
    JSON.stringify({ id: 1, method: 'app.App.EnterWorkbenchWindow', args: [] }));
)");
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ((*layout)["seen"],
              Json::parse(R"([["ui:layout_changing","standard"],["ui:layout_changed","standard"]])"));
}

TEST_F(DesktopWindow, ASecondCopyPresentsTheRunningWindowAndExits) {
    EXPECT_EQ(bridge("runtime.WindowHide")["result"], nullptr);
    // The window must be seen hidden first; otherwise the later "visible" could be the state from
    // before the second launch.
    ASSERT_EQ(awaitVisibility("hidden"), "hidden");
    const int logLines = countLines(logFile(), "");

    std::string said;
    EXPECT_EQ(inputtest::RunProgram({KORVEX_DESKTOP}, &said), 0);
    EXPECT_EQ(said, "Korvex Desktop 已在运行。\n");
    EXPECT_EQ(awaitVisibility("visible"), "visible");
    EXPECT_EQ(countLines(logFile(), ""), logLines) << "the second copy wrote to the log";
}

TEST_F(DesktopWindow, ClosingHidesToTheTrayAndQuitEndsTheProgramAfterOneShutdown) {
    TrayHost host;
    // The tray has to be on the bus before the close request.
    ASSERT_TRUE(host.Own());
    const pid_t desktop = desktoptest::DesktopPid(driver_->pid());
    ASSERT_GT(desktop, 0);

    EXPECT_EQ(bridge("app.App.CloseWindow")["result"], nullptr);
    EXPECT_EQ(awaitVisibility("hidden"), "hidden");
    EXPECT_EQ(bridge("app.App.IsForceQuit")["result"], false) << "still running after the close";

    (void)driver_->ExecuteScript(
        "window.webkit.messageHandlers.korvex.postMessage("
        "JSON.stringify({ id: 2, method: 'app.App.QuitApp', args: [] })); return true;");
    // The quit request goes out through a plain script whose result is dropped, as the program may
    // end before it can answer. The pid was read earlier, while the client was certainly running.
    ASSERT_TRUE(awaitExit(desktop, kLimit)) << "the program did not end";
    EXPECT_EQ(countLines(logFile(), "shutdown complete"), 1);
}

}  // namespace
