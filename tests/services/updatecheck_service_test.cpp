#include "app/services/updatecheck/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/utils/config/update_snooze.h"
#include "app/utils/core/version.h"
#include "platform/headless/shell_impl.h"
#include "tests/services/service_fixture.h"
#include "tools/devsite/updates.h"

namespace updatecheck {
namespace {

// A platform whose releases are not this build's to offer.
constexpr std::string_view kOtherPlatform = std::string_view(kPlatform) == "linux" ? "windows" : "linux";

// Compared with the recorded path alone; the site keeps the query string in a separate field.
constexpr const char* kCheckPath = "/api/public/desktop-client/update-check";

class UpdateCheckTest : public servicetest::ServiceTest {
  protected:
    // The base set-up has to run first, since makeService dereferences the client.
    void SetUp() override {
        ServiceTest::SetUp();
        makeService({});
    }

    // Replaces the service to give it other timings. The old one is destroyed, and its threads
    // joined, before the new one exists, so two never share the client. Without the SetContext
    // call a check would send nothing.
    void makeService(ServiceOptions options) {
        service.reset();
        service = std::make_unique<Service>(*client, options);
        service->SetContext(shell.get());
    }

    // Replaces the platform's release even when the new version is lower, so a test can go from
    // v3.1.0 back to 3.0.0. The version is also built into the download address: 3.0.0 gives
    // korvex-3.0.0.deb.
    void publish(const std::string& version, const std::string& platform = kPlatform) {
        site->updates().setRelease(platform,
                                   {.latestVersion = version,
                                    .notice = "修复若干问题",
                                    .noticeUpdatedAt = 1760000000,
                                    .downloadURL = "https://dl.korvex.test/korvex-" + version + ".deb",
                                    .downloadPageURL = "/download"});
    }

    // Counts requests answered with an injected fault too, so four failed checks add four.
    size_t checksSent() {
        const auto seen = site->requests();
        return std::ranges::count_if(seen, [](const auto& s) { return s.path == kCheckPath; });
    }

    // Versions in the order they were announced, spelled as published, since the last
    // events.clear().
    std::vector<std::string> announced() {
        std::vector<std::string> versions;
        for (const nlohmann::json& data : events.named("update:available"))
            versions.push_back(data["latest_version"].get<std::string>());
        return versions;
    }

    // A fault served instead of the next update-check answer.
    static sitetest::Fault checkFault(sitetest::Fault::Kind kind, int status = 0, std::string body = "") {
        // The fault's count keeps its default here; a test that needs the fault repeated sets it
        // on the returned value.
        sitetest::Fault fault;
        fault.path = kCheckPath;
        fault.kind = kind;
        fault.status = status;
        fault.body = std::move(body);
        return fault;
    }

    std::vector<std::string> openedURLs() { return servicetest::openedURLs(events); }

    servicetest::EventLog events;
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    // Declared after the shell, so it is destroyed before the shell whose raw pointer it was
    // given.
    std::unique_ptr<Service> service;
};

TEST_F(UpdateCheckTest, AnnouncesANewerReleaseForThisPlatform) {
    service->CheckUpdateNow();
    EXPECT_TRUE(announced().empty());  // the simulator's release is this version
    // Shows that the silence above came from comparing an answer, not from a check that was never
    // sent.
    ASSERT_EQ(checksSent(), 1u);
    const auto seen = site->requests();
    // The iterator points into the local copy, and the count asserted above guarantees that it is
    // not the end.
    const auto check = std::ranges::find_if(seen, [](const auto& s) { return s.path == kCheckPath; });
    EXPECT_EQ(check->query, std::string("platform=") + kPlatform + "&current_version=2.9.1");

    // A release for another platform is not ours to offer.
    publish("9.9.9", std::string(kOtherPlatform));
    // 9.9.9 is far above 2.9.1, so only the platform can keep this release from being announced.
    service->CheckUpdateNow();
    EXPECT_TRUE(announced().empty());

    publish("3.0.0");
    service->CheckUpdateNow();
    const std::vector<nlohmann::json> payloads = events.named("update:available");
    ASSERT_EQ(payloads.size(), 1u);
    // Compares the whole object, so a missing, renamed or additional key fails as well.
    EXPECT_EQ(payloads[0], (nlohmann::json{{"update_available", true},
                                           {"latest_version", "3.0.0"},
                                           {"current_version", "2.9.1"},
                                           {"notice", "修复若干问题"},
                                           {"notice_updated_at", 1760000000},
                                           {"download_url", "https://dl.korvex.test/korvex-3.0.0.deb"},
                                           {"download_page_url", "/download"},
                                           {"platform", kPlatform}}));
    // Nothing is remembered: the next check announces it again.
    service->CheckUpdateNow();
    EXPECT_EQ(announced().size(), 2u);
}

TEST_F(UpdateCheckTest, SendsNothingWhenSignedOutOrBeforeStartUp) {
    publish("3.0.0");
    Service early(*client);
    // Runs while the session still exists, so only the missing context holds this check back; the
    // next one has a context but no session.
    early.CheckUpdateNow();
    client->ClearSession();
    service->CheckUpdateNow();
    EXPECT_EQ(checksSent(), 0u);
    EXPECT_TRUE(announced().empty());
}

TEST_F(UpdateCheckTest, ManualCheckReportsASiteItCouldNotAskAndNothingElse) {
    publish("3.0.0");
    // An error answer of any kind is a failed check, not "nothing newer"; nothing is announced.
    using Kind = sitetest::Fault::Kind;
    for (const sitetest::Fault& fault :
         {checkFault(Kind::Status, 503),
          checkFault(Kind::Status, 200, R"({"success":false,"message":"维护中"})"),
          checkFault(Kind::HtmlPage), checkFault(Kind::NotJson)}) {
        SCOPED_TRACE(static_cast<int>(fault.kind));
        // A fault is used up by one request, so each round meets only its own. The total of four
        // requests below also shows that a failed check is not repeated.
        site->injectFault(fault);
        const utils::Status checked = service->CheckUpdateNow();
        ASSERT_FALSE(checked.has_value());
        EXPECT_FALSE(checked.error().message().empty());
    }
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(checksSent(), 4u);

    // Nothing newer, a snoozed release and a dismissed one are all successful checks.
    publish(utils::kAppVersion);
    // A release equal to the running version is not newer.
    EXPECT_TRUE(service->CheckUpdateNow().has_value());
    publish("3.0.0");
    ASSERT_TRUE(service->SnoozeUpdate("3.0.0").has_value());
    EXPECT_TRUE(service->CheckUpdateNow().has_value());
    publish("3.1.0");
    // 3.1.0 lies above the snoozed 3.0.0, so the dismissal alone hides it. 3.2.0 lies above both
    // and is announced.
    service->DismissUpdateForSession("3.1.0");
    EXPECT_TRUE(service->CheckUpdateNow().has_value());
    EXPECT_TRUE(announced().empty());
    publish("3.2.0");
    EXPECT_TRUE(service->CheckUpdateNow().has_value());
    EXPECT_EQ(announced(), std::vector<std::string>{"3.2.0"});

    // A site that is down is reported, and the update request is never sent.
    const size_t sent = checksSent();
    site->stop();
    const utils::Status down = service->CheckUpdateNow();
    ASSERT_FALSE(down.has_value());
    EXPECT_FALSE(down.error().message().empty());
    ASSERT_TRUE(site->restart().has_value());
    // Holds only because the site's request log survives the stop and restart.
    EXPECT_EQ(checksSent(), sent);
    EXPECT_EQ(announced().size(), 1u);
}

TEST_F(UpdateCheckTest, BackgroundChecksStaySilentWhenTheSiteFails) {
    // The after-open delay is far longer than the test, which leaves the 20 ms monitor as the only
    // source of checks.
    makeService(
        {.monitorInterval = std::chrono::milliseconds(20), .afterOpenDelay = std::chrono::seconds(60)});
    publish("3.0.0");
    sitetest::Fault twice = checkFault(sitetest::Fault::Kind::Status, 503);
    twice.count = 2;
    site->injectFault(twice);
    service->StartMonitor();
    // The failed ticks are dropped; the next one that gets an answer announces.
    ASSERT_TRUE(events.await("update:available", 1));
    service->StopMonitor();
    service.reset();
    // Two ticks answered with 503 and one that announces make three; further ticks may run before
    // the monitor stops, hence no exact count.
    EXPECT_GE(checksSent(), 3u);
}

TEST_F(UpdateCheckTest, FetchAsksForThisPlatformAndNeedsASiteAddress) {
    // A blank platform falls back to this build's, and the version is trimmed before it is sent.
    // The simulator's default release is 2.9.1, so 2.9.0 has an update without anything being
    // published.
    const DesktopUpdateCheckData answer = FetchDesktopUpdateCheck(*client, "  ", " 2.9.0 ").value();
    EXPECT_EQ(answer.Platform, kPlatform);
    EXPECT_EQ(answer.CurrentVersion, "2.9.0");
    EXPECT_TRUE(answer.UpdateAvailable);
    EXPECT_EQ(site->requests().back().query, std::string("platform=") + kPlatform + "&current_version=2.9.0");

    // Drops the request made above, so that the zero at the end speaks for the second call alone.
    site->clearRequests();
    // A blank address counts as none, and the call fails before any request is made.
    client->SetBaseURL("  ");
    utils::Result<DesktopUpdateCheckData> none = FetchDesktopUpdateCheck(*client, kPlatform, "2.9.1");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "site_not_configured");
    EXPECT_EQ(checksSent(), 0u);
}

TEST_F(UpdateCheckTest, SnoozeAndDismissalHideReleasesUpToTheirVersion) {
    publish("3.0.0");
    // The snooze includes the named version: 3.0.0 stays hidden while 3.0.1 is announced.
    ASSERT_TRUE(service->SnoozeUpdate("3.0.0").has_value());
    service->CheckUpdateNow();
    EXPECT_TRUE(announced().empty());
    publish("3.0.1");
    service->CheckUpdateNow();
    EXPECT_EQ(announced(), std::vector<std::string>{"3.0.1"});

    // A broken snooze file is no snooze.
    testsupport::WriteFile(utils::UpdateSnoozeFile(), "{");
    events.clear();
    publish("3.0.0");
    service->CheckUpdateNow();
    // The snooze of 3.0.0 no longer holds once its file is overwritten, so a check goes by the
    // file and not by a remembered value.
    EXPECT_EQ(announced(), std::vector<std::string>{"3.0.0"});

    events.clear();
    service->DismissUpdateForSession("   ");  // nothing to dismiss
    // The version is trimmed before it is stored or compared, so this hides 3.0.0.
    service->DismissUpdateForSession(" 3.0.0 ");
    service->CheckUpdateNow();
    EXPECT_TRUE(announced().empty());
    // A leading v does not disturb the comparison, and the event carries the version with it.
    publish("v3.1.0");
    service->CheckUpdateNow();
    EXPECT_EQ(announced(), std::vector<std::string>{"v3.1.0"});

    // A new run forgets the dismissal.
    events.clear();
    publish("3.0.0");
    // The snooze file is still the broken one, so the dismissal was all that hid 3.0.0.
    service->BeginSession();
    service->CheckUpdateNow();
    EXPECT_EQ(announced(), std::vector<std::string>{"3.0.0"});
}

TEST_F(UpdateCheckTest, OpensOnlyDownloadAddressesOnTheServicesHosts) {
    struct Case {
        const char* url;
        const char* fallback;
        std::string opened;  // "" when refused
        const char* error;
    };
    const std::string base = site->baseURL();
    // A blank url gives way to the fallback, which passes the same host check. Relative addresses
    // are joined to the site's base with one slash, and two blanks open its root. A subdomain such
    // as dl is accepted, while a host that merely begins with the service's name is refused.
    const Case cases[] = {
        {"", "download", base + "/download", ""},
        {"  ", "", base + "/", ""},
        {"", "https://www.korvex.test/download", "https://www.korvex.test/download", ""},
        {"/files/korvex.deb", "ignored", base + "/files/korvex.deb", ""},
        {"https://dl.korvex.test/korvex-3.0.0.deb", "", "https://dl.korvex.test/korvex-3.0.0.deb", ""},
        {"https://downloads.example.net/korvex.deb", "", "", "url host not allowed"},
        {"https://korvex.test.example.net/korvex.deb", "", "", "url host not allowed"},
        {"", "https://mirror.example.net/", "", "url host not allowed"},
        {"ftp://dl.korvex.test/korvex.deb", "", "", "unsupported url scheme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + std::string(" | ") + c.fallback);
        events.clear();
        utils::Status s = service->OpenUpgradeURL(c.url, c.fallback);
        if (c.opened.empty()) {
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error().message(), c.error);
            EXPECT_TRUE(openedURLs().empty());
        } else {
            ASSERT_TRUE(s.has_value()) << s.error().message();
            EXPECT_EQ(openedURLs(), std::vector<std::string>{c.opened});
        }
    }
    // Before start-up nothing is opened.
    events.clear();
    Service early(*client);
    // This host is refused in the table above, yet the call succeeds here: the missing context is
    // noticed before the address is judged.
    EXPECT_TRUE(early.OpenUpgradeURL("https://downloads.example.net/x", "").has_value());
    EXPECT_TRUE(openedURLs().empty());
}

TEST_F(UpdateCheckTest, MonitorChecksOnEveryTickUntilStopped) {
    makeService(
        {.monitorInterval = std::chrono::milliseconds(20), .afterOpenDelay = std::chrono::seconds(60)});
    publish("3.0.0");
    service->StartMonitor();
    service->StartMonitor();  // only the first call starts it
    ASSERT_TRUE(events.await("update:available", 3));
    service->StopMonitor();
    service.reset();  // joins the monitor
    const size_t sent = checksSent();
    // Every tick finds 3.0.0 and announces it anew, so requests and events match one to one. The
    // join makes this exact, since a running check could have sent its request but not yet its
    // event.
    EXPECT_EQ(sent, events.named("update:available").size());
}

TEST_F(UpdateCheckTest, OpeningTheWorkbenchTwiceGivesOneCheck) {
    // 150 ms leaves time for the second call to replace the first before that one is due.
    makeService(
        {.monitorInterval = std::chrono::seconds(600), .afterOpenDelay = std::chrono::milliseconds(150)});
    publish("3.0.0");
    service->ScheduleCheckAfterOpen();
    service->ScheduleCheckAfterOpen();
    ASSERT_TRUE(events.await("update:available", 1));
    service.reset();  // joins both scheduled tasks; the replaced one never checks
    EXPECT_EQ(checksSent(), 1u);
    EXPECT_EQ(announced().size(), 1u);
}

TEST_F(UpdateCheckTest, CancelledOrSupersededScheduledChecksDoNothing) {
    makeService({.monitorInterval = std::chrono::seconds(600), .afterOpenDelay = std::chrono::seconds(10)});
    publish("3.0.0");
    service->ScheduleCheckAfterOpen();
    service->CancelScheduledCheck();
    service->ScheduleCheckAfterOpen();
    // The first scheduled check was cancelled by name; this one is dropped because a new session
    // begins. The 10 s delay keeps either from coming due before that.
    service->BeginSession();
    service.reset();
    EXPECT_EQ(checksSent(), 0u);
    EXPECT_TRUE(announced().empty());
}

}  // namespace
}  // namespace updatecheck
