/*
 * Checks how the statistics service turns the site's replies into the maps the UI reads, and how
 * it opens the site's statistics pages. The visit overview takes two requests: the ranking comes
 * first and decides whether the visits are locked, failed or available, and the daily series is
 * then merged in if it can be fetched. Tests steer the two replies separately through their paths.
 * The traffic tests cover limits and number formats, and the page tests follow the session
 * hand-over from signed in to signed out and back.
 */
#include "app/services/stats/service.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/services/service_fixture.h"
#include "tools/devsite/stats.h"

namespace stats {
namespace {

using Fault = devsite::Server::Fault;

// The ranking and the daily series have paths of their own, so a test can let one fail while the
// other still answers.
constexpr const char* kRankPath = "/api?mod=dashboard-stats&act=stats-rank";
constexpr const char* kDailyPath = "/api?mod=dashboard-stats&act=stats-daily";
constexpr const char* kTrafficDailyPath = "/api?act=traffic-daily-stats";

// The service is made after the base set-up, on the signed-in client that it prepares.
class StatsServiceTest : public servicetest::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        service = std::make_unique<Service>(*client);
    }

    std::unique_ptr<Service> service;
};

// The lists run in parallel, one entry per day, so 30 days must give 30 entries in each of them.
TEST_F(StatsServiceTest, VisitOverviewCombinesTheRankingWithTheDailySeries) {
    utils::Result<utils::json> overview = service->GetVisitOverview(30);
    ASSERT_TRUE(overview.has_value()) << overview.error().message();
    const utils::json& m = *overview;
    EXPECT_EQ(m.at("locked"), false);
    EXPECT_EQ(m.at("days"), 30);
    ASSERT_TRUE(m.at("rank_list").is_array());
    // The number of hot files is simply the length of the ranking.
    EXPECT_EQ(m.at("hot_files"), m.at("rank_list").size());
    ASSERT_TRUE(m.at("labels").is_array());
    EXPECT_EQ(m.at("labels").size(), 30u);
    EXPECT_EQ(m.at("visits").size(), 30u);
    EXPECT_EQ(m.at("unique_ips").size(), 30u);
    EXPECT_EQ(m.at("daily_list").size(), 30u);
    int64_t visits = 0;
    for (const utils::json& v : m.at("visits"))
        visits += v.get<int64_t>();
    // The series must add up to the total shown beside it.
    EXPECT_EQ(m.at("total_visits"), visits);
    EXPECT_FALSE(m.contains("message"));
}

// A refusal counts as locked if either the HTTP status or the code in the envelope says so; the
// other cases are real failures. Locked is a successful answer with just the flag and the site's
// message, so the UI can show it in place of figures.
TEST_F(StatsServiceTest, RefusalsWith401Or403LockTheVisitsAndSkipTheDailySeries) {
    struct Case {
        const char* what;
        int status;
        const char* body;
        bool locked;
        const char* text;  // the locked message, or the failure's text
    };
    for (const Case& c : {
             Case{"HTTP 403 without a code", 403, R"({"success":false,"message":"升级后可查看访问统计"})",
                  true, "升级后可查看访问统计"},
             Case{"code 403 in the envelope", 200,
                  R"({"success":false,"message":"无权查看","error_code":403})", true, "无权查看"},
             Case{"code 401 in the envelope", 200,
                  R"({"success":false,"message":"请先登录","error_code":401})", true, "请先登录"},
             Case{"code 500", 200, R"({"success":false,"message":"统计服务繁忙","error_code":500})", false,
                  "统计服务繁忙"},
             Case{"HTTP 502 page", 502, "<html>bad gateway</html>", false,
                  "invalid json: <html>bad gateway</html>"},
         }) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the check for a daily request cannot pick one up from an
        // earlier case.
        site->clearRequests();
        answer(kRankPath, c.body, c.status);
        utils::Result<utils::json> overview = service->GetVisitOverview(7);
        if (c.locked) {
            ASSERT_TRUE(overview.has_value()) << overview.error().message();
            EXPECT_EQ(*overview, (utils::json{{"locked", true}, {"message", c.text}}));
        } else {
            ASSERT_FALSE(overview.has_value());
            EXPECT_EQ(overview.error().message(), c.text);
        }
        // Once the ranking is refused or fails, the call ends without asking for the series.
        EXPECT_TRUE(seenAction("stats-daily").empty());
    }

    // The simulator's own switch, as an account without the feature sees it.
    site->statistics().setVisitsLocked(true);
    utils::Result<utils::json> locked = service->GetVisitOverview(7);
    ASSERT_TRUE(locked.has_value()) << locked.error().message();
    EXPECT_EQ(locked->at("locked"), true);
    EXPECT_FALSE(locked->at("message").get<std::string>().empty());
}

// The ranking alone is enough for an overview. A failed series is not reported as an error; its
// keys are absent, not null or empty, so the view can tell it from a series without entries.
TEST_F(StatsServiceTest, AFailedDailySeriesOnlyLeavesItsKeysOut) {
    site->injectFault(
        {.path = kDailyPath, .count = 1, .status = 500, .kind = Fault::Kind::Status, .body = ""});
    // A day count below zero is replaced before use: -3 becomes 7.
    utils::Result<utils::json> overview = service->GetVisitOverview(-3);
    ASSERT_TRUE(overview.has_value()) << overview.error().message();
    EXPECT_EQ(overview->at("locked"), false);
    EXPECT_EQ(overview->at("days"), 7);
    for (const char* key : {"labels", "visits", "unique_ips", "daily_list"})
        EXPECT_FALSE(overview->contains(key)) << key;
    EXPECT_TRUE(overview->contains("rank_list"));
}

// The ranking says 14 days in each case. A series with 0 days or no count leaves the 14 in place,
// while 30 replaces it.
TEST_F(StatsServiceTest, TheDailySeriesDaysReplaceTheRankingsOnlyWhenAboveZero) {
    struct Case {
        const char* daily;
        int64_t days;
    };
    for (const Case& c :
         {Case{R"({"days":0,"labels":["a"],"visits":[1]})", 14},
          Case{R"({"days":30,"labels":["a"],"visits":[1]})", 30}, Case{R"({"labels":["a"]})", 14}}) {
        SCOPED_TRACE(c.daily);
        answerData(kRankPath, R"({"total_visits":1,"days":14})");
        answerData(kDailyPath, c.daily);
        utils::Result<utils::json> overview = service->GetVisitOverview(14);
        ASSERT_TRUE(overview.has_value()) << overview.error().message();
        EXPECT_EQ(overview->at("days"), c.days);
        // The labels come from the series even when its day count is ignored.
        EXPECT_EQ(overview->at("labels"), utils::json::array({"a"}));
        // Lists the site left out reach the UI as null, not as empty lists.
        EXPECT_TRUE(overview->at("rank_list").is_null());
        EXPECT_TRUE(overview->at("daily_list").is_null());
    }
}

TEST_F(StatsServiceTest, TrafficMapsCarryEveryFigure) {
    // With 3072 of 4096 used, 1024 remain and the share is 75 percent.
    site->setStorage({.used = 1, .limit = 2, .trafficUsed = 3 * 1024, .trafficLimit = 4 * 1024});
    utils::Result<utils::json> month = service->GetTrafficMonth();
    ASSERT_TRUE(month.has_value()) << month.error().message();
    EXPECT_EQ(month->at("traffic_used"), 3072);
    EXPECT_EQ(month->at("traffic_remaining"), 1024);
    EXPECT_EQ(month->at("is_vip"), true);
    // Written with a fraction even when whole, as the view expects a percentage.
    EXPECT_TRUE(month->at("usage_percent").is_number_float());
    // Checks the written text as well, because a whole number printed as 75 would reach the view
    // as an integer.
    EXPECT_NE(utils::DumpJSON(*month).find("\"usage_percent\":75.0"), std::string::npos) << month->dump();
    for (const char* key : {"traffic_limit", "year", "month", "vip_level"})
        EXPECT_TRUE(month->contains(key)) << key;

    // A request for 14 days is turned into 7.
    utils::Result<utils::json> daily = service->GetTrafficDaily(14);
    ASSERT_TRUE(daily.has_value()) << daily.error().message();
    EXPECT_EQ(daily->at("days"), 7);
    EXPECT_EQ(daily->at("labels").size(), 7u);
    // The query shows that the service itself changed the count before asking, rather than the
    // site cutting the reply short.
    EXPECT_EQ(site->requests().back().query, "act=traffic-daily-stats&days=7");

    utils::Result<utils::json> updown = service->GetUploadDownload();
    ASSERT_TRUE(updown.has_value()) << updown.error().message();
    for (const char* key :
         {"upload_stats", "download_stats", "total_uploads", "total_upload_size", "total_downloads"})
        EXPECT_TRUE(updown->contains(key)) << key;

    // One list entry is text instead of a number, which fails the whole reply. The error has to
    // name the field so the cause can be found.
    answerData(kTrafficDailyPath, R"({"days":7,"traffic":["1"]})");
    utils::Result<utils::json> broken = service->GetTrafficDaily(7);
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().message().find("traffic"), std::string::npos) << broken.error().message();
}

// Signed in, a page is opened through a hand-over address with a token, so the browser shares the
// session.
TEST_F(StatsServiceTest, SitePagesOpenWithTheSessionHandedOver) {
    servicetest::ShellTexts opened("shell:open_url");
    EXPECT_EQ(service->OpenLinkStats(), (utils::json{{"success", true}}));
    std::vector<std::string> urls = opened.take();
    ASSERT_EQ(urls.size(), 1u);
    // The token differs from run to run, so just the part before it is compared.
    EXPECT_TRUE(urls[0].starts_with(site->baseURL() + "/desktop/handoff?token=")) << urls[0];
    EXPECT_EQ(service->OpenTrafficLogs(), (utils::json{{"success", true}}));
    const std::vector<devsite::Server::Seen> seen = site->requests();
    ASSERT_FALSE(seen.empty());
    // The target page travels in the body of the hand-over request, which is the last one the
    // simulator saw.
    EXPECT_NE(seen.back().body.find("traffic-logs"), std::string::npos) << seen.back().body;

    // Signed out, the plain page opens.
    client->ClearSession();
    EXPECT_EQ(service->OpenTrafficLogs(), (utils::json{{"success", true}}));
    urls = opened.take();
    // The page opened before signing out has not been taken yet, so it comes first and the plain
    // address second.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[1], site->baseURL() + "/dashboard?item=traffic-logs");

    // Failures travel in the result, never as a failed call, and open nothing.
    signIn(*client);
    site->injectFault({.path = "/api?mod=user&act=desktop-handoff",
                       .count = 1,
                       .status = 200,
                       .kind = Fault::Kind::Status,
                       .body = R"({"success":false,"message":"令牌服务不可用","error_code":500})"});
    const utils::json failed = service->OpenLinkStats();
    EXPECT_EQ(failed.at("success"), false);
    EXPECT_NE(failed.at("message").get<std::string>().find("令牌服务不可用"), std::string::npos);
    // With no site address there is nothing to build a page from, and the call answers with an
    // error text of its own.
    client->SetBaseURL("");
    EXPECT_EQ(service->OpenLinkStats(), (utils::json{{"success", false}, {"message", "site url empty"}}));
    // Covers both failures above, since nothing was taken from the record in between.
    EXPECT_TRUE(opened.take().empty());
}

}  // namespace
}  // namespace stats
