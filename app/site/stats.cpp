/*
 * Fetches the account's statistics and converts each record to and from JSON. A Fetch function
 * builds a request path, first normalising the day count if it takes one, and hands it to the
 * fetch template. The template gets the JSON through the Client and decodes it with the FromJSON
 * overload for the record type. Lists go through the strict helpers in site::lists, plain members
 * straight through utils::Decoder. ToJSON writes the same member names that FromJSON reads, so the
 * two must be changed together.
 */
#include "app/site/stats.h"

#include <string_view>

#include "app/site/strict_lists.h"

namespace site {
namespace {

// 7 and 30 pass through, while 14, 0 and -1 all become 7.
int64_t trafficDays(int64_t days) {
    return days == 7 || days == 30 ? days : 7;
}

// Unlike trafficDays this keeps any positive count: 14 stays 14 and 365 stays 365, while 0 and -3
// become 7. There is no upper limit.
int64_t visitDays(int64_t days) {
    return days > 0 ? days : 7;
}

// T appears just in the return type, so callers must name it. It needs a default constructor and a
// FromJSON overload that takes it by reference.
template <typename T>
utils::Result<T> fetch(Client& c, const std::string& path) {
    utils::Result<utils::json> data = c.GetJSON(path);
    // The client's error is handed on as it came, so a caller can tell a refused request from a
    // decoding failure.
    if (!data) return utils::Fail(data.error());
    // The record is local, so a decoding error part way through never hands the caller a
    // half-filled one.
    T record;
    if (utils::Status s = FromJSON(*data, record); !s) return utils::Fail(s.error());
    return record;
}

}  // namespace

utils::ordered_json ToJSON(const TrafficMonthStats& s) {
    // A braced list in which each entry is a pair starting with a string becomes a JSON object,
    // and ordered_json keeps the members in the order written here.
    return {{"traffic_used", s.TrafficUsed},
            {"traffic_limit", s.TrafficLimit},
            {"traffic_remaining", s.TrafficRemaining},
            {"usage_percent", s.UsagePercent},
            {"year", s.Year},
            {"month", s.Month},
            {"is_vip", s.IsVIP},
            {"vip_level", s.VIPLevel}};
}

utils::Status FromJSON(const utils::json& value, TrafficMonthStats& s) {
    return utils::Decoder(value, "site.TrafficMonthStats")
        .field("traffic_used", s.TrafficUsed)
        .field("traffic_limit", s.TrafficLimit)
        .field("traffic_remaining", s.TrafficRemaining)
        .field("usage_percent", s.UsagePercent)
        .field("year", s.Year)
        .field("month", s.Month)
        .field("is_vip", s.IsVIP)
        .field("vip_level", s.VIPLevel)
        .status();
}

// An absent list is still written, as a null member, so the set of keys is the same whatever the
// site sent.
utils::ordered_json ToJSON(const TrafficDailyStats& s) {
    return {{"days", s.Days},
            {"labels", lists::ToJSON(s.Labels)},
            {"traffic", lists::ToJSON(s.Traffic)},
            {"request_count", lists::ToJSON(s.RequestCount)},
            {"daily_details", lists::ToJSON(s.DailyDetails)},
            {"total_traffic", s.TotalTraffic},
            {"total_traffic_str", s.TotalTrafficStr},
            {"total_requests", s.TotalRequests}};
}

// lists::Field adds the record and member to a list's error, for example "(field
// site.TrafficDailyStats.traffic)". A null number inside a list counts as 0, so [5, null] decodes
// to 5 and 0. The lengths of the lists are not compared, so code that walks them side by side has
// to check.
utils::Status FromJSON(const utils::json& value, TrafficDailyStats& s) {
    return utils::Decoder(value, "site.TrafficDailyStats")
        .field("days", s.Days)
        .record("labels", s.Labels, lists::Field("site.TrafficDailyStats", "labels", lists::Strings))
        .record("traffic", s.Traffic, lists::Field("site.TrafficDailyStats", "traffic", lists::Int64s))
        .record("request_count", s.RequestCount,
                lists::Field("site.TrafficDailyStats", "request_count", lists::Int64s))
        .record("daily_details", s.DailyDetails,
                lists::Field("site.TrafficDailyStats", "daily_details", lists::Objects))
        .field("total_traffic", s.TotalTraffic)
        .field("total_traffic_str", s.TotalTrafficStr)
        .field("total_requests", s.TotalRequests)
        .status();
}

utils::ordered_json ToJSON(const UploadDownloadStats& s) {
    return {{"upload_stats", lists::ToJSON(s.UploadStats)},
            {"download_stats", lists::ToJSON(s.DownloadStats)},
            {"total_uploads", s.TotalUploads},
            {"total_upload_size", s.TotalUploadSize},
            {"total_downloads", s.TotalDownloads}};
}

// Rows must be JSON objects or null, and their contents are kept unexamined; a number or string as
// a row fails the whole reply.
utils::Status FromJSON(const utils::json& value, UploadDownloadStats& s) {
    return utils::Decoder(value, "site.UploadDownloadStats")
        .record("upload_stats", s.UploadStats,
                lists::Field("site.UploadDownloadStats", "upload_stats", lists::Objects))
        .record("download_stats", s.DownloadStats,
                lists::Field("site.UploadDownloadStats", "download_stats", lists::Objects))
        .field("total_uploads", s.TotalUploads)
        .field("total_upload_size", s.TotalUploadSize)
        .field("total_downloads", s.TotalDownloads)
        .status();
}

utils::ordered_json ToJSON(const VisitRankStats& s) {
    return {{"total_visits", s.TotalVisits},
            {"unique_visitors", s.UniqueVisitors},
            {"hot_files", s.HotFiles},
            {"rank_list", lists::ToJSON(s.RankList)},
            {"days", s.Days}};
}

// "hot_files" is a plain number here; the files themselves come in "rank_list". Days is whatever
// the reply says and is not checked against the count that was asked for.
utils::Status FromJSON(const utils::json& value, VisitRankStats& s) {
    return utils::Decoder(value, "site.VisitRankStats")
        .field("total_visits", s.TotalVisits)
        .field("unique_visitors", s.UniqueVisitors)
        .field("hot_files", s.HotFiles)
        .record("rank_list", s.RankList, lists::Field("site.VisitRankStats", "rank_list", lists::Objects))
        .field("days", s.Days)
        .status();
}

utils::ordered_json ToJSON(const VisitDailyStats& s) {
    return {{"labels", lists::ToJSON(s.Labels)},
            {"visits", lists::ToJSON(s.Visits)},
            {"unique_ips", lists::ToJSON(s.UniqueIPs)},
            {"daily_list", lists::ToJSON(s.DailyList)},
            {"days", s.Days}};
}

// Each list is decoded on its own, so one may be absent while the others are filled.
utils::Status FromJSON(const utils::json& value, VisitDailyStats& s) {
    return utils::Decoder(value, "site.VisitDailyStats")
        .record("labels", s.Labels, lists::Field("site.VisitDailyStats", "labels", lists::Strings))
        .record("visits", s.Visits, lists::Field("site.VisitDailyStats", "visits", lists::Int64s))
        .record("unique_ips", s.UniqueIPs, lists::Field("site.VisitDailyStats", "unique_ips", lists::Int64s))
        .record("daily_list", s.DailyList, lists::Field("site.VisitDailyStats", "daily_list", lists::Objects))
        .field("days", s.Days)
        .status();
}

utils::Result<TrafficMonthStats> FetchTrafficMonthStats(Client& c) {
    return fetch<TrafficMonthStats>(c, "/api?act=traffic-stats");
}

// A request for 14 days goes out as "days=7", so the caller should take the period from the
// record's Days and not from its own argument.
utils::Result<TrafficDailyStats> FetchTrafficDailyStats(Client& c, int64_t days) {
    return fetch<TrafficDailyStats>(c,
                                    "/api?act=traffic-daily-stats&days=" + std::to_string(trafficDays(days)));
}

utils::Result<UploadDownloadStats> FetchUploadDownloadStats(Client& c) {
    return fetch<UploadDownloadStats>(c, "/api?act=upload-download-stats");
}

// The count is sent as decimal digits, which need no URL escaping; 90 gives "&days=90".
utils::Result<VisitRankStats> FetchVisitRankStats(Client& c, int64_t days) {
    return fetch<VisitRankStats>(
        c, "/api?mod=dashboard-stats&act=stats-rank&days=" + std::to_string(visitDays(days)));
}

// Uses the same day rule as FetchVisitRankStats, so equal arguments ask for the same number of
// days in the ranking and the daily series.
utils::Result<VisitDailyStats> FetchVisitDailyStats(Client& c, int64_t days) {
    return fetch<VisitDailyStats>(
        c, "/api?mod=dashboard-stats&act=stats-daily&days=" + std::to_string(visitDays(days)));
}

}  // namespace site
