#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/site/client.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// The account's figures: this month's CDN traffic against the quota, daily traffic, upload and
// download totals, and visits (a ranking of files and a daily series). Every reply is decoded
// strictly: a member of the wrong JSON type fails the call. Lists the site leaves out stay absent
// (null in JSON), which is not the same as an empty list.
namespace site {

struct TrafficMonthStats {
    int64_t TrafficUsed = 0;       // "traffic_used" (bytes)
    int64_t TrafficLimit = 0;      // "traffic_limit"; 0 or less: no limit
    int64_t TrafficRemaining = 0;  // "traffic_remaining"
    double UsagePercent = 0;       // "usage_percent"
    int64_t Year = 0;              // "year"
    int64_t Month = 0;             // "month"
    bool IsVIP = false;            // "is_vip"
    int64_t VIPLevel = 0;          // "vip_level"
};
utils::ordered_json ToJSON(const TrafficMonthStats& s);
utils::Status FromJSON(const utils::json& value, TrafficMonthStats& s);

struct TrafficDailyStats {
    int64_t Days = 0;                                      // "days"
    std::optional<std::vector<std::string>> Labels;        // "labels": one date text per day
    std::optional<std::vector<int64_t>> Traffic;           // "traffic": bytes per day
    std::optional<std::vector<int64_t>> RequestCount;      // "request_count"
    std::optional<std::vector<utils::json>> DailyDetails;  // "daily_details": objects passed on
    int64_t TotalTraffic = 0;                              // "total_traffic" (bytes)
    std::string TotalTrafficStr;                           // "total_traffic_str"
    int64_t TotalRequests = 0;                             // "total_requests"
};
utils::ordered_json ToJSON(const TrafficDailyStats& s);
utils::Status FromJSON(const utils::json& value, TrafficDailyStats& s);

struct UploadDownloadStats {
    std::optional<std::vector<utils::json>> UploadStats;    // "upload_stats"
    std::optional<std::vector<utils::json>> DownloadStats;  // "download_stats"
    int64_t TotalUploads = 0;                               // "total_uploads"
    int64_t TotalUploadSize = 0;                            // "total_upload_size" (bytes)
    int64_t TotalDownloads = 0;                             // "total_downloads"
};
utils::ordered_json ToJSON(const UploadDownloadStats& s);
utils::Status FromJSON(const utils::json& value, UploadDownloadStats& s);

struct VisitRankStats {
    int64_t TotalVisits = 0;                           // "total_visits"
    int64_t UniqueVisitors = 0;                        // "unique_visitors"
    int64_t HotFiles = 0;                              // "hot_files"
    std::optional<std::vector<utils::json>> RankList;  // "rank_list"
    int64_t Days = 0;                                  // "days"
};
utils::ordered_json ToJSON(const VisitRankStats& s);
utils::Status FromJSON(const utils::json& value, VisitRankStats& s);

struct VisitDailyStats {
    std::optional<std::vector<std::string>> Labels;     // "labels"
    std::optional<std::vector<int64_t>> Visits;         // "visits"
    std::optional<std::vector<int64_t>> UniqueIPs;      // "unique_ips"
    std::optional<std::vector<utils::json>> DailyList;  // "daily_list"
    int64_t Days = 0;                                   // "days"
};
utils::ordered_json ToJSON(const VisitDailyStats& s);
utils::Status FromJSON(const utils::json& value, VisitDailyStats& s);

// The operations are named apart from the records they return, which already own the names in this
// namespace.
utils::Result<TrafficMonthStats> FetchTrafficMonthStats(Client& c);
// Only 7 and 30 days are asked for; any other count asks for 7.
utils::Result<TrafficDailyStats> FetchTrafficDailyStats(Client& c, int64_t days);
utils::Result<UploadDownloadStats> FetchUploadDownloadStats(Client& c);
// A count of 0 or less asks for 7 days; any positive count is sent as it is. An account that may not
// see visit statistics is refused with an API error of code 401 or 403.
utils::Result<VisitRankStats> FetchVisitRankStats(Client& c, int64_t days);
utils::Result<VisitDailyStats> FetchVisitDailyStats(Client& c, int64_t days);

}  // namespace site
