/*
 * Runs the statistics calls of the client against a simulated site and compares the query that was
 * sent, the figures that were decoded and the errors that came back. In ordinary cases the
 * simulator supplies the reply, and its totals must agree with the series they summarise. For odd
 * cases a reply or fault is planted on one path just before the call that should meet it. The
 * request log and the visit lock live in the simulator, so a test clears or resets them between
 * calls that would otherwise affect each other.
 */
#include "app/site/stats.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "tests/site/site_fixture.h"
#include "tools/devsite/stats.h"

namespace site {
namespace {

using Fault = devsite::Server::Fault;
using Seen = devsite::Server::Seen;
using sitetest::statusOf;

// These paths mark where a canned reply is planted, and in the table of wrongly typed replies they
// also select the function to run.
constexpr const char* kMonthPath = "/api?act=traffic-stats";
constexpr const char* kDailyPath = "/api?act=traffic-daily-stats";
constexpr const char* kUploadPath = "/api?act=upload-download-stats";
constexpr const char* kRankPath = "/api?mod=dashboard-stats&act=stats-rank";
constexpr const char* kVisitDailyPath = "/api?mod=dashboard-stats&act=stats-daily";

// The demo account signed in against the simulator; odd replies are canned through its faults.
class StatsTest : public sitetest::SignedInTest {
  protected:
    // The query of the only request that reached /api.
    std::string onlyQuery() {
        // The log is copied once so that the count and the query come from the same snapshot. The
        // count check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value, so an empty log has to be handled before back() is called.
        const std::vector<Seen> seen = site->requests();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? "" : seen.back().query;
    }
};

TEST_F(StatsTest, DayCountsAreReducedBeforeTheRequest) {
    struct Case {
        int64_t asked;
        int64_t sent;
    };
    // Traffic takes 7 and 30 as asked, and the other counts tried here fall back to a week: asking
    // for 14 sends days=7 and brings back seven labels.
    for (const Case& c : {Case{30, 30}, Case{7, 7}, Case{14, 7}, Case{31, 7}, Case{0, 7}, Case{-1, 7}}) {
        SCOPED_TRACE(c.asked);
        // Without this, requests from earlier rows would still be in the log and onlyQuery() would
        // fail its count from the second row on.
        site->clearRequests();
        utils::Result<TrafficDailyStats> daily = FetchTrafficDailyStats(*client, c.asked);
        ASSERT_TRUE(daily.has_value()) << daily.error().message();
        EXPECT_EQ(onlyQuery(), "act=traffic-daily-stats&days=" + std::to_string(c.sent));
        EXPECT_EQ(daily->Days, c.sent);
        ASSERT_TRUE(daily->Labels.has_value());
        EXPECT_EQ(daily->Labels->size(), static_cast<size_t>(c.sent));
    }
    // Visits have no upper bound on the client: only counts of 0 or less become a week.
    for (const Case& c : {Case{90, 90}, Case{1, 1}, Case{30, 30}, Case{0, 7}, Case{-5, 7}}) {
        SCOPED_TRACE(c.asked);
        site->clearRequests();
        utils::Result<VisitRankStats> rank = FetchVisitRankStats(*client, c.asked);
        ASSERT_TRUE(rank.has_value()) << rank.error().message();
        EXPECT_EQ(onlyQuery(), "mod=dashboard-stats&act=stats-rank&days=" + std::to_string(c.sent));
        EXPECT_EQ(rank->Days, c.sent);
        // The rank request just made has to leave the log before the daily request can be the only
        // one in it.
        site->clearRequests();
        utils::Result<VisitDailyStats> daily = FetchVisitDailyStats(*client, c.asked);
        ASSERT_TRUE(daily.has_value()) << daily.error().message();
        EXPECT_EQ(onlyQuery(), "mod=dashboard-stats&act=stats-daily&days=" + std::to_string(c.sent));
        ASSERT_TRUE(daily->Visits.has_value());
        EXPECT_EQ(daily->Visits->size(), static_cast<size_t>(c.sent));
    }
}

TEST_F(StatsTest, FiguresFromTheSiteAgreeWithTheirSeries) {
    site->setStorage({.used = 1, .limit = 2, .trafficUsed = 1'288'490'189, .trafficLimit = 10'737'418'240});
    utils::Result<TrafficMonthStats> month = FetchTrafficMonthStats(*client);
    ASSERT_TRUE(month.has_value()) << month.error().message();
    EXPECT_EQ(month->TrafficUsed, 1'288'490'189);
    EXPECT_EQ(month->TrafficLimit, 10'737'418'240);
    EXPECT_EQ(month->TrafficRemaining, 10'737'418'240 - 1'288'490'189);
    // Twelve percent of the limit is 1288490188.8, slightly less than the traffic used, so the
    // unrounded quotient lies just above 12. The comparison tolerates only a few units in the last
    // place and therefore needs a rounded percentage.
    EXPECT_DOUBLE_EQ(month->UsagePercent, 12.0);
    EXPECT_TRUE(month->IsVIP);
    EXPECT_EQ(month->VIPLevel, 2);
    // A range is enough here and holds whichever month the site reports.
    EXPECT_GE(month->Month, 1);
    EXPECT_LE(month->Month, 12);

    utils::Result<TrafficDailyStats> daily = FetchTrafficDailyStats(*client, 30);
    ASSERT_TRUE(daily.has_value()) << daily.error().message();
    // The lists are optionals, and dereferencing an absent one is undefined, so their presence is
    // asserted before the sums.
    ASSERT_TRUE(daily->Traffic && daily->RequestCount && daily->DailyDetails);
    // The type of the initial value is the type of the running sum; a plain 0 would add up byte
    // counts in an int.
    EXPECT_EQ(daily->TotalTraffic,
              std::accumulate(daily->Traffic->begin(), daily->Traffic->end(), int64_t{0}));
    EXPECT_EQ(daily->TotalRequests,
              std::accumulate(daily->RequestCount->begin(), daily->RequestCount->end(), int64_t{0}));
    EXPECT_EQ(daily->DailyDetails->size(), 30u);
    EXPECT_TRUE(daily->DailyDetails->front().is_object());
    EXPECT_FALSE(daily->TotalTrafficStr.empty());

    utils::Result<UploadDownloadStats> updown = FetchUploadDownloadStats(*client);
    ASSERT_TRUE(updown.has_value()) << updown.error().message();
    ASSERT_TRUE(updown->UploadStats.has_value());
    int64_t uploads = 0;
    // The rows stay raw JSON, so at() throws and fails the test when a row lacks its count,
    // instead of treating it as zero.
    for (const utils::json& row : *updown->UploadStats)
        uploads += row.at("count").get<int64_t>();
    EXPECT_EQ(updown->TotalUploads, uploads);

    utils::Result<VisitRankStats> rank = FetchVisitRankStats(*client, 30);
    ASSERT_TRUE(rank.has_value()) << rank.error().message();
    ASSERT_TRUE(rank->RankList.has_value());
    EXPECT_EQ(rank->HotFiles, static_cast<int64_t>(rank->RankList->size()));
    for (const char* key : {"filename", "visits", "unique_ips", "file_id"})
        EXPECT_TRUE(rank->RankList->front().contains(key)) << key;
    utils::Result<VisitDailyStats> visits = FetchVisitDailyStats(*client, 30);
    ASSERT_TRUE(visits.has_value() && visits->Visits) << visits.error().message();
    // Two separate requests must tell the same story: the total beside the ranking equals the sum
    // of the daily visits. This holds only when both ask for the same number of days.
    EXPECT_EQ(rank->TotalVisits, std::accumulate(visits->Visits->begin(), visits->Visits->end(), int64_t{0}));
}

TEST_F(StatsTest, WronglyTypedRepliesFailTheWholeCall) {
    struct Case {
        const char* path;
        const char* data;
        const char* mentions;  // part of the decoding error
    };
    // Decoding does not convert between JSON types: a quoted number, 12.0 for an integer and 1 for
    // a boolean are all refused. One bad element spoils its whole list, so [1,"2"] is an error and
    // not a list holding just the 1.
    for (const Case& c : {
             Case{kMonthPath, R"({"traffic_used":"100","traffic_limit":5})", "traffic_used"},
             Case{kMonthPath, R"({"traffic_used":12.0})", "traffic_used"},
             Case{kMonthPath, R"({"is_vip":1})", "is_vip"},
             Case{kMonthPath, R"([1,2])", "array"},
             Case{kDailyPath, R"({"labels":"03-01"})", "labels"},
             Case{kDailyPath, R"({"traffic":[1,"2"]})", "int64"},
             Case{kDailyPath, R"({"traffic":[1,2.5]})", "int64"},
             Case{kDailyPath, R"({"daily_details":[{"date":"x"},3]})", "map"},
             Case{kDailyPath, R"({"total_traffic_str":12})", "total_traffic_str"},
             Case{kUploadPath, R"({"upload_stats":{"date":"x"}})", "list"},
             Case{kRankPath, R"({"total_visits":true})", "total_visits"},
             Case{kVisitDailyPath, R"({"labels":["a",1]})", "string"},
         }) {
        SCOPED_TRACE(std::string(c.path) + " " + c.data);
        answerData(c.path, c.data);
        // statusOf() reduces the differently typed results to one status, so a single set of
        // checks serves all five calls.
        utils::Status outcome;
        // With a std::string on one side, == compares text; between two const char pointers it
        // would compare addresses.
        const std::string path = c.path;
        if (path == kMonthPath) outcome = statusOf(FetchTrafficMonthStats(*client));
        if (path == kDailyPath) outcome = statusOf(FetchTrafficDailyStats(*client, 7));
        if (path == kUploadPath) outcome = statusOf(FetchUploadDownloadStats(*client));
        if (path == kRankPath) outcome = statusOf(FetchVisitRankStats(*client, 7));
        if (path == kVisitDailyPath) outcome = statusOf(FetchVisitDailyStats(*client, 7));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_NE(outcome.error().message().find(c.mentions), std::string::npos) << outcome.error().message();
        // A decoding failure is kept apart from an error the API itself reported, and callers can
        // tell them apart through isAPI().
        EXPECT_FALSE(outcome.error().isAPI());
    }
}

TEST_F(StatsTest, ReadsFractionsAndKeysInAnyCaseAndIgnoresUnknownMembers) {
    answerData(kMonthPath, R"({"usage_percent":12.5,"Traffic_Used":100,"YEAR":2025,"extra":{"a":[1]}})");
    utils::Result<TrafficMonthStats> month = FetchTrafficMonthStats(*client);
    ASSERT_TRUE(month.has_value()) << month.error().message();
    EXPECT_DOUBLE_EQ(month->UsagePercent, 12.5);
    EXPECT_EQ(month->TrafficUsed, 100);
    EXPECT_EQ(month->Year, 2025);
    // The reply has no traffic_limit, so the field keeps its zero, which looks the same as a limit
    // sent as 0.
    EXPECT_EQ(month->TrafficLimit, 0);
}

TEST_F(StatsTest, ListsTheSiteLeavesOutStayAbsentAndAreWrittenAsNull) {
    // A null list and a missing one both decode to an absent optional, while [] decodes to a
    // present, empty list. Writing keeps the difference: null for the first two, [] for the last.
    answerData(kDailyPath, R"({"days":7,"labels":null,"traffic":[],"total_traffic":0})");
    utils::Result<TrafficDailyStats> daily = FetchTrafficDailyStats(*client, 7);
    ASSERT_TRUE(daily.has_value()) << daily.error().message();
    EXPECT_FALSE(daily->Labels.has_value());
    EXPECT_FALSE(daily->RequestCount.has_value());
    ASSERT_TRUE(daily->Traffic.has_value());
    EXPECT_TRUE(daily->Traffic->empty());
    const utils::ordered_json written = ToJSON(*daily);
    EXPECT_TRUE(written.at("labels").is_null());
    EXPECT_TRUE(written.at("request_count").is_null());
    EXPECT_EQ(written.at("traffic"), utils::ordered_json::array());

    // A success without any payload is a record of zero values, not a failure.
    answerData(kRankPath, "null");
    utils::Result<VisitRankStats> rank = FetchVisitRankStats(*client, 7);
    ASSERT_TRUE(rank.has_value()) << rank.error().message();
    EXPECT_FALSE(rank->RankList.has_value());
    // Seven days were asked for, yet the record says 0: the field is taken from the reply and not
    // filled in from the argument.
    EXPECT_EQ(rank->Days, 0);
}

TEST_F(StatsTest, AccountsWithoutVisitStatisticsAreRefusedWithTheSitesMessage) {
    site->statistics().setVisitsLocked(true);
    utils::Result<VisitRankStats> rank = FetchVisitRankStats(*client, 7);
    ASSERT_FALSE(rank.has_value());
    EXPECT_EQ(rank.error().apiCode(), 403);
    EXPECT_FALSE(rank.error().message().empty());
    // Traffic figures are not part of the lock.
    EXPECT_TRUE(FetchTrafficMonthStats(*client).has_value());
    // The same client succeeds once the lock is off, so a refusal is not remembered between calls.
    site->statistics().setVisitsLocked(false);
    EXPECT_TRUE(FetchVisitRankStats(*client, 7).has_value());
}

TEST_F(StatsTest, TransportAndEnvelopeFailuresPassThroughUnchanged) {
    site->injectFault({.path = kMonthPath, .kind = Fault::Kind::HtmlPage, .body = ""});
    utils::Result<TrafficMonthStats> month = FetchTrafficMonthStats(*client);
    ASSERT_FALSE(month.has_value());
    EXPECT_TRUE(month.error().message().starts_with("invalid json: ")) << month.error().message();

    // The body carries no code and a blank message, so the error takes its code from the HTTP
    // status, 500, and its text from a fixed fallback.
    site->injectFault({.path = kUploadPath, .status = 500, .body = R"({"success":false,"message":""})"});
    utils::Result<UploadDownloadStats> updown = FetchUploadDownloadStats(*client);
    ASSERT_FALSE(updown.has_value());
    EXPECT_EQ(updown.error().apiCode(), 500);
    EXPECT_EQ(updown.error().message(), "request failed");
}

}  // namespace
}  // namespace site
