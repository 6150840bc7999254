// The settings view end to end: every choice made with the pointer and the keyboard on the real window,
// saved into config.json (which starts with the debug flag on, as a user who turned it on has it), with
// its effect seen where it shows: the UI language, the window's compact geometry, the dark theme, the
// desktop session's autostart entry, a global hotkey that uploads the X clipboard's image, and a proxy
// address the backend refuses.

#include <filesystem>
#include <string>

#include "tests/e2e/ui_fixture.h"

namespace {

using e2etest::meanBrightness;
using e2etest::UiEndToEnd;
using webdriver::Json;
namespace fs = std::filesystem;

// Control and Shift held while "y" is typed, then every modifier released.
constexpr const char* kCtrlShiftY = "\xEE\x80\x89\xEE\x80\x88y\xEE\x80\x80";
// Select everything in a field and delete it, as a user clears it.
constexpr const char* kClearField =
    "\xEE\x80\x89"
    "a\xEE\x80\x80\xEE\x80\x83";

class SettingsView : public UiEndToEnd {
  protected:
    void SetUp() override {
        testsupport::WriteFile(configFile(), R"({"app": {"debug": true, "lang": "zh-CN"}})");
        UiEndToEnd::SetUp();
    }

    fs::path configFile() const { return env_.dataDir() / "config" / "config.json"; }
    fs::path autostartEntry() const { return env_.configHome() / "autostart" / "KorvexDesktop.desktop"; }

    Json config() {
        const Json doc = Json::parse(testsupport::ReadFile(configFile()), nullptr, false);
        EXPECT_TRUE(doc.is_object()) << testsupport::ReadFile(configFile());
        return doc;
    }

    static std::string pane(const std::string& tab) { return "[data-test=\"settings-pane-" + tab + "\"] "; }

    void openSettings() {
        signIn();
        openView("/settings", "settings-view");
        ASSERT_TRUE(awaitPresent("[data-test=\"settings-tabs\"]"));
    }

    void showTab(const std::string& tab) {
        click("[data-test=\"settings-tab-" + tab + "\"]");
        ASSERT_TRUE(await({{"css", pane(tab) + "[data-test=\"settings-save\"]"}, {"settled", true}}));
    }

    void closeToasts() {
        script("document.querySelectorAll('.el-message').forEach((m) => m.remove()); return true;");
    }

    // Saves from the tab's own button and waits for the page's answer, which comes after the file is written.
    void saveFrom(const std::string& tab, const char* outcome = ".el-message--success") {
        closeToasts();
        click(pane(tab) + "[data-test=\"settings-save\"]");
        ASSERT_TRUE(awaitPresent(outcome)) << "the answer to the save from " << tab;
        // Saving from this page never switches the user's debug log off.
        EXPECT_EQ(config()["app"]["debug"], true);
    }

    std::string fieldValue(const std::string& css) {
        const Json value = script("return document.querySelector(arguments[0]).value;", Json::array({css}));
        return value.is_string() ? value.get<std::string>() : "";
    }

    void toggle(const std::string& css) { click("[data-test=\"" + css + "\"]"); }

    // Shoots the page in light and in dark through the theme buttons of the general tab.
    void shootBothThemes(const std::string& name) {
        showTab("general");
        click("[data-test=\"settings-theme-light\"]");
        ASSERT_TRUE(awaitPresent("html.dark", false));
        expectRealGlyphs("[data-test=\"settings-view\"]");
        auto light = screenshot(name + "-light");
        click("[data-test=\"settings-theme-dark\"]");
        ASSERT_TRUE(awaitPresent("html.dark"));
        expectRealGlyphs("[data-test=\"settings-view\"]");
        auto dark = screenshot(name + "-dark");
        ASSERT_TRUE(light && dark);
        EXPECT_LT(meanBrightness(*dark) + 60, meanBrightness(*light)) << name;
    }
};

TEST_F(SettingsView, GeneralChoicesApplyAtOnceOrOnSaveAndLandInTheConfigFile) {
    openSettings();
    EXPECT_TRUE(awaitText("[data-test=\"settings-tab-general\"]", "常规"));

    // The language changes at once and is stored by Save.
    click("[data-test=\"settings-language\"]");
    click("[data-test=\"settings-language-en\"]");
    EXPECT_TRUE(awaitText("[data-test=\"settings-tab-general\"]", "General"));
    EXPECT_EQ(config()["app"]["lang"], "zh-CN") << "not saved before Save";
    saveFrom("general");
    EXPECT_EQ(config()["app"]["lang"], "en");
    // Back to Chinese, so that the pictures below show its characters.
    click("[data-test=\"settings-language\"]");
    click("[data-test=\"settings-language-zh-CN\"]");
    EXPECT_TRUE(awaitText("[data-test=\"settings-tab-general\"]", "常规"));

    // Close to tray off and start at login on: the session's autostart entry appears, and goes again.
    toggle("settings-close-to-tray");
    toggle("settings-autostart");
    saveFrom("general");
    EXPECT_EQ(config()["system"]["close_to_tray"], false);
    EXPECT_EQ(config()["system"]["autostart"], true);
    EXPECT_TRUE(fs::exists(autostartEntry()));
    // It starts what people start, the launcher, not the window program the launcher runs.
    EXPECT_NE(testsupport::ReadFile(autostartEntry())
                  .find("\nExec=\"" + fs::canonical(KORVEX_DESKTOP).string() + "\"\n"),
              std::string::npos)
        << testsupport::ReadFile(autostartEntry());
    toggle("settings-autostart");
    saveFrom("general");
    EXPECT_EQ(config()["system"]["autostart"], false);
    EXPECT_FALSE(fs::exists(autostartEntry()));

    // The theme applies and is stored at once.
    closeToasts();
    click("[data-test=\"settings-theme-dark\"]");
    ASSERT_TRUE(awaitPresent("html.dark"));
    ASSERT_TRUE(awaitPresent(".el-message--success"));
    EXPECT_EQ(config()["system"]["ui_theme"], "dark");
    saveFrom("general");
    EXPECT_EQ(config()["system"]["ui_theme"], "dark") << "Save keeps the theme applied before it";
    shootBothThemes("settings-standard");

    // The compact layout shrinks the window to its own geometry.
    click("[data-test=\"settings-layout-compact\"]");
    ASSERT_TRUE(awaitPresent("html[data-ui-layout=\"compact\"]"));
    awaitWindow(390, 700);
    ASSERT_TRUE(awaitPresent("html.ui-layout-switching", false)) << "the switch has settled";
    ASSERT_TRUE(awaitPresent("[data-test=\"bottom-nav\"]"));
    EXPECT_EQ(config()["system"]["ui_layout"], "compact");
    saveFrom("general");
    EXPECT_EQ(config()["system"]["ui_layout"], "compact");
    EXPECT_EQ(config()["app"]["lang"], "zh-CN");
    shootBothThemes("settings-compact");
}

TEST_F(SettingsView, ARecordedHotkeyIsSavedAndUploadsTheClipboardImageWhenPressed) {
    openSettings();
    showTab("hotkey");
    const std::string field = pane("hotkey") + "[data-test=\"settings-hotkey\"]";
    const std::string status = pane("hotkey") + "[data-test=\"settings-hotkey-status\"]";
    EXPECT_EQ(fieldValue(field), "Ctrl+Shift+Q");
    EXPECT_TRUE(awaitText(status, "已注册：Ctrl+Shift+Q")) << "the X grab's status";
    click(field);
    type(field, kCtrlShiftY);
    EXPECT_EQ(fieldValue(field), "Ctrl+Shift+Y");
    saveFrom("hotkey");
    EXPECT_EQ(config()["hotkey"]["upload_clipboard"], "Ctrl+Shift+Y");
    EXPECT_EQ(config()["hotkey"]["enabled"], true);
    EXPECT_TRUE(awaitText(status, "已注册：Ctrl+Shift+Y")) << "the status follows the new grab";

    // The old combination is released and the new one grabbed: of the two presses only the second
    // uploads, and the presses are handled in order, so one finished upload means the first did nothing.
    openView("/upload", "upload-view");
    const fs::path picture = image("clipboard-shot.png", 70);
    ASSERT_EQ(inputtest::RunProgram(
                  {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", picture.string()}),
              0);
    ASSERT_EQ(inputtest::RunProgram({"xdotool", "key", "ctrl+shift+q"}), 0);
    ASSERT_EQ(inputtest::RunProgram({"xdotool", "key", "ctrl+shift+y"}), 0);
    ASSERT_TRUE(awaitCount("[data-test=\"task\"][data-status=\"done\"]", 1));
    const Json tasks = bridge("upload.Service.ListTasks")["result"];
    ASSERT_TRUE(tasks.is_array());
    ASSERT_EQ(tasks.size(), 1u) << tasks.dump();
    EXPECT_EQ(tasks[0]["source"], "clipboard");
}

TEST_F(SettingsView, ClipboardWatchingAndTheProxyAreSavedAndARefusedProxyLeavesTheFileAlone) {
    openSettings();
    showTab("clipboard");
    const std::string prompt = "[data-test=\"settings-clipboard-prompt\"]";
    EXPECT_TRUE(awaitPresent(prompt + ".is-disabled")) << "no prompt while watching is off";
    toggle("settings-clipboard-watch");
    ASSERT_TRUE(awaitPresent(prompt + ".is-disabled", false));
    toggle("settings-clipboard-prompt");
    ASSERT_TRUE(awaitPresent(prompt + ".is-checked", false));
    saveFrom("clipboard");
    EXPECT_EQ(config()["clipboard"]["watch_image"], true);
    EXPECT_EQ(config()["clipboard"]["prompt_on_image"], false);

    showTab("proxy");
    const std::string url = pane("proxy") + "[data-test=\"settings-proxy-url\"]";
    toggle("settings-proxy-enabled");
    const std::string before = testsupport::ReadFile(configFile());
    type(url, "ftp://127.0.0.1:2121");
    saveFrom("proxy", ".el-message--error");
    EXPECT_TRUE(awaitText(".el-message--error .el-message__content", "代理仅支持 http/https/socks5"));
    EXPECT_EQ(testsupport::ReadFile(configFile()), before) << "a refused save writes nothing";

    type(url, kClearField);
    type(url, "127.0.0.1:7890");
    saveFrom("proxy", ".el-message--error");
    EXPECT_TRUE(awaitText(".el-message--error .el-message__content", "代理 URL 无效"));
    EXPECT_EQ(testsupport::ReadFile(configFile()), before);

    type(url, kClearField);
    type(url, "socks5h://127.0.0.1:1080");
    saveFrom("proxy");
    EXPECT_EQ(config()["proxy"]["enabled"], true);
    EXPECT_EQ(config()["proxy"]["url"], "socks5h://127.0.0.1:1080");
    EXPECT_EQ(config()["clipboard"]["watch_image"], true) << "the other tabs are saved with it";
}

}  // namespace
