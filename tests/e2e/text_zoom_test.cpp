// The window at twice the desktop's text size, set the way a desktop sets it: an X settings daemon
// (xsettingsd) publishes the font resolution Xft/DPI (2 x 96 dpi) before the client starts, and the
// web view lays its page out at that scale. Every view, dialog and menu of the standard layout is
// walked as in a user's session, and at each the page is searched for what is cut off: text or a
// control that lies outside an ancestor which hides its overflow, or outside the window, and an
// element with text whose content is larger than its box while that box hides the rest. Screenshots
// of every state, in the light and the dark theme, are left in e2e-artifacts/ as
// zoom200-<state>-<theme>.png.

#include <csignal>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "app/window_geometry.h"
#include "tests/desktop/wayland_support.h"
#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::UiEndToEnd;
using webdriver::Json;
namespace fs = std::filesystem;

// GTK's font resolution of the unscaled text size: 96 dpi, in 1024ths.
constexpr int kUnscaledXftDpi = 96 * 1024;

// Lists the text and the controls the page cuts off: {element, clipper, text, by} each (at most 40),
// where `element` holds the text or is the control, `clipper` is the box that hides it and `by` how many
// pixels of it lie outside. Texts only a screen reader reads (boxes of a pixel or less) and text in fields
// (which scroll) are skipped; inside a scrolling box (a table's header row scrolls with its body), text out
// of sight is not cut off, since the box scrolls to it.
constexpr const char* kClippedText = R"(
const slack = 1;
const found = [];
const seen = new Set();
function describe(el) {
    const parts = [];
    for (let n = el; n && n !== document.body && parts.length < 4; n = n.parentElement) {
        let part = n.tagName.toLowerCase();
        if (n.dataset && n.dataset.test) {
            parts.unshift(`${part}[data-test="${n.dataset.test}"]`);
            break;
        }
        if (n.id) {
            parts.unshift(`${part}#${n.id}`);
            break;
        }
        const classes = Array.from(n.classList).filter((c) => !c.startsWith('data-v-')).slice(0, 2);
        if (classes.length) part += '.' + classes.join('.');
        parts.unshift(part);
    }
    return parts.join(' > ');
}
function forScreenReadersOnly(el) {
    for (let n = el; n; n = n.parentElement) {
        const box = n.getBoundingClientRect();
        if ((box.width <= 1 || box.height <= 1) && getComputedStyle(n).overflow !== 'visible') return true;
    }
    return false;
}
function shown(el) {
    if (el.getClientRects().length === 0) return false;
    const style = getComputedStyle(el);
    return style.visibility === 'visible' && Number(style.opacity) > 0;
}
function report(el, clipper, text, by) {
    const key = describe(el) + '|' + describe(clipper);
    if (seen.has(key) || found.length >= 40) return;
    seen.add(key);
    found.push({ element: describe(el), clipper: describe(clipper), text: text.slice(0, 60), by: Math.round(by) });
}
const hides = (value) => value === 'hidden' || value === 'clip';
const scrolls = (value) => value === 'auto' || value === 'scroll';
// A table's header row hides its overflow but scrolls along with the table's body.
const scrolledWithBody = (el) => el.classList.contains('el-table__header-wrapper');
// The part of each of the text's lines that lies outside the ancestors that clip it.
function checkRects(el, text, rects) {
    for (const rect of rects) {
        if (rect.width === 0 || rect.height === 0) continue;
        let x = true, y = true;
        for (let a = el; a && (x || y); a = a.parentElement) {
            if (scrolledWithBody(a)) x = false;
            const style = getComputedStyle(a);
            const box = a.getBoundingClientRect();
            const left = box.left + a.clientLeft, top = box.top + a.clientTop;
            const right = left + (a === document.documentElement ? innerWidth : a.clientWidth);
            const bottom = top + (a === document.documentElement ? innerHeight : a.clientHeight);
            if (x && hides(style.overflowX)) {
                const by = Math.max(left - rect.left, rect.right - right);
                if (by > slack) report(el, a, text, by);
            }
            if (y && hides(style.overflowY)) {
                const by = Math.max(top - rect.top, rect.bottom - bottom);
                if (by > slack) report(el, a, text, by);
            }
            if (scrolls(style.overflowX)) x = false;
            if (scrolls(style.overflowY)) y = false;
            if (style.position === 'fixed') break;
        }
        // The window itself: a fixed box (a dialog, a menu) reaching past it.
        const by = Math.max(-rect.left, -rect.top, rect.right - innerWidth, rect.bottom - innerHeight);
        if ((x || y) && by > slack) report(el, document.documentElement, text, by);
    }
}
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const el = node.parentElement;
    if (!text || !el || el.closest('script, style, textarea, select, option, #e2e-paint-keeper')) continue;
    if (!shown(el) || forScreenReadersOnly(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    checkRects(el, text, range.getClientRects());
    // An ellipsis or a line clamp: the box hides part of what it holds.
    const style = getComputedStyle(el);
    if (hides(style.overflowX) && el.scrollWidth > el.clientWidth + slack)
        report(el, el, text, el.scrollWidth - el.clientWidth);
    if (hides(style.overflowY) && el.scrollHeight > el.clientHeight + slack)
        report(el, el, text, el.scrollHeight - el.clientHeight);
}
// Controls without text of their own (a dialog's close button, an icon button) must be in reach too.
const controls = 'button, a[href], input:not([type="hidden"]), [role="button"], [role="tab"], [role="menuitem"], [role="switch"], [role="checkbox"]';
for (const el of document.body.querySelectorAll(controls)) {
    if (!shown(el) || forScreenReadersOnly(el)) continue;
    checkRects(el, el.getAttribute('aria-label') || el.textContent.trim() || el.tagName.toLowerCase(), [el.getBoundingClientRect()]);
}
return found;
)";

struct Theme {
    const char* name;
    bool dark;
};
void PrintTo(const Theme& theme, std::ostream* out) {
    *out << theme.name;
}

// The client started on a display whose settings daemon publishes a text scale of 200 %.
class TextZoom : public UiEndToEnd {
  protected:
    void SetUp() override {
        setTextScale(200);
        settings_ = std::make_unique<waylandtest::Process>(
            std::vector<std::string>{"xsettingsd", "--config", settingsFile().string()},
            std::map<std::string, std::string>{}, env_.root() / "xsettingsd.log");
        ASSERT_TRUE(settings_->started()) << "xsettingsd did not start";
        UiEndToEnd::SetUp();
    }

    fs::path settingsFile() const { return env_.root() / "xsettingsd.conf"; }

    // What the desktop's settings say; a running daemon reads them again on SIGHUP.
    void setTextScale(int percent) {
        testsupport::WriteFile(settingsFile(),
                               "Xft/DPI " + std::to_string(kUnscaledXftDpi * percent / 100) + "\n");
        if (settings_) settings_->Signal(SIGHUP);
    }

    // Waits until the page is laid out at `percent` of the unscaled size: the sign-in window then
    // shows that share of its page.
    ::testing::AssertionResult awaitPageScale(int percent) {
        const int side = app::kGateSize * 100 / percent;
        return await({{"width", side}, {"height", side}});
    }

    std::unique_ptr<waylandtest::Process> settings_;
};

class TextZoomViews : public TextZoom, public ::testing::WithParamInterface<Theme> {
  protected:
    // Shoots the page as it stands and fails on every text it cuts off.
    void expectNothingCut(const std::string& state) {
        screenshot("zoom200-" + state + "-" + GetParam().name);
        const Json cut = script(kClippedText);
        ASSERT_TRUE(cut.is_array()) << state << ": " << cut.dump();
        EXPECT_TRUE(cut.empty()) << state << ": " << cut.size() << " text(s) cut off:\n" << cut.dump(2);
    }

    // WebKitWebDriver places its pointer in unzoomed page coordinates, which miss their element when
    // the page is zoomed: the walk activates controls through the page instead.
    void press(const std::string& css) {
        ASSERT_TRUE(await({{"css", css}, {"settled", true}})) << css;
        ASSERT_EQ(script("document.querySelector(arguments[0]).click(); return true;", Json::array({css})),
                  true);
    }

    void go(const std::string& path, const std::string& root) {
        press("[data-test=\"side-bar\"] a[href=\"#" + path + "\"]");
        ASSERT_TRUE(awaitPresent("[data-test=\"" + root + "\"]"));
    }

    void checkOpened(const std::string& state, const std::string& open, const std::string& shown,
                     const std::string& close) {
        press(open);
        ASSERT_TRUE(await({{"css", shown}, {"settled", true}})) << state;
        expectNothingCut(state);
        press(close);
        ASSERT_TRUE(awaitHidden(shown)) << state << " stays open";
    }
};

TEST_P(TextZoomViews, EveryViewOfTheStandardLayoutShowsAllItsText) {
    ASSERT_TRUE(awaitPageScale(200));
    if (GetParam().dark) {
        press("[data-test=\"theme-button\"]");
        ASSERT_TRUE(awaitPresent("html.dark"));
    }
    expectNothingCut("splash");
    press("[data-test=\"splash-enter\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"splash\"]", false));
    expectNothingCut("login-password");
    press("#tab-email");
    ASSERT_TRUE(awaitPresent("[data-test=\"email-form\"]"));
    expectNothingCut("login-email");
    checkOpened("login-language-menu", "[data-test=\"language-trigger\"]", "[data-test=\"language-en\"]",
                "[data-test=\"language-trigger\"]");
    press("#tab-password");
    fillPasswordForm();
    press("[data-test=\"password-submit\"]");
    ASSERT_TRUE(awaitPresent("[data-test=\"workbench\"]"));
    awaitWindow(app::kStandardWidth / 2, app::kStandardHeight / 2);

    ASSERT_TRUE(awaitPresent("[data-test=\"upload-view\"]"));
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{image("主图-红色-正面.png", 40).string()}, 0})["error"],
              nullptr);
    ASSERT_TRUE(awaitPresent("[data-test=\"upload-start\"]:not(.is-disabled)"));
    press("[data-test=\"upload-start\"]");
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", 1));
    ASSERT_EQ(bridge("upload.Service.AddFiles", {{image("detail-size-chart.png", 160).string()}, 0})["error"],
              nullptr);
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"waiting\"]", 1));
    expectNothingCut("upload");
    checkOpened("upload-remote-url", "[data-test=\"upload-remote-url\"]", "[data-test=\"remote-url-dialog\"]",
                "[data-test=\"remote-url-close\"]");

    go("/html-import", "html-import-view");
    type("[data-test=\"import-html\"]",
         R"(<img src="https://cdn.shop.test/a/主图.png"><img src="https://cdn.shop.test/b.jpg">)");
    press("[data-test=\"import-analyze\"]");
    ASSERT_TRUE(awaitCount("[data-test=\"import-row\"]", 2));
    expectNothingCut("import");

    go("/files", "files-view");
    ASSERT_TRUE(awaitCount("[data-test=\"files-row\"]", 3));
    expectNothingCut("files");
    const std::string more = fileRowMoreButton("logo.png");
    press(more);
    ASSERT_TRUE(await({{"css", "[data-test=\"files-context-menu\"]"}, {"settled", true}}));
    expectNothingCut("files-row-menu");
    press("[data-test=\"files-context-menu\"] [data-action=\"links\"]");
    ASSERT_TRUE(await({{"css", "[data-test=\"files-links-output\"]"}, {"settled", true}}));
    expectNothingCut("files-links-dialog");
    press("[data-test=\"files-links-close\"]");
    ASSERT_TRUE(awaitHidden("[data-test=\"files-links-dialog\"]"));
    press(more);
    press("[data-test=\"files-context-menu\"] [data-action=\"rename\"]");
    ASSERT_TRUE(await({{"css", ".el-message-box"}, {"settled", true}}));
    expectNothingCut("files-rename-prompt");
    press(".el-message-box__btns .el-button:not(.el-button--primary)");
    ASSERT_TRUE(awaitHidden(".el-message-box"));
    checkOpened("files-new-folder", "[data-test=\"files-new-folder\"]",
                "[data-test=\"files-new-folder-name\"]", "[data-test=\"files-new-folder-cancel\"]");

    go("/ecommerce", "ecommerce-view");
    expectNothingCut("ecommerce");
    go("/stats", "stats-view");
    ASSERT_TRUE(awaitPresent("[data-test=\"stats-traffic\"]"));
    expectNothingCut("stats");
    go("/settings", "settings-view");
    for (const char* pane : {"general", "upload", "clipboard", "hotkey", "proxy"}) {
        press(std::string("[data-test=\"settings-tab-") + pane + "\"]");
        ASSERT_TRUE(
            await({{"css", std::string("[data-test=\"settings-pane-") + pane + "\"]"}, {"settled", true}}));
        expectNothingCut(std::string("settings-") + pane);
    }
    go("/about", "about-view");
    expectNothingCut("about");

    press("[data-test=\"logout\"]");
    ASSERT_TRUE(await({{"css", ".el-message-box"}, {"settled", true}}));
    expectNothingCut("logout-confirm");
}

INSTANTIATE_TEST_SUITE_P(Themes, TextZoomViews, ::testing::Values(Theme{"light", false}, Theme{"dark", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The desktop's text scale changed while the window is open: the page follows at once, both ways.
TEST_F(TextZoom, FollowsTheDesktopsTextScaleWhileRunning) {
    ASSERT_TRUE(awaitPageScale(200));
    setTextScale(150);
    EXPECT_TRUE(awaitPageScale(150));
    setTextScale(100);
    EXPECT_TRUE(awaitPageScale(100));
}

}  // namespace
