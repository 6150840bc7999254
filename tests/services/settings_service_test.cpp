/*
 * Checks how the settings service validates a record, stores it and tells the rest of the program
 * about it. A save goes through validation, then the config file and the saved callback, and with
 * a shell attached a changed layout or theme also reaches the layout applier and the UI events.
 * The fixture records each of these outlets, so a test can show both what a save caused and what a
 * refused save left alone. SetContext decides whether window and UI effects happen, so tests about
 * them call it first.
 */
#include "app/services/settings/service.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/headless/shell_impl.h"
#include "tests/services/event_log.h"
#include "tests/site/site_fixture.h"
#include "tests/support/proxies.h"

namespace settings {
namespace {

// The event log is declared ahead of the shell, so it exists before the shell is made and is
// destroyed after it.
class SettingsServiceTest : public sitetest::SiteTest {
  protected:
    void SetUp() override {
        startSite();
        client = std::make_unique<site::Client>();
        service = std::make_unique<Service>(*client);
        service->SetOnSaved([this] { ++saves; });
        // Stands in for the window: it just notes each layout it is asked to apply.
        service->SetLayoutApplier([this](const std::string& layout) { applied.push_back(layout); });
        // A first save makes the file, so that refusals can be checked against its bytes.
        ASSERT_TRUE(service->Save(service->Get()).has_value());
        // The save above has already run the callback, so the count starts again from zero for the
        // test.
        saves = 0;
    }

    std::string configText() { return testsupport::ReadFile(utils::configPath()); }

    // Returns the UI events as name and data pairs in the order they arrived, leaving out the
    // shell's own events.
    std::vector<nlohmann::json> uiEvents() {
        std::vector<nlohmann::json> out;
        for (const auto& e : events.all()) {
            if (e.name.starts_with("ui:")) out.push_back({e.name, e.data});
        }
        return out;
    }

    servicetest::EventLog events;
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    std::unique_ptr<site::Client> client;
    std::unique_ptr<Service> service;
    int saves = 0;
    std::vector<std::string> applied;
};

// Accepted hotkeys are stored in one spelling whatever the input looked like: spaces around the
// plus, lower case, or a hyphen as separator as in "alt-f4".
TEST_F(SettingsServiceTest, StoresTheCanonicalHotkeyAndRefusesOneThatDoesNotParse) {
    utils::SettingsDTO record = service->Get();
    record.HotkeyUpload = "ctrl + shift + q";
    ASSERT_TRUE(service->Save(record).has_value());
    EXPECT_EQ(utils::GetConfig()->HotkeyUpload, "Ctrl+Shift+Q");
    EXPECT_EQ(service->GetSettings().HotkeyUpload, "Ctrl+Shift+Q");
    EXPECT_EQ(saves, 1);

    record.HotkeyUpload = "alt-f4";
    ASSERT_TRUE(service->Save(record).has_value());
    EXPECT_EQ(utils::GetConfig()->HotkeyUpload, "Alt+F4");

    const std::string before = configText();
    record.HotkeyUpload = " Ctrl+Esc";
    // A valid change travels with the bad hotkey to show that a record is refused as a whole: the
    // file keeps its bytes and the language is not stored.
    record.Lang = "en-US";
    utils::Status refused = service->Save(record);
    ASSERT_FALSE(refused.has_value());
    // The message quotes the hotkey as typed. One of the two spaces belongs to the message and the
    // other to the input.
    EXPECT_EQ(refused.error().message(), "无效的热键组合:  Ctrl+Esc");
    EXPECT_EQ(configText(), before);
    // Two saves were accepted so far, and the refused one did not run the callback.
    EXPECT_EQ(saves, 2);
    // Save reports a refusal as an error, while SaveSettings packs the same text into a result for
    // the UI.
    const SaveResult result = service->SaveSettings(record);
    EXPECT_EQ(ToJSON(result).dump(), R"({"success":false,"message":"无效的热键组合:  Ctrl+Esc"})");

    // A blank hotkey is not checked; the stored one stays.
    record.HotkeyUpload = "   ";
    // The language that was refused along with the bad hotkey is stored this time, as nothing else
    // in the record stands in its way.
    ASSERT_TRUE(service->Save(record).has_value());
    EXPECT_EQ(utils::GetConfig()->HotkeyUpload, "Alt+F4");
    EXPECT_EQ(utils::GetConfig()->Lang, "en-US");
}

TEST_F(SettingsServiceTest, RefusedProxyChangesNothingAndEmitsNothing) {
    // With the shell attached, UI events would be possible, so their absence below is due to the
    // refusal.
    service->SetContext(shell.get());
    const std::string before = configText();
    for (const auto& [proxy, message] : {std::pair{"ftp://127.0.0.1:21", "代理仅支持 http/https/socks5"},
                                         std::pair{"127.0.0.1", "代理 URL 无效"}}) {
        utils::SettingsDTO record = service->Get();
        record.ProxyEnabled = true;
        record.ProxyURL = proxy;
        // Layout and theme are changed too, because a service that applied them before checking
        // the proxy would show up in the applier or the events.
        record.UILayout = "compact";
        record.UITheme = "dark";
        const SaveResult result = service->SaveSettings(record);
        EXPECT_FALSE(result.Success) << proxy;
        EXPECT_EQ(result.Message, message) << proxy;
    }
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(uiEvents().empty());
}

// The client exists before the save, so its request arriving at the proxy shows that the new
// setting reaches a client already in use.
TEST_F(SettingsServiceTest, ASavedProxyCarriesTheClientsNextRequest) {
    testsupport::HttpProxy proxy;
    utils::SettingsDTO record = service->Get();
    record.ProxyEnabled = true;
    record.ProxyURL = proxy.url();
    const SaveResult result = service->SaveSettings(record);
    ASSERT_TRUE(result.Success) << result.Message;
    EXPECT_EQ(result.Message, "saved");
    ASSERT_TRUE(client->CheckServerReachable().has_value());
    ASSERT_FALSE(proxy.seen().empty());
    // The simulator's port in the first request seen by the proxy ties it to this client's call.
    EXPECT_NE(proxy.seen()[0].find(std::to_string(site->port())), std::string::npos) << proxy.seen()[0];
}

// A layout or theme is normalised before it is compared with the stored one, so another spelling
// of the same value is no change.
TEST_F(SettingsServiceTest, LayoutAndThemeChangesMoveTheWindowAndTellTheUIOnce) {
    service->SetContext(shell.get());
    SaveResult r = service->ApplyUiLayout(" COMPACT ");
    ASSERT_TRUE(r.Success) << r.Message;
    EXPECT_EQ(utils::GetConfig()->UILayout, "compact");
    EXPECT_EQ(applied, std::vector<std::string>{"compact"});
    EXPECT_EQ(uiEvents(), (std::vector<nlohmann::json>{{"ui:layout_changed", "compact"}}));

    // The same layout again, in another spelling: saved, but nothing changes on screen.
    ASSERT_TRUE(service->ApplyUiLayout("Compact").Success);
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(uiEvents().size(), 1u);

    // "night" is accepted as another name for the dark theme and stored as "dark".
    ASSERT_TRUE(service->ApplyUiTheme("night").Success);
    EXPECT_EQ(utils::GetConfig()->UITheme, "dark");
    EXPECT_EQ(uiEvents().back(), (nlohmann::json{"ui:theme_changed", "dark"}));
    // Two layout calls and one theme call make three saves: the repeated layout counts although it
    // changed nothing on screen.
    EXPECT_EQ(saves, 3);

    // One save that changes both: the layout event first.
    events.clear();
    utils::SettingsDTO record = service->Get();
    record.UILayout = "standard";
    record.UITheme = "system";
    ASSERT_TRUE(service->SaveSettings(record).Success);
    EXPECT_EQ(uiEvents(), (std::vector<nlohmann::json>{{"ui:layout_changed", "standard"},
                                                       {"ui:theme_changed", "system"}}));
    EXPECT_EQ(applied.back(), "standard");
}

// SetContext is not called here. The values are stored all the same, but neither the applier nor
// the UI hears of them.
TEST_F(SettingsServiceTest, BeforeStartUpSavesChangeNoWindowAndEmitNothing) {
    ASSERT_TRUE(service->ApplyUiLayout("compact").Success);
    ASSERT_TRUE(service->ApplyUiTheme("dark").Success);
    EXPECT_EQ(utils::GetConfig()->UILayout, "compact");
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(uiEvents().empty());
}

TEST_F(SettingsServiceTest, AboutNamesTheBuild) {
    // Compares the whole object, so a new version, another release number or an added key requires
    // this expectation to change as well.
    EXPECT_EQ(service->About(),
              (utils::json{{"name", "Korvex Desktop"}, {"version", "2.9.1"}, {"release", "20260930"}}));
}

TEST_F(SettingsServiceTest, ClearCacheEmptiesTheCacheDirectory) {
    // The file lies one folder below the cache directory, so clearing has to reach into
    // subfolders.
    testsupport::WriteFile(env.dataDir() / "cache" / "clipboard" / "clip_1.png", "x");
    ASSERT_TRUE(service->ClearCache().has_value());
    EXPECT_FALSE(std::filesystem::exists(env.dataDir() / "cache" / "clipboard" / "clip_1.png"));
}

}  // namespace
}  // namespace settings
