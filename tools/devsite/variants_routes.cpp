// Image variants: the preset catalogue, the variants of one file, the management list over all of
// them, generating (from a preset or a custom size), enabling and disabling, deleting, regenerating
// and the traffic of one variant. Source files come from the account's library.
#include <chrono>
#include <cstdio>

#include "tools/devsite/site.h"
#include "tools/devsite/variants.h"

namespace devsite {
namespace {

namespace chr = std::chrono;

constexpr int64_t kDefaultPageSize = 20;
// A larger request is not cut down to this limit but falls back to the default: page_size=51
// yields 20.
constexpr int64_t kMaxPageSize = 50;

// Formats in UTC, with no time zone applied: 90061 becomes "1970-01-02 01:01:01".
std::string timeText(int64_t unix) {
    const chr::sys_seconds t{chr::seconds(unix)};
    const chr::sys_days day = chr::floor<chr::days>(t);
    const chr::year_month_day ymd(day);
    const chr::hh_mm_ss hms(t - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

// A variant's traffic on one day: only a ready, enabled variant is served, and the figures are a
// fixed function of the variant and the day.
struct DayTraffic {
    std::string label;
    std::string date;
    int64_t bytes = 0, requests = 0;
};

DayTraffic trafficOn(const VariantRecord& v, chr::sys_days day) {
    const chr::year_month_day ymd(day);
    char label[8], date[16];
    std::snprintf(label, sizeof label, "%02u-%02u", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    // Builds on the label, so both texts name the same day: "03-09" and "2024-03-09", for example.
    std::snprintf(date, sizeof date, "%04d-%s", static_cast<int>(ymd.year()), label);
    DayTraffic t{label, date};
    // The day keeps its label and date with zero figures, so charts have an entry for the full
    // range even while the variant is unfinished or disabled.
    if (v.status != "ready" || v.enabled != 1) return t;
    // Unsigned arithmetic is needed here, as the products are meant to wrap around. Mixing id and
    // day gives different variants different curves, yet repeated requests see the same numbers.
    uint64_t x = static_cast<uint64_t>(v.id) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint64_t>(day.time_since_epoch().count()) * 0xBF58476D1CE4E5B9ull;
    // Folds high bits into the low ones before the remainder is taken.
    x ^= x >> 31;
    // Gives 20 to 419 requests a day. At the lowest, a variant of 34048 bytes accounts for 680960
    // bytes of traffic.
    t.requests = 20 + static_cast<int64_t>(x % 400);
    t.bytes = t.requests * std::max<int64_t>(v.sizeWhenReady, 1);
    return t;
}

// Runs from the oldest day to today, today included: 7 days means today minus 6 up to today. Days
// are cut at midnight UTC, as in timeText.
std::vector<DayTraffic> lastDays(const VariantRecord& v, int64_t days) {
    const chr::sys_days today = chr::floor<chr::days>(chr::system_clock::now());
    std::vector<DayTraffic> out;
    for (int64_t back = days - 1; back >= 0; --back)
        out.push_back(trafficOn(v, today - chr::days(back)));
    return out;
}

// This calendar month up to today.
std::pair<int64_t, int64_t> monthTraffic(const VariantRecord& v) {
    const chr::sys_days today = chr::floor<chr::days>(chr::system_clock::now());
    // The day number doubles as the length of the range: on the 15th, the last 15 days are exactly
    // the 1st to the 15th.
    const auto dayOfMonth = static_cast<unsigned>(chr::year_month_day(today).day());
    int64_t bytes = 0, requests = 0;
    for (const DayTraffic& d : lastDays(v, dayOfMonth)) {
        bytes += d.bytes;
        requests += d.requests;
    }
    return {bytes, requests};
}

// A free height is written as 0, so variant 7 of file abc at 750 wide ends in
// "/v/7/abc_750x0.jpg". Regenerating leaves the address unchanged, since none of its parts change.
std::string variantURL(const Call& call, const VariantRecord& v) {
    return call.site.baseURL + "/v/" + std::to_string(v.id) + "/" + v.fileID + "_" + std::to_string(v.width) +
           "x" + std::to_string(v.height) + "." + v.format;
}

// The record holds its final size from the moment it is ordered; this hides it until the variant
// is ready, so pending and failed ones show 0.
int64_t shownBytes(const VariantRecord& v) {
    return v.status == "ready" ? v.sizeWhenReady : 0;
}

// The full form for listings. The record has already been advanced by the store, so a new variant
// first appears here as "processing". Month figures are summed afresh on each call and are zero
// unless it is ready and enabled.
utils::json variantJSON(const Call& call, const VariantRecord& v) {
    const auto [bytes, requests] = monthTraffic(v);
    const std::string url = variantURL(call, v);
    return {{"id", v.id},
            {"file_id", v.fileID},
            {"filename", v.filename},
            {"folder_id", v.folderID},
            {"preset_id", v.presetID},
            {"preset_name", v.presetName},
            {"width", v.width},
            {"height", v.height},
            {"fit", v.fit},
            {"engine", VariantStore::kEngine},
            {"url", url},
            {"preview_url", url + "?preview=1"},
            {"bytes", shownBytes(v)},
            {"bytes_str", SizeText(shownBytes(v))},
            {"status", v.status},
            {"enabled", v.enabled},
            {"task_id", v.taskID},
            {"error_message", v.errorMessage},
            {"month_traffic", bytes},
            {"month_traffic_str", SizeText(bytes)},
            {"month_requests", requests},
            {"created_at", v.createdAt},
            {"updated_at", v.updatedAt},
            {"created_at_str", timeText(v.createdAt)},
            {"updated_at_str", timeText(v.updatedAt)}};
}

// The short form for a variant that has just been queued: both callers pass the store's fresh
// copy, so the status is "queued" and the bytes are 0.
utils::json generatedJSON(const Call& call, const VariantRecord& v) {
    return {{"id", v.id},
            {"preset_id", v.presetID},
            {"preset_name", v.presetName},
            {"status", v.status},
            {"url", variantURL(call, v)},
            {"width", v.width},
            {"height", v.height},
            {"task_id", v.taskID},
            {"bytes", shownBytes(v)},
            {"engine", VariantStore::kEngine}};
}

utils::json presetJSON(const VariantPresetRecord& p) {
    return {{"preset_id", p.id},       {"name", p.name},
            {"group", p.group},        {"width", p.width},
            {"height", p.height},      {"fit", p.fit},
            {"quality", p.quality},    {"format", p.format},
            {"size_hint", p.sizeHint}, {"description", p.description}};
}

void presets(Call& call) {
    utils::json flat = utils::json::array(), groups = utils::json::array();
    for (const VariantPresetRecord& p : VariantStore::presets()) {
        flat.push_back(presetJSON(p));
        // The emptiness test must come first, because back() on an empty array is undefined.
        // Comparing with the last group alone relies on the catalogue's order: the first two
        // presets share a group and the third opens the next.
        if (groups.empty() || groups.back()["group"] != p.group)
            groups.push_back({{"group", p.group}, {"presets", utils::json::array()}});
        groups.back()["presets"].push_back(presetJSON(p));
    }
    ReplyOK(call, {{"engine", VariantStore::kEngine},
                   {"engine_label", VariantStore::kEngineLabel},
                   {"presets", flat},
                   {"groups", groups}});
}

void listByFile(Call& call) {
    const std::string fileID = Param(call.query, "file_id");
    if (fileID.empty()) return ReplyFail(call, kCodeBadRequest, "缺少 file_id");
    // Checked before the store is asked, so an unknown file is an error and not an empty list, and
    // a refused request advances nothing. The library is searched with OwnerOf(call), the variants
    // with call.userID.
    if (auto source = call.site.library.file(OwnerOf(call), fileID); !source)
        return ReplyError(call, source.error());
    utils::json variants = utils::json::array();
    for (const VariantRecord& v : call.site.variants.ofFile(call.userID, fileID))
        variants.push_back(variantJSON(call, v));
    ReplyOK(call, {{"file_id", fileID}, {"variants", variants}, {"engine", VariantStore::kEngine}});
}

void manageList(Call& call) {
    int64_t page = ParseInt(Param(call.query, "page"), 1);
    int64_t pageSize = ParseInt(Param(call.query, "page_size"), kDefaultPageSize);
    // The store computes its offset from these values and expects both to be at least 1; the page
    // count below also divides by pageSize.
    if (page < 1) page = 1;
    if (pageSize < 1 || pageSize > kMaxPageSize) pageSize = kDefaultPageSize;
    const VariantStore::Filter filter{Param(call.query, "keyword"), Param(call.query, "status"),
                                      Param(call.query, "enabled")};
    const VariantStore::Page found = call.site.variants.manage(call.userID, filter, page, pageSize);
    utils::json list = utils::json::array();
    for (const VariantRecord& v : found.list)
        list.push_back(variantJSON(call, v));
    // Tells the client which month the month_* figures of the rows belong to, in UTC like the
    // figures themselves.
    const chr::year_month_day today(chr::floor<chr::days>(chr::system_clock::now()));
    // The page count rounds up: 45 variants at 20 a page give (45 + 19) / 20 = 3, and an empty
    // result gives 0 pages.
    ReplyOK(call, {{"list", list},
                   {"total", found.total},
                   {"page", page},
                   {"page_size", pageSize},
                   {"total_page", (found.total + pageSize - 1) / pageSize},
                   {"year", static_cast<int>(today.year())},
                   {"month", static_cast<unsigned>(today.month())}});
}

void generate(Call& call) {
    const std::string fileID = Param(call.form, "file_id");
    if (fileID.empty()) return ReplyFail(call, kCodeBadRequest, "缺少 file_id");
    auto source = call.site.library.file(OwnerOf(call), fileID);
    if (!source) return ReplyError(call, source.error());
    // The store never sees the file itself, so the check that it is an image has to happen here.
    if (!source->image) return ReplyFail(call, kCodeBadRequest, "仅图片文件可以生成变体");
    const std::string preset = Param(call.form, "preset_id");
    VariantOrder order;
    order.fileID = fileID;
    order.filename = source->name;
    order.folderID = source->folderID;
    order.sourceBytes = source->size;
    // A form without preset_id is a custom order, for which the store then demands a positive
    // width. With a catalogue preset, the size and fit read below are ignored.
    order.presetID = preset.empty() ? "custom" : preset;
    order.width = ParseInt(Param(call.form, "width"));
    order.height = ParseInt(Param(call.form, "height"));
    order.fit = Param(call.form, "fit");
    auto made = call.site.variants.generate(call.userID, order);
    if (!made) return ReplyError(call, made.error());
    ReplyOK(call, generatedJSON(call, *made), "已加入生成队列");
}

// A positive id from the form, or a refusal.
std::optional<int64_t> idOf(Call& call) {
    const int64_t id = ParseInt(Param(call.form, "id"));
    if (id > 0) return id;
    // The refusal is already sent at this point, so a caller that gets nullopt must return without
    // replying again. The other form readers below follow the same rule.
    ReplyFail(call, kCodeBadRequest, "缺少变体 id");
    return std::nullopt;
}

// The "ids" field: a JSON array of integers.
std::optional<std::vector<int64_t>> idsOf(Call& call) {
    auto parsed = utils::ParseJSON(Param(call.form, "ids"));
    std::vector<int64_t> ids;
    if (parsed && parsed->is_array()) {
        for (const utils::json& e : *parsed) {
            auto n = utils::StrictInt64(e);
            // Stopping early leaves ids shorter than the array, which the size comparison below
            // turns into a refusal.
            if (!n) break;
            ids.push_back(*n);
        }
        // The list is taken whole or not at all: [3, 5] passes, while [3, "x"] and [] are refused.
        // Ids are not checked for sign or ownership, as the store passes over those the account
        // does not hold.
        if (!ids.empty() && ids.size() == parsed->size()) return ids;
    }
    ReplyFail(call, kCodeBadRequest, "ids 格式错误");
    return std::nullopt;
}

std::optional<int64_t> enabledOf(Call& call) {
    const std::string text = Param(call.form, "enabled");
    // Compares the exact text, so "true" or "01" is refused. This keeps the stored flag to 0 or 1,
    // which the traffic figures and the list filter compare against.
    if (text == "0" || text == "1") return ParseInt(text);
    ReplyFail(call, kCodeBadRequest, "enabled 参数错误");
    return std::nullopt;
}

// Shared ending of the toggle and delete handlers. The store reports zero affected variants as an
// error, so a successful reply has a count of at least 1.
void replyCount(Call& call, const utils::Result<int64_t>& count) {
    if (!count) return ReplyError(call, count.error());
    ReplyOK(call, {{"affected", *count}});
}

// Both fields are read before the store is touched, so a bad value changes nothing. When both are
// wrong, the client hears about the id alone, since one request gets one reply.
void toggle(Call& call) {
    auto id = idOf(call);
    if (!id) return;
    auto enabled = enabledOf(call);
    if (!enabled) return;
    // The braces make a list holding the single id, not a list of that length, so single and batch
    // requests share one store method.
    replyCount(call, call.site.variants.setEnabled(call.userID, {*id}, *enabled));
}

void batchToggle(Call& call) {
    auto ids = idsOf(call);
    if (!ids) return;
    auto enabled = enabledOf(call);
    if (!enabled) return;
    // Ids the account lacks do not stop the rest from changing; the reply's count can therefore be
    // smaller than the list sent.
    replyCount(call, call.site.variants.setEnabled(call.userID, *ids, *enabled));
}

void remove(Call& call) {
    auto id = idOf(call);
    if (!id) return;
    // The variant's status is not looked at, so one that is still queued or processing can be
    // deleted as well.
    replyCount(call, call.site.variants.remove(call.userID, {*id}));
}

void batchRemove(Call& call) {
    auto ids = idsOf(call);
    if (!ids) return;
    replyCount(call, call.site.variants.remove(call.userID, *ids));
}

void regenerate(Call& call) {
    auto id = idOf(call);
    if (!id) return;
    // Works from the stored record alone: the library is not asked for the source file again, and
    // size, format and enabled flag carry over. The reply differs from the earlier one in its task
    // id.
    auto made = call.site.variants.regenerate(call.userID, *id);
    if (!made) return ReplyError(call, made.error());
    ReplyOK(call, generatedJSON(call, *made), "已重新加入生成队列");
}

void trafficStats(Call& call) {
    const int64_t requestedDays = ParseInt(Param(call.query, "days"), 7);
    // Two ranges exist; 14, 0 or any other number falls back to 7 days.
    const int64_t days = requestedDays == 30 ? 30 : 7;
    // Looking up the variant does not advance it, so opening its statistics leaves a queued one
    // queued. A missing or zero id matches nothing, as ids start at 1, and ends as "not found".
    auto v = call.site.variants.find(call.userID, ParseInt(Param(call.query, "id")));
    if (!v) return ReplyError(call, v.error());
    // The month and the period are separate sums: on the 3rd, the month covers 3 days while the
    // period still covers 7 or 30, reaching back into the previous month.
    const auto [monthBytes, monthRequests] = monthTraffic(*v);
    utils::json labels = utils::json::array(), traffic = utils::json::array(), details = utils::json::array();
    int64_t periodBytes = 0, periodRequests = 0;
    for (const DayTraffic& d : lastDays(*v, days)) {
        // The three arrays are filled in step, so the same index means the same day in each,
        // oldest first.
        labels.push_back(d.label);
        traffic.push_back(d.bytes);
        details.push_back({{"date", d.date}, {"traffic", d.bytes}, {"requests", d.requests}});
        periodBytes += d.bytes;
        periodRequests += d.requests;
    }
    ReplyOK(call, {{"id", v->id},
                   {"preset_id", v->presetID},
                   {"preset_name", v->presetName},
                   {"width", v->width},
                   {"height", v->height},
                   {"url", variantURL(call, *v)},
                   {"month_traffic", monthBytes},
                   {"month_traffic_str", SizeText(monthBytes)},
                   {"month_requests", monthRequests},
                   {"period_traffic", periodBytes},
                   {"period_traffic_str", SizeText(periodBytes)},
                   {"period_requests", periodRequests},
                   {"labels", labels},
                   {"traffic", traffic},
                   {"daily_details", details}});
}

// POST /__dev/variants {"fail_next": n}: the next n generations end "failed".
void control(Call& call) {
    // An empty body is read as an empty object, because empty text is not valid JSON.
    auto body = utils::ParseJSON(call.req.body.empty() ? "{}" : call.req.body);
    int64_t failNext = 0;
    // The body is dereferenced after both tests pass; bad JSON and JSON that is not an object
    // share one message.
    const utils::Status decoded =
        body && body->is_object() ? utils::Decoder(*body, "variants").field("fail_next", failNext).status()
                                  : utils::Fail("a JSON object {\"fail_next\": n} is expected");
    if (!decoded) return ReplyText(call.res, 400, decoded.error().message());
    // Clamped before narrowing to int, so a huge number cannot wrap: 5000 becomes 1000 and -1
    // becomes 0. The value replaces the previous count, and 0 cancels failures still waiting.
    call.site.variants.failNext(static_cast<int>(std::clamp<int64_t>(failNext, 0, 1000)));
    ReplyJSON(call.res, 200, {{"success", true}});
}

// These routes share one path and differ by method and the act parameter, so the pair must be
// unique among them.
Route image(std::string method, std::string act, Handler handler) {
    return {std::move(method), "/api", {{"mod", "image"}, {"act", std::move(act)}}, true, std::move(handler)};
}

}  // namespace

void AddVariantRoutes(Router& router) {
    router.add(image("GET", "variant-presets", presets));
    // Although these two listings are GET requests, they change state: each call advances the
    // variants it shows, so polling them is what completes a generation.
    router.add(image("GET", "variant-list", listByFile));
    router.add(image("GET", "variant-manage-list", manageList));
    router.add(image("POST", "variant-generate", generate));
    router.add(image("POST", "variant-toggle", toggle));
    router.add(image("POST", "variant-batch-toggle", batchToggle));
    router.add(image("POST", "variant-delete", remove));
    router.add(image("POST", "variant-batch-delete", batchRemove));
    router.add(image("POST", "variant-regenerate", regenerate));
    router.add(image("GET", "variant-traffic-stats", trafficStats));
    // The test control has its own path and no query parameters to match, apart from the routes
    // that imitate the site.
    router.add({"POST", "/__dev/variants", {}, false, control});
}

}  // namespace devsite
