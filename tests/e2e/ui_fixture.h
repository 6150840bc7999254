#pragma once

// The fixture of the end-to-end suites: the real korvex-desktop (built with automation) in a home of its
// own, talking to the site simulator, driven through WebKitWebDriver with clicks and typing as a user
// would. State is read through the page and the bridge only to check what the user's actions did.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/core/json.h"
#include "app/utils/imaging/image.h"
#include "tests/desktop/desktop_support.h"
#include "tests/desktop/input_support.h"
#include "tests/desktop/webdriver.h"
#include "tests/e2e/x11_window.h"
#include "tests/support/temp_env.h"
#include "tools/devsite/server.h"

namespace e2etest {

using webdriver::Json;
namespace fs = std::filesystem;

// How long one awaited change of the page may take. The connection monitor checks every 15 s, so the
// offline banner may need most of one period before it shows.
// Ctrl+V as WebDriver types it: the control key held, "v", then every modifier released.
inline constexpr const char* kCtrlV = "\xEE\x80\x89v\xEE\x80\x80";

// Answers once nothing on the page has been moving for two frames (endless animations such as a
// spinner aside), or after arguments[0] ms: a screenshot then shows what stays, not a transition.
inline constexpr const char* kAwaitStill = R"(
const done = arguments[arguments.length - 1];
const until = performance.now() + arguments[0];
let quiet = 0;
function moving() {
    return document.getAnimations().some((a) => {
        if (a.playState !== 'running' && a.playState !== 'pending') return false;
        return a.effect === null || a.effect.getComputedTiming().iterations !== Infinity;
    });
}
(function frame() {
    quiet = moving() ? 0 : quiet + 1;
    if (quiet >= 2 || performance.now() > until) return done(quiet >= 2);
    requestAnimationFrame(frame);
})();
)";

// The lines joined with the Enter key, as a user types them into a text area.
inline std::string lines(const std::vector<std::string>& each) {
    std::string out;
    for (const std::string& line : each)
        out += (out.empty() ? "" : "\xEE\x80\x87") + line;
    return out;
}

inline constexpr int kAwaitMs = 40000;
inline constexpr auto kScriptLimit = std::chrono::seconds(60);

// Answers once the page shows what `want` describes, or after `limit` ms with what it showed then:
//   {"css": S, "present": bool}            an element matching S is (not) in the document
//   {"css": S, "text": T}                  the first match of S has the trimmed text T
//   {"css": S, "count": N}                 S matches exactly N elements
//   {"css": S, "attr": A, "differs": V}    the first match of S has attribute A, with a value other than V
//   {"css": S, "settled": true}            the first match of S has a box and neither it nor any of
//                                          its ancestors is animating (a menu that is still opening
//                                          does not take clicks yet)
//   {"width": W, "height": H}              the page's viewport (the frameless window) is W x H
// Every change of the document, every end of an animation and every resize is looked at as it happens.
inline constexpr const char* kAwait = R"(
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
        count: want.css ? document.querySelectorAll(want.css).length : 0,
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
    if ('count' in want && s.count !== want.count) return false;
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

// Answers true once nothing matching arguments[0] is drawn (absent, or hidden with its dialog), false
// after arguments[1] ms.
inline constexpr const char* kAwaitHidden = R"(
const done = arguments[arguments.length - 1];
const until = performance.now() + arguments[1];
(function frame(css) {
    const shown = Array.from(document.querySelectorAll(css)).some((el) => el.getClientRects().length > 0);
    if (!shown) return done(true);
    if (performance.now() > until) return done(false);
    requestAnimationFrame(() => frame(css));
})(arguments[0]);
)";

// WebKitWebDriver answers a screenshot once the page has presented its next frame, and a page at rest
// presents none, so the request would wait forever. While a screenshot is taken, a mark of one pixel
// in the bottom-right corner, next to invisible, changes on every frame.
inline constexpr const char* kKeepPainting = R"(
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
inline double meanBrightness(const utils::Image& image) {
    double sum = 0;
    for (size_t i = 0; i + 3 < image.Pixels.size(); i += 4)
        sum += 0.299 * image.Pixels[i] + 0.587 * image.Pixels[i + 1] + 0.114 * image.Pixels[i + 2];
    return image.Pixels.empty() ? 0 : sum / static_cast<double>(image.Pixels.size() / 4);
}

// Which characters of the elements matching arguments[0] the page draws with the missing-glyph box:
// each distinct non-ASCII character is drawn in its element's own font and compared with a code point
// no font has (U+10FFFD), which can only come out as that box. Answers {checked, fallback}.
inline constexpr const char* kGlyphCheck = R"(
const elements = Array.from(document.querySelectorAll(arguments[0]));
const canvas = document.createElement('canvas');
canvas.width = 40;
canvas.height = 40;
const ctx = canvas.getContext('2d', { willReadFrequently: true });
function draw(ch, font) {
    ctx.clearRect(0, 0, 40, 40);
    ctx.font = font;
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'top';
    ctx.fillText(ch, 4, 4);
    return Array.from(ctx.getImageData(0, 0, 40, 40).data).join(',');
}
const checked = [];
const fallback = [];
for (const el of elements) {
    const style = getComputedStyle(el);
    const font = `${style.fontWeight} 24px ${style.fontFamily}`;
    const box = draw('\u{10FFFD}', font);
    for (const ch of new Set(Array.from(el.textContent))) {
        if (ch.charCodeAt(0) < 128 || /\s/.test(ch) || checked.includes(ch)) continue;
        checked.push(ch);
        if (draw(ch, font) === box) fallback.push(ch);
    }
}
return { checked: checked.join(''), fallback: fallback.join('') };
)";

// Runs axe-core (injected before, see UiEndToEnd::axeCheck) on the whole page against WCAG 2.1 A and AA
// and axe's best practices (one main landmark, a level-one heading, unique landmarks, all content in
// landmarks, heading order) and answers its violations: {id, impact, help, count, nodes: [{target, html,
// summary}]} each, at most five nodes of each, or {error}.
inline constexpr const char* kAxeRun = R"(
const done = arguments[arguments.length - 1];
axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
    resultTypes: ['violations'],
}).then((result) => done(result.violations.map((v) => ({
    id: v.id,
    impact: v.impact,
    help: v.help,
    count: v.nodes.length,
    nodes: v.nodes.slice(0, 5).map((n) => ({
        target: n.target.join(' '),
        html: n.html.slice(0, 240),
        summary: n.failureSummary,
    })),
}))), (err) => done({ error: String(err) }));
)";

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
    ::testing::AssertionResult awaitCount(const std::string& css, int count) {
        return await({{"css", css}, {"count", count}});
    }
    // Waits until nothing matching `css` is drawn (see kAwaitHidden).
    ::testing::AssertionResult awaitHidden(const std::string& css) {
        const Json hidden =
            driver_->ExecuteAsyncScript(kAwaitHidden, Json::array({css, kAwaitMs})).value_or(Json());
        if (hidden == true) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << css << " is still shown";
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

    // Types the demo user's name, password and the captcha's answer into the sign-in form.
    void fillPasswordForm() {
        const std::string answer = shownCaptchaAnswer();
        type("[data-test=\"username\"]", devsite::kDemoUsername);
        type("[data-test=\"password\"]", devsite::kDemoPassword);
        type("[data-test=\"captcha-answer\"]", answer);
    }

    void signInWithPassword() {
        fillPasswordForm();
        click("[data-test=\"password-submit\"]");
        ASSERT_TRUE(awaitPresent("[data-test=\"workbench\"]"));
    }

    // The row menu button of the file `name` in the Files view.
    std::string fileRowMoreButton(const std::string& name) {
        const Json id = script(
            "return "
            "document.querySelector(`[data-test=\"files-row\"][data-name=\"${arguments[0]}\"]`).dataset."
            "fileId;",
            Json::array({name}));
        return "[data-test=\"files-row-more\"][data-file-id=\"" + id.get<std::string>() + "\"]";
    }

    // Saves a screenshot of the window under e2e-artifacts/ and answers it decoded. Toasts are closed
    // first and transitions awaited, so that the picture shows the page itself.
    std::optional<utils::Image> screenshot(const std::string& name) {
        const std::string closeToasts =
            "document.querySelectorAll('.el-message').forEach((m) => m.remove()); return true;";
        script(closeToasts);
        EXPECT_EQ(driver_->ExecuteAsyncScript(kAwaitStill, {kAwaitMs}).value_or(Json()), true)
            << name << ": the page kept moving";
        script(closeToasts);  // one that an answer brought meanwhile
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

    // Checks the page as it stands with axe-core: fails on every violation of impact serious or critical
    // and writes the page state's minor and moderate ones to e2e-artifacts/axe/<state>.json. The engine
    // is injected once per page: the window keeps its one document from the splash to the end.
    void axeCheck(const std::string& state) {
        if (script("return typeof window.axe === 'object';") != true) {
            const std::string source = testsupport::ReadFile(KORVEX_AXE_SCRIPT);
            ASSERT_FALSE(source.empty()) << KORVEX_AXE_SCRIPT;
            ASSERT_EQ(script(source + "\nreturn typeof window.axe === 'object';"), true)
                << "axe-core did not load";
        }
        EXPECT_EQ(driver_->ExecuteAsyncScript(kAwaitStill, {kAwaitMs}).value_or(Json()), true)
            << state << ": the page kept moving";
        const Json violations = driver_->ExecuteAsyncScript(kAxeRun).value_or(Json());
        ASSERT_TRUE(violations.is_array()) << state << ": " << violations.dump();
        Json mild = Json::array();
        for (const Json& v : violations) {
            const std::string impact = v.value("impact", "");
            if (impact == "serious" || impact == "critical")
                ADD_FAILURE() << state << ": " << impact << " " << v["id"].get<std::string>() << " ("
                              << v["help"].get<std::string>() << ") on " << v["count"] << " element(s):\n"
                              << v["nodes"].dump(2);
            else
                mild.push_back(v);
        }
        const fs::path dir = fs::path(KORVEX_E2E_ARTIFACTS) / "axe";
        fs::create_directories(dir);
        testsupport::WriteFile(dir / (state + ".json"), mild.dump(2));
        for (const Json& v : mild)
            std::cout << "axe " << state << ": " << v["impact"] << " " << v["id"] << " on " << v["count"]
                      << " element(s)\n";
    }

    // Signs in as the demo user from the splash and waits for the standard workbench.
    void signIn() {
        leaveSplash();
        signInWithPassword();
        awaitWindow(1200, 700);
    }

    // Follows the navigation entry of `path` ("/upload", "/html-import") in the side bar or the bottom bar.
    void openView(const std::string& path, const std::string& root) {
        const std::string link = "a[href=\"#" + path + "\"]";
        const bool side =
            script("return document.querySelector('[data-test=\"side-bar\"]') !== null;") == true;
        click((side ? "[data-test=\"side-bar\"] " : "[data-test=\"bottom-nav\"] ") + link);
        ASSERT_TRUE(awaitPresent("[data-test=\"" + root + "\"]"));
    }

    // Fails the test when a character of the elements matching `css` is drawn as the missing-glyph box.
    void expectRealGlyphs(const std::string& css) {
        const Json seen = script(kGlyphCheck, Json::array({css}));
        ASSERT_TRUE(seen.is_object()) << seen.dump();
        EXPECT_NE(seen["checked"], "") << "no character of " << css << " was looked at";
        EXPECT_EQ(seen["fallback"], "")
            << css << ": drawn without a font that has them (checked " << seen["checked"] << ")";
    }

    // A real PNG of one colour, so that every file has its own content and its own thumbnail.
    fs::path image(const std::string& name, uint8_t shade) {
        auto png = utils::EncodePNG(utils::MakeImage(120, 80, shade, 90, 255 - shade));
        EXPECT_TRUE(png) << png.error().message();
        const fs::path path = env_.root() / "pictures" / name;
        testsupport::WriteFile(path, png.value_or(""));
        return path;
    }

    // What the X clipboard holds as text now.
    static std::string clipboardText() {
        std::string out;
        EXPECT_EQ(inputtest::RunProgram({"xclip", "-selection", "clipboard", "-o"}, &out), 0);
        return out;
    }

    // Puts the files on the X clipboard as a file manager's copy does.
    void copyFiles(const std::vector<fs::path>& files) {
        std::string list;
        for (const fs::path& f : files)
            list += "file://" + f.string() + "\r\n";
        const fs::path listFile = env_.root() / "copied.uris";
        testsupport::WriteFile(listFile, list);
        ASSERT_EQ(inputtest::RunProgram(
                      {"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-i", listFile.string()}),
                  0);
    }

    testsupport::TempEnv env_;
    devsite::Server site_;
    std::unique_ptr<webdriver::Driver> driver_;
};

}  // namespace e2etest
