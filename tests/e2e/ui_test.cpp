// The web UI end to end: the real korvex-desktop (built with automation) in a home of its own, talking
// to the site simulator, driven through WebKitWebDriver with clicks and typing as a user would. State is
// read through the page and the bridge only to check what the user's actions did.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/utils/image.h"
#include "app/utils/json.h"
#include "tests/desktop/desktop_support.h"
#include "tests/desktop/webdriver.h"
#include "tests/e2e/x11_window.h"
#include "tests/support/temp_env.h"
#include "tools/devsite/server.h"

namespace {

using e2etest::Geometry;
using webdriver::Json;
namespace fs = std::filesystem;

// How long one awaited change of the page may take. The connection monitor checks every 15 s, so the
// offline banner may need most of one period before it shows.
constexpr int kAwaitMs = 40000;
constexpr auto kScriptLimit = std::chrono::seconds(60);

// Answers once the page shows what `want` describes, or after `limit` ms with what it showed then:
//   {"css": S, "present": bool}            an element matching S is (not) in the document
//   {"css": S, "text": T}                  the first match of S has the trimmed text T
//   {"css": S, "attr": A, "differs": V}    the first match of S has attribute A, with a value other than V
//   {"css": S, "settled": true}            the first match of S has a box and neither it nor any of
//                                          its ancestors is animating (a menu that is still opening
//                                          does not take clicks yet)
//   {"width": W, "height": H}              the page's viewport (the frameless window) is W x H
// Every change of the document, every end of an animation and every resize is looked at as it happens.
constexpr const char* kAwait = R"(
const done = arguments[arguments.length - 1];
const want = arguments[0];
const limit = arguments[1];
function settled(el) {
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return false;
    for (let n = el; n; n = n.parentElement) {
        if (n.getAnimations().some((a) => a.playState === 'running' || a.playState === 'pending')) return false;
    }
    return true;
}
function seen() {
    const el = want.css ? document.querySelector(want.css) : null;
    return {
        present: el !== null,
        text: el ? el.textContent.trim() : null,
        value: el && want.attr ? el.getAttribute(want.attr) : null,
        settled: el !== null && settled(el),
        width: window.innerWidth,
        height: window.innerHeight,
    };
}
function met(s) {
    if ('present' in want && s.present !== want.present) return false;
    if ('text' in want && s.text !== want.text) return false;
    if ('settled' in want && !s.settled) return false;
    if ('differs' in want && (s.value === null || s.value === want.differs)) return false;
    if ('width' in want && (s.width !== want.width || s.height !== want.height)) return false;
    return true;
}
let finished = false;
let timer = 0;
const observer = new MutationObserver(check);
function finish(ok) {
    if (finished) return;
    finished = true;
    observer.disconnect();
    for (const event of ['resize', 'transitionend', 'animationend']) window.removeEventListener(event, check, true);
    clearTimeout(timer);
    done({ met: ok, seen: seen() });
}
function check() {
    if (met(seen())) finish(true);
}
observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
for (const event of ['resize', 'transitionend', 'animationend']) window.addEventListener(event, check, true);
timer = setTimeout(() => finish(false), limit);
check();
)";

// WebKitWebDriver answers a screenshot once the page has presented its next frame, and a page at rest
// presents none, so the request would wait forever. While a screenshot is taken, a mark of one pixel
// in the bottom-right corner, next to invisible, changes on every frame.
constexpr const char* kKeepPainting = R"(
const mark = document.createElement('div');
mark.id = 'e2e-paint-keeper';
mark.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
document.body.appendChild(mark);
let odd = false;
(function tick() {
    if (!mark.isConnected) return;
    odd = !odd;
    mark.style.backgroundColor = odd ? 'rgba(128, 128, 128, 0.02)' : 'rgba(128, 128, 128, 0.03)';
    requestAnimationFrame(tick);
})();
return true;
)";

// The mean brightness (0-255) of a PNG, to tell a dark rendering from a light one.
double meanBrightness(const utils::Image& image) {
    double sum = 0;
    for (size_t i = 0; i + 3 < image.Pixels.size(); i += 4)
        sum += 0.299 * image.Pixels[i] + 0.587 * image.Pixels[i + 1] + 0.114 * image.Pixels[i + 2];
    return image.Pixels.empty() ? 0 : sum / static_cast<double>(image.Pixels.size() / 4);
}

class UiEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(site_.startError().has_value()) << site_.startError()->message();
        auto driver = desktoptest::LaunchDesktop(KORVEX_DESKTOP, site_.baseURL(), kScriptLimit);
        ASSERT_TRUE(driver) << driver.error();
        driver_ = std::move(*driver);
        ASSERT_TRUE(find("[data-test=\"splash\"]")) << "no splash at start";
    }

    // The first element matching `css`, waiting for it up to the driver's implicit wait.
    std::optional<std::string> find(const std::string& css) {
        auto element = driver_->FindElement(css);
        EXPECT_TRUE(element) << css << ": " << element.error();
        return element ? std::optional(*element) : std::nullopt;
    }

    // Clicks the first match of `css` once it has stopped moving, as a user's pointer would.
    void click(const std::string& css) {
        EXPECT_TRUE(await({{"css", css}, {"settled", true}}));
        if (auto element = find(css)) {
            auto clicked = driver_->Click(*element);
            EXPECT_TRUE(clicked) << "click " << css << ": " << clicked.error();
        }
    }

    void type(const std::string& css, const std::string& text) {
        if (auto element = find(css)) {
            auto typed = driver_->SendKeys(*element, text);
            EXPECT_TRUE(typed) << "type into " << css << ": " << typed.error();
        }
    }

    std::string text(const std::string& css) {
        auto element = find(css);
        if (!element) return "";
        auto shown = driver_->Text(*element);
        EXPECT_TRUE(shown) << css << ": " << shown.error();
        return shown ? *shown : "";
    }

    // Waits for the page to show `want` (see kAwait); a failure names what it showed instead.
    ::testing::AssertionResult await(const Json& want) {
        auto answer = driver_->ExecuteAsyncScript(kAwait, {want, kAwaitMs});
        if (!answer) return ::testing::AssertionFailure() << want.dump() << ": " << answer.error();
        if ((*answer)["met"] != true)
            return ::testing::AssertionFailure()
                   << "waited for " << want.dump() << ", saw " << (*answer)["seen"];
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult awaitPresent(const std::string& css, bool present = true) {
        return await({{"css", css}, {"present", present}});
    }
    ::testing::AssertionResult awaitText(const std::string& css, const std::string& shown) {
        return await({{"css", css}, {"text", shown}});
    }

    // What a function body run in the page returns.
    Json script(const std::string& body, const Json& args = Json::array()) {
        auto value = driver_->ExecuteScript(body, args);
        EXPECT_TRUE(value) << value.error();
        return value ? *value : Json();
    }

    Json bridge(const std::string& method, const Json& args = Json::array()) {
        auto reply = driver_->ExecuteAsyncScript(desktoptest::kBridgeCall, {method, args});
        EXPECT_TRUE(reply) << method << ": " << reply.error();
        return reply ? *reply : Json();
    }

    // The window as the page sees it once it has the size `width` x `height`, and as the X server has
    // it then.
    std::optional<Geometry> awaitWindow(int width, int height) {
        EXPECT_TRUE(await({{"width", width}, {"height", height}}));
        const pid_t desktop = desktoptest::DesktopPid(driver_->pid());
        EXPECT_GT(desktop, 0) << "the client's process";
        auto geometry = e2etest::X11WindowGeometry(desktop);
        EXPECT_TRUE(geometry.has_value()) << "no shown window of the client on the display";
        return geometry;
    }

    void leaveSplash() {
        click("[data-test=\"splash-enter\"]");
        ASSERT_TRUE(awaitPresent("[data-test=\"splash\"]", false));
        ASSERT_TRUE(find("[data-test=\"password-form\"]"));
    }

    // The answer of the captcha the sign-in page shows now (the latest the site issued).
    std::string shownCaptchaAnswer() {
        EXPECT_TRUE(awaitPresent("[data-test=\"captcha-image\"]"));
        return site_.captchaAnswer();
    }

    void signInWithPassword() {
        const std::string answer = shownCaptchaAnswer();
        type("[data-test=\"username\"]", devsite::kDemoUsername);
        type("[data-test=\"password\"]", devsite::kDemoPassword);
        type("[data-test=\"captcha-answer\"]", answer);
        click("[data-test=\"password-submit\"]");
        ASSERT_TRUE(awaitPresent("[data-test=\"workbench\"]"));
    }

    // Saves a screenshot of the window under e2e-artifacts/ and answers it decoded.
    std::optional<utils::Image> screenshot(const std::string& name) {
        script(kKeepPainting);
        auto png = driver_->Screenshot();
        script("document.getElementById('e2e-paint-keeper').remove(); return true;");
        EXPECT_TRUE(png) << name << ": " << png.error();
        if (!png) return std::nullopt;
        const fs::path dir = KORVEX_E2E_ARTIFACTS;
        fs::create_directories(dir);
        const fs::path file = dir / (name + ".png");
        testsupport::WriteFile(file, *png);
        std::cout << "screenshot: " << file.string() << "\n";
        auto image = utils::DecodeImage(*png);
        EXPECT_TRUE(image) << name << ": " << image.error().message();
        return image ? std::optional(*image) : std::nullopt;
    }

    testsupport::TempEnv env_;
    devsite::Server site_;
    std::unique_ptr<webdriver::Driver> driver_;
};

TEST_F(UiEndToEnd, PasswordSignInOpensTheWorkbenchAndSignOutReturnsToTheGate) {
    leaveSplash();
    auto gate = awaitWindow(420, 420);
    EXPECT_EQ(gate, (Geometry{(1920 - 420) / 2, (1080 - 420) / 2, 420, 420})) << "centred sign-in window";

    // A wrong answer spends the captcha: the page says so and shows a new one.
    const std::string first = shownCaptchaAnswer();
    const Json oldPicture =
        script("return document.querySelector('[data-test=\"captcha-image\"]').getAttribute('src');");
    type("[data-test=\"username\"]", devsite::kDemoUsername);
    type("[data-test=\"password\"]", devsite::kDemoPassword);
    type("[data-test=\"captcha-answer\"]", first + "x");
    click("[data-test=\"password-submit\"]");
    EXPECT_TRUE(awaitText(".el-message--error .el-message__content", "验证码错误或已过期"));
    ASSERT_TRUE(oldPicture.is_string());
    ASSERT_TRUE(await({{"css", "[data-test=\"captcha-image\"]"}, {"attr", "src"}, {"differs", oldPicture}}));
    EXPECT_EQ(bridge("auth.Service.GetSession")["result"]["logged_in"], false);

    // The fields keep what was typed; the new captcha's answer field starts empty.
    type("[data-test=\"captcha-answer\"]", site_.captchaAnswer());
    click("[data-test=\"password-submit\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"workbench\"]"));

    auto workbench = awaitWindow(1200, 700);
    EXPECT_EQ(workbench, (Geometry{0, 0, 1200, 700})) << "standard workbench at the top-left corner";
    EXPECT_EQ(text("[data-test=\"side-bar\"] [data-test=\"panel-name\"]"), "d**o");
    EXPECT_EQ(driver_
                  ->ExecuteScript(
                      "return document.querySelector('[data-test=\"panel-name\"]').getAttribute('title');")
                  .value_or(Json()),
              "demo")
        << "hovering shows the full name";
    EXPECT_TRUE(awaitText("[data-test=\"side-bar\"] [data-test=\"membership-badge\"].is-active", "年度套餐"));
    EXPECT_TRUE(awaitText("[data-test=\"storage-summary\"]", "已用 1.50 GB / 10.00 GB"));

    click("[data-test=\"logout\"]");
    EXPECT_TRUE(awaitText(".el-message-box__message", "确定要退出当前账号（d**o）吗？"));
    click(".el-message-box__btns .el-button--danger");
    ASSERT_TRUE(awaitPresent("[data-test=\"password-form\"]"));
    EXPECT_TRUE(awaitPresent("[data-test=\"workbench\"]", false));
    gate = awaitWindow(420, 420);
    EXPECT_EQ(gate, (Geometry{(1920 - 420) / 2, (1080 - 420) / 2, 420, 420})) << "back to the sign-in window";
    EXPECT_EQ(bridge("auth.Service.GetSession")["result"]["logged_in"], false);
}

TEST_F(UiEndToEnd, EmailCodeSignInOpensTheWorkbench) {
    const std::string email = "trader@shop.test";
    ASSERT_GT(site_.addUser("trader2024", "secret-pass-1", email), 0);
    leaveSplash();
    const std::string answer = shownCaptchaAnswer();

    click("#tab-email");
    ASSERT_TRUE(find("[data-test=\"email-form\"]"));
    type("[data-test=\"email\"]", email);
    type("[data-test=\"email-captcha-answer\"]", answer);
    click("[data-test=\"send-code\"]");
    // Once the code is out the button counts down to the next send.
    ASSERT_TRUE(awaitPresent("[data-test=\"send-code\"].is-disabled:not(.is-loading)"));
    EXPECT_TRUE(text("[data-test=\"send-code\"]").ends_with("s 后重发")) << text("[data-test=\"send-code\"]");
    const std::string code = site_.emailCode(email);
    ASSERT_EQ(code.size(), 6u) << "no code was mailed";

    type("[data-test=\"email-code\"]", code);
    click("[data-test=\"email-submit\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"workbench\"]"));
    awaitWindow(1200, 700);
    // Seven characters and more: the first two, four stars and the last. No membership: the free badge.
    EXPECT_TRUE(awaitText("[data-test=\"side-bar\"] [data-test=\"panel-name\"]", "tr****4"));
    EXPECT_TRUE(awaitText("[data-test=\"side-bar\"] [data-test=\"membership-badge\"]", "普通用户"));
    EXPECT_EQ(bridge("auth.Service.GetSession")["result"]["username"], "trader2024");
}

TEST_F(UiEndToEnd, OfflineBannerShowsWhileTheSiteIsDownAndGoesOnceItIsBack) {
    leaveSplash();
    signInWithPassword();
    EXPECT_TRUE(awaitPresent("[data-test=\"offline-banner\"]", false));

    site_.stop();
    ASSERT_TRUE(awaitPresent("[data-test=\"offline-banner\"]"));
    EXPECT_EQ(text("[data-test=\"offline-banner\"] strong"), "无法连接远程服务器");

    auto back = site_.restart();
    ASSERT_TRUE(back) << back.error().message();
    click("[data-test=\"offline-retry\"]");
    EXPECT_TRUE(awaitPresent("[data-test=\"offline-banner\"]", false));
    // The outage did not cost the session.
    EXPECT_TRUE(awaitText("[data-test=\"side-bar\"] [data-test=\"panel-name\"]", "d**o"));
    EXPECT_EQ(bridge("auth.Service.RefreshMe")["result"]["success"], true);
}

TEST_F(UiEndToEnd, ChoosingEnglishInTheLanguageMenuIsSavedInTheConfiguration) {
    leaveSplash();
    EXPECT_EQ(text("[data-test=\"password-submit\"]"), "登录");

    click("[data-test=\"language-trigger\"]");
    click("[data-test=\"language-en\"]");
    EXPECT_TRUE(awaitText("[data-test=\"password-submit\"]", "Sign in"));
    // The menu is disabled while the choice is saved.
    ASSERT_TRUE(awaitText("[data-test=\"language-trigger\"]:not([disabled])", "En"));
    EXPECT_EQ(script("return document.documentElement.lang;"), "en");

    const fs::path config = env_.dataDir() / "config" / "config.json";
    ASSERT_TRUE(fs::exists(config)) << config;
    auto doc = utils::ParseJSON(testsupport::ReadFile(config));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ((*doc)["app"]["lang"], "en") << doc->dump();
    EXPECT_EQ(bridge("settings.Service.GetSettings")["result"]["lang"], "en");
}

TEST_F(UiEndToEnd, GateAndWorkbenchRenderInLightAndDarkThemes) {
    auto splash = screenshot("splash-light");
    leaveSplash();
    ASSERT_TRUE(shownCaptchaAnswer() != "");
    auto gateLight = screenshot("gate-light");

    click(".login [data-test=\"theme-button\"]");
    ASSERT_TRUE(awaitPresent("html.dark"));
    auto gateDark = screenshot("gate-dark");

    signInWithPassword();
    awaitWindow(1200, 700);
    EXPECT_TRUE(awaitText("[data-test=\"storage-summary\"]", "已用 1.50 GB / 10.00 GB"));
    auto workbenchDark = screenshot("workbench-dark");
    click("[data-test=\"top-bar\"] [data-test=\"theme-button\"]");
    ASSERT_TRUE(awaitPresent("html.dark", false));
    auto workbenchLight = screenshot("workbench-light");

    for (const auto* shot : {&splash, &gateLight, &gateDark}) {
        ASSERT_TRUE(shot->has_value());
        EXPECT_EQ((*shot)->Width, 420);
        EXPECT_EQ((*shot)->Height, 420);
    }
    for (const auto* shot : {&workbenchDark, &workbenchLight}) {
        ASSERT_TRUE(shot->has_value());
        EXPECT_EQ((*shot)->Width, 1200);
        EXPECT_EQ((*shot)->Height, 700);
    }
    EXPECT_LT(meanBrightness(*gateDark) + 60, meanBrightness(*gateLight));
    EXPECT_LT(meanBrightness(*workbenchDark) + 60, meanBrightness(*workbenchLight));
    // The dark choice made at the gate was saved with the settings.
    auto doc = utils::ParseJSON(testsupport::ReadFile(env_.dataDir() / "config" / "config.json"));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ((*doc)["system"]["ui_theme"], "light") << "the last choice, made in the workbench";
}

}  // namespace
