// The account's figures: this month's CDN traffic against the quota, daily traffic for 7 or 30 days,
// upload and download totals, and visits (a ranking of files and a daily series). The visit
// endpoints are refused with HTTP 403 while the Statistics switch is on.
#include <chrono>
#include <cmath>

#include "tools/devsite/site.h"
#include "tools/devsite/stats.h"

namespace devsite {
namespace {

// Tells the user that the current plan has no visit statistics and that upgrading the membership
// unlocks them; refusedVisits sends it for both visit endpoints.
constexpr const char* kVisitsLockedMessage = "当前套餐不支持访问统计，请升级会员后查看";

// The site keeps 7 and 30 days of traffic; anything else is the week.
int64_t trafficDays(const Call& call) {
    // A missing field arrives as empty text, so it falls back to 7 just as malformed text does.
    const int64_t days = ParseInt(Param(call.query, "days"), 7);
    return days == 7 || days == 30 ? days : 7;
}

int64_t visitDays(const Call& call) {
    const int64_t days = ParseInt(Param(call.query, "days"), 7);
    // Any positive count is accepted, unlike for traffic, but 1000 becomes 365, which bounds both
    // the work and the size of the reply. Zero and negative counts become 7.
    return days > 0 ? std::min(days, Statistics::kMaxVisitDays) : 7;
}

void trafficMonth(Call& call) {
    // An account that can't be found is replaced by a default one, so the reply keeps its full
    // shape.
    const Account a = call.site.accounts.account(call.userID).value_or(Account{});
    const int64_t used = a.storage.trafficUsed, limit = a.storage.trafficLimit;
    // Scaling by 10000, rounding and dividing by 100 leaves two decimals: 1 of 3 gives 3333, then
    // 33.33. The conversion to double comes before the multiplication, so large byte counts can't
    // overflow int64_t. A limit of zero or less reports 0 instead of dividing by it.
    const double percent =
        limit > 0 ? std::round(static_cast<double>(used) * 10000 / static_cast<double>(limit)) / 100 : 0.0;
    // Year and month follow the UTC date, the same calendar the daily series uses. The usage
    // itself comes from the account record, so it need not equal a sum of daily traffic.
    const std::chrono::year_month_day today(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    // The record is checked before it is dereferenced, and one that is present but not valid
    // counts as no membership, with level 0.
    const bool member = a.vip.has_value() && a.vip->valid;
    ReplyOK(call, {{"traffic_used", used},
                   {"traffic_limit", limit},
                   {"traffic_remaining", limit > used ? limit - used : 0},
                   {"usage_percent", percent},
                   {"year", static_cast<int>(today.year())},
                   {"month", static_cast<unsigned>(today.month())},
                   {"is_vip", member},
                   {"vip_level", member ? a.vip->level : 0}});
}

void trafficDaily(Call& call) {
    const int64_t days = trafficDays(call);
    utils::json labels = utils::json::array(), traffic = utils::json::array(),
                requests = utils::json::array(), details = utils::json::array();
    int64_t totalTraffic = 0, totalRequests = 0;
    // One pass fills every array and both totals, so entry i of labels, traffic, requests and
    // details is the same day, oldest first, and the totals equal the sums of the rows.
    for (const DayFigures& d : Statistics::series(call.userID, days)) {
        labels.push_back(d.label);
        traffic.push_back(d.traffic);
        requests.push_back(d.requests);
        details.push_back({{"date", d.date},
                           {"traffic", d.traffic},
                           {"traffic_str", SizeText(d.traffic)},
                           {"request_count", d.requests}});
        totalTraffic += d.traffic;
        totalRequests += d.requests;
    }
    // The reply carries the day count really used, so a client that asked for 14 days sees 7.
    ReplyOK(call, {{"days", days},
                   {"labels", labels},
                   {"traffic", traffic},
                   {"request_count", requests},
                   {"daily_details", details},
                   {"total_traffic", totalTraffic},
                   {"total_traffic_str", SizeText(totalTraffic)},
                   {"total_requests", totalRequests}});
}

// The last week's uploads and downloads, one row per day.
void uploadDownload(Call& call) {
    utils::json uploads = utils::json::array(), downloads = utils::json::array();
    int64_t totalUploads = 0, totalSize = 0, totalDownloads = 0;
    // The period is fixed at seven days including today; no "days" field is read here.
    for (const DayFigures& d : Statistics::series(call.userID, 7)) {
        uploads.push_back({{"date", d.date}, {"count", d.uploads}, {"size", d.uploadBytes}});
        downloads.push_back({{"date", d.date}, {"count", d.downloads}});
        totalUploads += d.uploads;
        totalSize += d.uploadBytes;
        totalDownloads += d.downloads;
    }
    ReplyOK(call, {{"upload_stats", uploads},
                   {"download_stats", downloads},
                   {"total_uploads", totalUploads},
                   {"total_upload_size", totalSize},
                   {"total_downloads", totalDownloads}});
}

// True means the refusal has already been written, so the caller must return without replying
// again. The status is passed explicitly because ReplyFail would otherwise send 200.
bool refusedVisits(Call& call) {
    if (!call.site.statistics.visitsLocked()) return false;
    ReplyFail(call, 403, kVisitsLockedMessage, 403);
    return true;
}

void visitRank(Call& call) {
    if (refusedVisits(call)) return;
    const int64_t days = visitDays(call);
    int64_t visits = 0, unique = 0;
    // The totals come from the series rather than from the ranked files, whose visits may add up
    // to less. The unique count is a sum of daily counts, not a count over the whole period.
    for (const DayFigures& d : Statistics::series(call.userID, days)) {
        visits += d.visits;
        unique += d.uniqueIPs;
    }
    utils::json list = utils::json::array();
    for (const RankedFile& f : Statistics::ranking(call.userID, days)) {
        list.push_back({{"file_id", f.fileID},
                        {"filename", f.filename},
                        {"visits", f.visits},
                        {"unique_ips", f.uniqueIPs}});
    }
    // Counts the files actually ranked, which the fixed list of names limits to 12.
    const int64_t hot = static_cast<int64_t>(list.size());
    ReplyOK(call, {{"total_visits", visits},
                   {"unique_visitors", unique},
                   {"hot_files", hot},
                   {"rank_list", list},
                   {"days", days}});
}

void visitDaily(Call& call) {
    if (refusedVisits(call)) return;
    const int64_t days = visitDays(call);
    utils::json labels = utils::json::array(), visits = utils::json::array(), unique = utils::json::array(),
                list = utils::json::array();
    // The same day count and series as in visitRank are used, so for one period on one UTC day
    // these rows add up to its totals.
    for (const DayFigures& d : Statistics::series(call.userID, days)) {
        labels.push_back(d.label);
        visits.push_back(d.visits);
        unique.push_back(d.uniqueIPs);
        list.push_back({{"date", d.date}, {"visits", d.visits}, {"unique_ips", d.uniqueIPs}});
    }
    ReplyOK(call, {{"labels", labels},
                   {"visits", visits},
                   {"unique_ips", unique},
                   {"daily_list", list},
                   {"days", days}});
}

// POST /__dev/stats {"visits_locked": bool}: the switch for demos that run the simulator as a process.
void control(Call& call) {
    // An empty body is read as an empty object, so it reaches the decoder instead of failing as
    // malformed JSON.
    auto body = utils::ParseJSON(call.req.body.empty() ? "{}" : call.req.body);
    bool locked = false;
    // The parse result is tested before is_object looks at the value; unparsable text and JSON
    // that is not an object share one message.
    const utils::Status decoded = body && body->is_object()
                                      ? utils::Decoder(*body, "stats").field("visits_locked", locked).status()
                                      : utils::Fail("a JSON object {\"visits_locked\": bool} is expected");
    // Returning here leaves the switch as it was when the body is rejected.
    if (!decoded) return ReplyText(call.res, 400, decoded.error().message());
    // The switch belongs to the whole site, so it affects the visit endpoints for every account.
    call.site.statistics.setVisitsLocked(locked);
    ReplyJSON(call.res, 200, {{"success", true}});
}

}  // namespace

// The GET routes share the path "/api" and are told apart by their query fields alone; the visit
// routes need both "mod" and "act" to match. The control route demands no fields and no session,
// so it can be used without signing in.
void AddStatsRoutes(Router& router) {
    router.add({"GET", "/api", {{"act", "traffic-stats"}}, true, trafficMonth});
    router.add({"GET", "/api", {{"act", "traffic-daily-stats"}}, true, trafficDaily});
    router.add({"GET", "/api", {{"act", "upload-download-stats"}}, true, uploadDownload});
    router.add({"GET", "/api", {{"mod", "dashboard-stats"}, {"act", "stats-rank"}}, true, visitRank});
    router.add({"GET", "/api", {{"mod", "dashboard-stats"}, {"act", "stats-daily"}}, true, visitDaily});
    router.add({"POST", "/__dev/stats", {}, false, control});
}

}  // namespace devsite
