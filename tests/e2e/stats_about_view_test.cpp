// The statistics and About views end to end: the simulator's traffic, upload and visit figures for 7 and
// 30 days with both charts drawn, visit statistics refused by the site, and the About view's version,
// update check (a newer release, then the site down) and invitation link; screenshots of both views in
// both themes and layouts.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/core/version.h"
#include "tests/e2e/ui_fixture.h"
#include "tools/devsite/stats.h"
#include "tools/devsite/updates.h"

namespace {

using e2etest::meanBrightness;
using e2etest::UiEndToEnd;
using webdriver::Json;

constexpr int64_t kDemoUserID = 1;  // the simulator's first account

// How many pixels of the canvas in arguments[0] are painted at all: a drawn chart has thousands.
constexpr const char* kPaintedPixels = R"(
const canvas = document.querySelector(arguments[0]);
if (!canvas) return -1;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let painted = 0;
for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) painted++;
return painted;
)";

std::string css(const std::string& name) {
    return "[data-test=\"" + name + "\"]";
}

class StatsAboutViews : public UiEndToEnd {
  protected:
    // Waits until the chart has finished drawing and checks that its canvas is not blank.
    void expectDrawn(const std::string& chart) {
        ASSERT_TRUE(awaitPresent(css(chart) + "[data-state=\"drawn\"]"));
        const Json painted = script(kPaintedPixels, Json::array({css(chart) + " canvas"}));
        ASSERT_TRUE(painted.is_number()) << painted.dump();
        EXPECT_GT(painted.get<int64_t>(), 2000) << chart << " is blank";
    }

    void awaitLoaded() {
        ASSERT_TRUE(awaitPresent(css("stats-view") + "[data-loading=\"false\"]"));
        ASSERT_TRUE(awaitPresent(".el-loading-mask", false));
    }

    // The figures of the simulator's series for the last `days` days appear on the page.
    void expectFigures(int64_t days) {
        int64_t requests = 0, visits = 0;
        for (const devsite::DayFigures& d : devsite::Statistics::series(kDemoUserID, days)) {
            requests += d.requests;
            visits += d.visits;
        }
        EXPECT_TRUE(awaitText(css("stats-total-visits"), std::to_string(visits))) << days;
        const std::string note = shown(css("stats-trend") + " " + css("stats-card-note"));
        EXPECT_NE(note.find(" / " + std::to_string(requests) + " 次请求"), std::string::npos) << note;
        const auto ranked = static_cast<int>(devsite::Statistics::ranking(kDemoUserID, days).size());
        if (script("return document.documentElement.dataset.uiLayout;") == "compact")
            EXPECT_TRUE(awaitCount(css("stats-rank-card"), std::min(ranked, 8)));
        else
            EXPECT_TRUE(awaitCount(css("stats-rank-table") + " .el-table__body tr", ranked));
    }

    // Shoots the view in the current theme, then in the other one; `settle` waits for what the view
    // redraws after a theme change.
    void shootBothThemes(const std::string& root, const std::string& name,
                         const std::function<void()>& settle) {
        const bool dark = script("return document.documentElement.classList.contains('dark');") == true;
        settle();
        expectRealGlyphs(css(root));
        auto first = screenshot(name + (dark ? "-dark" : "-light"));
        click("[data-test=\"top-bar\"] [data-test=\"theme-button\"]");
        ASSERT_TRUE(awaitPresent("html.dark", !dark));
        settle();
        expectRealGlyphs(css(root));
        auto second = screenshot(name + (dark ? "-light" : "-dark"));
        ASSERT_TRUE(first && second);
        EXPECT_LT(meanBrightness(dark ? *first : *second) + 60, meanBrightness(dark ? *second : *first))
            << name;
    }

    void switchToCompact() {
        click("[data-test=\"layout-button\"]");
        ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
        awaitWindow(390, 700);
        ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false)) << "the switch has settled";
    }

    void publish(const std::string& version) {
        devsite::DesktopRelease release;
        release.latestVersion = version;
        release.notice = "新版本修复若干问题";
        release.downloadURL = site_.baseURL() + "/download/korvex-" + version + ".deb";
        site_.updates().setRelease("linux", release);
    }

    // The trimmed text of the first match, as the page has it (a toast still fading in has it too).
    std::string shown(const std::string& selector) {
        const Json value =
            script("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                   Json::array({selector}));
        return value.is_string() ? value.get<std::string>() : "";
    }

    // The text of the toast of this type, which is then closed.
    std::string toast(const std::string& type) {
        const std::string selector = ".el-message--" + type + " .el-message__content";
        EXPECT_TRUE(awaitPresent(selector));
        const std::string content = shown(selector);
        script("document.querySelectorAll('.el-message').forEach((m) => m.remove()); return true;");
        return content;
    }

    // The lower part of the statistics page (the visit section), in the current theme.
    void shootLowerPart(const std::string& name) {
        script("document.querySelector('.workbench__content').scrollTop = 1e6; return true;");
        screenshot(name);
        script("document.querySelector('.workbench__content').scrollTop = 0; return true;");
    }
};

using StatsView = StatsAboutViews;
using AboutView = StatsAboutViews;

TEST_F(StatsView, ShowsTheSimulatorsFiguresForSevenAndThirtyDaysWithBothChartsDrawn) {
    signIn();
    openView("/stats", "stats-view");
    awaitLoaded();
    EXPECT_TRUE(awaitPresent(css("stats-range-7") + "[data-active=\"true\"]"));
    expectDrawn("traffic-chart");
    expectDrawn("visit-chart");
    expectFigures(7);
    // The demo account's month: 3.2 GiB of 100 GiB.
    EXPECT_TRUE(awaitText(css("stats-traffic-used"), "3.20 GB"));
    EXPECT_TRUE(awaitText(css("stats-traffic-limit"), "100.00 GB"));
    EXPECT_TRUE(awaitText(css("stats-usage-bar") + " .el-progress__text", "3%"));
    int64_t uploads = 0;
    for (const devsite::DayFigures& d : devsite::Statistics::series(kDemoUserID, 7))
        uploads += d.uploads;
    EXPECT_TRUE(awaitText(css("stats-uploads"), std::to_string(uploads)));

    const auto drawn = [&] {
        expectDrawn("traffic-chart");
        expectDrawn("visit-chart");
    };
    shootBothThemes("stats-view", "stats-standard", drawn);
    shootLowerPart("stats-standard-visits");

    click(css("stats-range-30"));
    awaitLoaded();
    EXPECT_TRUE(awaitPresent(css("stats-range-30") + "[data-active=\"true\"]"));
    drawn();
    expectFigures(30);
    const auto seen = site_.requests();
    const auto asked = [&](const std::string& query) {
        return std::ranges::any_of(seen,
                                   [&](const auto& s) { return s.query.find(query) != std::string::npos; });
    };
    EXPECT_TRUE(asked("act=traffic-daily-stats&days=30"));
    EXPECT_TRUE(asked("act=stats-rank&days=30"));
    EXPECT_TRUE(asked("act=stats-daily&days=30"));

    switchToCompact();
    // The range is not kept when the page is left: it opens at 7 days again.
    openView("/upload", "upload-view");
    openView("/stats", "stats-view");
    awaitLoaded();
    EXPECT_TRUE(awaitPresent(css("stats-range-7") + "[data-active=\"true\"]"));
    drawn();
    expectFigures(7);
    shootBothThemes("stats-view", "stats-compact", drawn);
    shootLowerPart("stats-compact-visits");
}

TEST_F(StatsView, VisitsRefusedBySiteShowTheMembershipPanelAndFailedCallsShowARetry) {
    site_.statistics().setVisitsLocked(true);
    signIn();
    openView("/stats", "stats-view");
    awaitLoaded();
    ASSERT_TRUE(awaitPresent(css("stats-visits") + "[data-state=\"locked\"]"));
    EXPECT_TRUE(awaitPresent(css("stats-visits-locked")));
    EXPECT_TRUE(awaitPresent(css("visit-chart"), false));
    EXPECT_TRUE(awaitPresent(css("stats-section-failed"), false));
    expectDrawn("traffic-chart");
    expectRealGlyphs(css("stats-visits"));
    shootLowerPart("stats-visits-locked");

    // A failed ranking request and a failed month request are failures, not the lock or an empty quota.
    site_.statistics().setVisitsLocked(false);
    for (const char* path : {"/api?mod=dashboard-stats&act=stats-rank", "/api?act=traffic-stats"}) {
        devsite::Server::Fault fault;
        fault.path = path;
        fault.status = 500;
        site_.injectFault(fault);
    }
    click(css("stats-refresh"));
    awaitLoaded();
    ASSERT_TRUE(awaitPresent(css("stats-visits") + "[data-state=\"failed\"]"));
    EXPECT_TRUE(awaitPresent(css("stats-visits-locked"), false));
    EXPECT_TRUE(awaitPresent(css("stats-traffic") + " " + css("stats-section-failed")));
    EXPECT_TRUE(awaitPresent(css("stats-traffic-used"), false));
    expectRealGlyphs(css("stats-view"));
    expectDrawn("traffic-chart");
    screenshot("stats-traffic-failed");
    shootLowerPart("stats-visits-failed");

    click(css("stats-visits") + " " + css("stats-retry"));
    ASSERT_TRUE(awaitPresent(css("stats-visits") + "[data-state=\"open\"]"));
    expectDrawn("visit-chart");
    click(css("stats-traffic") + " " + css("stats-retry"));
    EXPECT_TRUE(awaitText(css("stats-traffic-used"), "3.20 GB"));
}

TEST_F(AboutView, ShowsTheVersionANewerReleaseAndAFailedCheck) {
    signIn();
    openView("/about", "about-view");
    EXPECT_TRUE(awaitText(css("about-version"), utils::kAppVersion));
    EXPECT_TRUE(awaitText(css("about-product"), "Korvex Desktop"));
    EXPECT_TRUE(awaitCount(css("about-feature"), 5));
    ASSERT_TRUE(awaitPresent("input" + css("about-invite-link")));
    const std::string link =
        script("return document.querySelector('input[data-test=\"about-invite-link\"]').value;")
            .get<std::string>();
    EXPECT_NE(link.find("KVXDEMO1"), std::string::npos) << link;

    const auto still = [] {};
    shootBothThemes("about-view", "about-standard", still);

    click(css("about-invite-copy"));
    EXPECT_EQ(toast("success"), "已复制");
    EXPECT_EQ(clipboardText(), link);

    // The simulator offers this very version: nothing newer.
    click(css("about-check-update"));
    EXPECT_EQ(toast("info"), "已是最新版本");

    publish("9.9.9");
    click(css("about-check-update"));
    EXPECT_EQ(toast("success"), "发现新版本 v9.9.9");
    EXPECT_TRUE(awaitPresent(css("update-notice")));
    click(css("update-dismiss"));
    ASSERT_TRUE(awaitPresent(css("update-notice"), false));

    // Dismissed for this run: it reads as up to date.
    click(css("about-check-update"));
    EXPECT_EQ(toast("info"), "已是最新版本");

    switchToCompact();
    ASSERT_TRUE(awaitPresent(css("about-view")));
    shootBothThemes("about-view", "about-compact", still);
    script("document.querySelector('.workbench__content').scrollTop = 1e6; return true;");
    screenshot("about-compact-invite");

    site_.stop();
    click(css("about-check-update"));
    EXPECT_EQ(toast("warning"), "检查更新失败（站点未配置或暂时不可达）");
    EXPECT_TRUE(awaitPresent(css("about-check-update") + ".is-loading", false));
}

}  // namespace
