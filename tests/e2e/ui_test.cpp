// The web UI's shell end to end: sign-in in both forms, the workbench's geometry and bars, the offline
// banner, the language and theme choices, screenshots of the gate and the workbench.

#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::Geometry;
using e2etest::meanBrightness;
using e2etest::UiEndToEnd;
using webdriver::Json;
namespace fs = std::filesystem;

// Walks one session round: a refused sign-in, a successful one, the workbench's figures, then
// sign-out. What the page shows is checked against the client's own session through the bridge.
TEST_F(UiEndToEnd, PasswordSignInOpensTheWorkbenchAndSignOutReturnsToTheGate) {
    leaveSplash();
    auto gate = awaitWindow(420, 420);
    // The numbers assume a 1920 x 1080 display: (1920 - 420) / 2 = 750 and (1080 - 420) / 2 = 330
    // for the window's top-left corner.
    EXPECT_EQ(gate, (Geometry{(1920 - 420) / 2, (1080 - 420) / 2, 420, 420})) << "centred sign-in window";

    // A wrong answer spends the captcha: the page says so and shows a new one.
    const std::string first = shownCaptchaAnswer();
    // Taken before the submit, because the wait below recognises the new captcha only by a src
    // that differs from this one.
    const Json oldPicture =
        script("return document.querySelector('[data-test=\"captcha-image\"]').getAttribute('src');");
    type("[data-test=\"username\"]", devsite::kDemoUsername);
    type("[data-test=\"password\"]", devsite::kDemoPassword);
    type("[data-test=\"captcha-answer\"]", first + "x");
    click("[data-test=\"password-submit\"]");
    EXPECT_TRUE(awaitText(".el-message--error .el-message__content", "验证码错误或已过期"));
    // A null here would make the next wait pass at once, since every src differs from null.
    ASSERT_TRUE(oldPicture.is_string());
    // This has to come before the simulator is asked for its latest answer; asked earlier, it
    // could still give that of the spent captcha.
    ASSERT_TRUE(await({{"css", "[data-test=\"captcha-image\"]"}, {"attr", "src"}, {"differs", oldPicture}}));
    EXPECT_EQ(bridge("auth.Service.GetSession")["result"]["logged_in"], false);

    // The fields keep what was typed; the new captcha's answer field starts empty.
    type("[data-test=\"captcha-answer\"]", site_.captchaAnswer());
    // Only the captcha was typed again, so reaching the workbench also proves that the name and
    // password were kept.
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

    // Signing out takes two clicks: this one only opens the confirmation, and the session ends
    // with the dialog's danger button.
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
    // The account is added for this test, with an address of its own, so that the simulator has
    // somewhere to send the code.
    ASSERT_GT(site_.addUser("trader2024", "secret-pass-1", email), 0);
    leaveSplash();
    // The answer is read while the password form is showing and used in the email form, so
    // changing tabs must leave this captcha valid.
    const std::string answer = shownCaptchaAnswer();

    click("#tab-email");
    ASSERT_TRUE(find("[data-test=\"email-form\"]"));
    type("[data-test=\"email\"]", email);
    type("[data-test=\"email-captcha-answer\"]", answer);
    click("[data-test=\"send-code\"]");
    // Once the code is out the button counts down to the next send.
    ASSERT_TRUE(awaitPresent("[data-test=\"send-code\"].is-disabled:not(.is-loading)"));
    // Only the ending is compared, as the number of seconds before it depends on when the text is
    // read.
    EXPECT_TRUE(text("[data-test=\"send-code\"]").ends_with("s 后重发")) << text("[data-test=\"send-code\"]");
    // The code comes straight from the simulator, and only after the countdown has shown that the
    // send request was answered.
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
    // The monitor looks every 15 s and the wait lasts up to 40 s, so at least two checks fall
    // within it.
    ASSERT_TRUE(awaitPresent("[data-test=\"offline-banner\"]"));
    EXPECT_EQ(text("[data-test=\"offline-banner\"] strong"), "无法连接远程服务器");

    // The site must be up again before the retry is clicked, so that the click itself can find it
    // reachable.
    auto back = site_.restart();
    ASSERT_TRUE(back) << back.error().message();
    click("[data-test=\"offline-retry\"]");
    EXPECT_TRUE(awaitPresent("[data-test=\"offline-banner\"]", false));
    // The outage did not cost the session.
    EXPECT_TRUE(awaitText("[data-test=\"side-bar\"] [data-test=\"panel-name\"]", "d**o"));
    // The name in the side bar could be left over from before the outage; a call that succeeds now
    // shows that the session still works.
    EXPECT_EQ(bridge("auth.Service.RefreshMe")["result"]["success"], true);
}

TEST_F(UiEndToEnd, ChoosingEnglishInTheLanguageMenuIsSavedInTheConfiguration) {
    leaveSplash();
    // Pins the starting language, so that the English label below is known to result from the menu
    // choice.
    EXPECT_EQ(text("[data-test=\"password-submit\"]"), "登录");

    click("[data-test=\"language-trigger\"]");
    click("[data-test=\"language-en\"]");
    EXPECT_TRUE(awaitText("[data-test=\"password-submit\"]", "Sign in"));
    // The menu is disabled while the choice is saved.
    ASSERT_TRUE(awaitText("[data-test=\"language-trigger\"]:not([disabled])", "En"));
    EXPECT_EQ(script("return document.documentElement.lang;"), "en");

    // The data directory belongs to this test's temporary environment, so the file holds nothing
    // from another run. It is read only after the menu is enabled again, when the save is over.
    const fs::path config = env_.dataDir() / "config" / "config.json";
    ASSERT_TRUE(fs::exists(config)) << config;
    auto doc = utils::ParseJSON(testsupport::ReadFile(config));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ((*doc)["app"]["lang"], "en") << doc->dump();
    EXPECT_EQ(bridge("settings.Service.GetSettings")["result"]["lang"], "en");
}

// The window has no frame of the system's: its own title bar moves it. A press on the sign-in page's
// title, a move of the pointer and a release take the window along by as much as the pointer went.
TEST_F(UiEndToEnd, DraggingTheTitleBarMovesTheWindow) {
    leaveSplash();
    const std::optional<e2etest::Geometry> before = awaitWindow(420, 420);
    ASSERT_TRUE(before);
    const Json title = script(
        "const b = document.querySelector('.login [data-window-drag]').getBoundingClientRect();"
        "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];");
    ASSERT_TRUE(title.is_array());
    const int x = before->x + title[0].get<int>(), y = before->y + title[1].get<int>();
    // The page asks for the move once it has seen the press: the pointer moves after a moment, in
    // steps, as a hand does.
    const std::string drag = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                             " mousedown 1 sleep 0.5 mousemove_relative 60 40 sleep 0.2"
                             " mousemove_relative 60 40 sleep 0.2 mouseup 1";
    ASSERT_EQ(inputtest::RunProgram({"sh", "-c", drag}), 0);
    const pid_t desktop = desktoptest::DesktopPid(driver_->pid());
    std::optional<e2etest::Geometry> after;
    for (int i = 0; i < 500; ++i) {  // the X server reports the move a moment later
        after = e2etest::X11WindowGeometry(desktop);
        if (after && after->x != before->x) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x - before->x, 120) << *before << " -> " << *after;
    EXPECT_EQ(after->y - before->y, 80) << *before << " -> " << *after;
    // A press on a control of the title bar is the control's, and moves nothing.
    const std::optional<e2etest::Geometry> moved = after;
    click(".login [data-test=\"theme-button\"]");
    ASSERT_TRUE(awaitPresent("html.dark"));
    EXPECT_EQ(e2etest::X11WindowGeometry(desktop), moved);
}

TEST_F(UiEndToEnd, GateAndWorkbenchRenderInLightAndDarkThemes) {
    // Taken first, since leaving the splash removes it from the page. The client has to start in
    // the light theme, as the single toggle below is expected to give the dark one.
    auto splash = screenshot("splash-light");
    leaveSplash();
    // Called mainly for its wait: the captcha picture is then in the page before the screenshot is
    // taken.
    ASSERT_TRUE(shownCaptchaAnswer() != "");
    auto gateLight = screenshot("gate-light");
    // The interface is still in Chinese here, which the check needs: it skips ASCII characters and
    // fails if none are left to look at.
    expectRealGlyphs("[data-test=\"password-submit\"], #tab-password, #tab-email");

    click(".login [data-test=\"theme-button\"]");
    ASSERT_TRUE(awaitPresent("html.dark"));
    auto gateDark = screenshot("gate-dark");

    // Signing in with the dark theme on shows that the choice carries over to the workbench, where
    // the next toggle must lead back to light.
    signInWithPassword();
    awaitWindow(1200, 700);
    // Waits for the storage figures to load, so that the picture does not catch the side bar
    // without them.
    EXPECT_TRUE(awaitText("[data-test=\"storage-summary\"]", "已用 1.50 GB / 10.00 GB"));
    auto workbenchDark = screenshot("workbench-dark");
    expectRealGlyphs("[data-test=\"side-bar\"] .side-bar__link, [data-test=\"top-bar\"]");
    click("[data-test=\"top-bar\"] [data-test=\"theme-button\"]");
    ASSERT_TRUE(awaitPresent("html.dark", false));
    auto workbenchLight = screenshot("workbench-light");

    // Besides checking the size, these loops end the test on a missing screenshot, so the
    // brightness comparisons below can dereference all four safely.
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
    // The margin of 60 on the 0-255 scale demands a clear difference: a dark mean of 40 needs a
    // light one above 100.
    EXPECT_LT(meanBrightness(*gateDark) + 60, meanBrightness(*gateLight));
    EXPECT_LT(meanBrightness(*workbenchDark) + 60, meanBrightness(*workbenchLight));
    // The dark choice made at the gate was saved with the settings.
    auto doc = utils::ParseJSON(testsupport::ReadFile(env_.dataDir() / "config" / "config.json"));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ((*doc)["system"]["ui_theme"], "light") << "the last choice, made in the workbench";
}

}  // namespace
