/*
 * Turns the site's statistics replies into plain JSON maps for the view, and opens two dashboard
 * pages in the browser. The figure calls share one path: fetch through the client, then hand the
 * result to asMap, which passes a failure on or converts the record. The visit overview differs
 * because it merges two replies and treats a refusal as a normal answer. The page calls go through
 * openPage, which folds its failures into the returned map.
 */
#include "app/services/stats/service.h"

#include "app/site/handoff.h"
#include "app/site/stats.h"
#include "app/site/strict_lists.h"
#include "platform/browser.h"

namespace stats {
namespace {

// Refusals that mean "this account may not see visit statistics" rather than a failure.
bool lockedRefusal(const utils::Error& error) {
    // The code is optional, and an empty optional equals neither number, so an error without an
    // API code stays an ordinary failure.
    const std::optional<int64_t> code = error.apiCode();
    return code == 401 || code == 403;
}

utils::json lockedMap(const utils::Error& refusal) {
    return {{"locked", true}, {"message", refusal.message()}};
}

utils::json visitMap(const site::VisitRankStats& rank, const utils::Result<site::VisitDailyStats>& daily) {
    utils::json out = {{"locked", false},
                       {"total_visits", rank.TotalVisits},
                       {"unique_visitors", rank.UniqueVisitors},
                       {"hot_files", rank.HotFiles},
                       {"rank_list", site::lists::ToJSON(rank.RankList)},
                       {"days", rank.Days}};
    // Without the daily series, "days" keeps the ranking's own count and the four series keys are
    // absent.
    if (!daily) return out;
    out["labels"] = site::lists::ToJSON(daily->Labels);
    out["visits"] = site::lists::ToJSON(daily->Visits);
    out["unique_ips"] = site::lists::ToJSON(daily->UniqueIPs);
    out["daily_list"] = site::lists::ToJSON(daily->DailyList);
    // A daily count of 0 or less does not replace the ranking's figure.
    if (daily->Days > 0) out["days"] = daily->Days;
    return out;
}

// The maps are the records' own JSON, with members in ascending key order.
template <typename T>
utils::Result<utils::json> asMap(const utils::Result<T>& record) {
    if (!record) return utils::Fail(record.error());
    return utils::json(ToJSON(*record));
}

}  // namespace

Service::Service(site::Client& client) : client_(client) {}

void Service::SetContext(platform::Shell* shell) {
    shell_ = shell;
}

utils::Result<utils::json> Service::GetTrafficMonth() {
    return asMap(site::FetchTrafficMonthStats(client_));
}

utils::Result<utils::json> Service::GetTrafficDaily(int64_t days) {
    return asMap(site::FetchTrafficDailyStats(client_, days));
}

utils::Result<utils::json> Service::GetUploadDownload() {
    return asMap(site::FetchUploadDownloadStats(client_));
}

utils::Result<utils::json> Service::GetVisitOverview(int64_t days) {
    utils::Result<site::VisitRankStats> rank = site::FetchVisitRankStats(client_, days);
    // The refusal test must come before the general failure test, which would otherwise return 401
    // and 403 as errors.
    if (!rank && lockedRefusal(rank.error())) return lockedMap(rank.error());
    if (!rank) return utils::Fail(rank.error());
    // The ranking alone is worth showing: a failed daily series only leaves its keys out.
    return visitMap(*rank, site::FetchVisitDailyStats(client_, days));
}

utils::json Service::OpenTrafficLogs() {
    return openPage("/dashboard?item=traffic-logs");
}

utils::json Service::OpenLinkStats() {
    return openPage("/dashboard?item=link-stats");
}

utils::json Service::openPage(const char* path) {
    utils::Result<std::string> url = site::BrowserOpenURL(client_, path);
    if (!url) return {{"success", false}, {"message", url.error().message()}};
    if (auto opened = platform::OpenURL(*url); !opened)
        return {{"success", false}, {"message", opened.error()}};
    return {{"success", true}};
}

}  // namespace stats
