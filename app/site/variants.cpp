#include "app/site/variants.h"

#include <map>

#include "app/site/strict_lists.h"
#include "app/utils/config/config.h"
#include "app/utils/core/encoding.h"

namespace site {
namespace {

constexpr int64_t kDefaultPageSize = 20;
constexpr int64_t kMaxPageSize = 50;

// Returns an owned string because the results are stored in maps and moved into form fields, where
// a view into the caller's text could dangle. Text made of spaces alone comes back empty, which is
// what the blank checks below rely on.
std::string trimmed(std::string_view s) {
    return std::string(utils::trimSpace(s));
}

// Decodes an optional list of records. T picks the FromJSON overload that runs on each element, so
// a new record type needs its own overload in this namespace before it can be used here.
template <typename T>
utils::Status records(const utils::json& value, std::optional<std::vector<T>>& out) {
    return lists::Optional(value, out, [](const utils::json& e, T& item) { return FromJSON(e, item); });
}

// The common ending of calls that return a record. A failed request is passed on before decoding
// starts, and a decoding failure returns just its error, so a half-filled record never reaches the
// caller.
template <typename T>
utils::Result<T> decoded(const utils::Result<utils::json>& reply) {
    if (!reply) return utils::Fail(reply.error());
    T record;
    if (utils::Status s = FromJSON(*reply, record); !s) return utils::Fail(s.error());
    return record;
}

// The ending of calls that return no record: the reply's content is dropped, and success means no
// more than that the client reported no error.
utils::Status discard(const utils::Result<utils::json>& reply) {
    if (!reply) return utils::Fail(reply.error());
    return {};
}

// Takes the map by value so that it can add "mod" to its own copy; a "mod" given by the caller
// would be overwritten. Values go through EncodeForm, so keywords and ids must be handed over
// unencoded. The POST calls write "mod" and "act" into the address themselves, since their map
// becomes the form.
std::string imageQuery(std::map<std::string, std::string> fields) {
    fields["mod"] = "image";
    return "/api?" + utils::EncodeForm(fields);
}

// Compact, in the given order: 7 and 9 give "[7,9]".
std::string idsText(const std::vector<int64_t>& ids) {
    // A vector of integers becomes a JSON array of numbers, duplicates included. An empty one
    // would give "[]", but both batch calls refuse that before coming here.
    return utils::DumpJSON(utils::json(ids));
}

// Used where the value is an instruction: 2 or -1 is an error here instead of counting as "on".
// The list filter treats such values differently and just leaves them out.
utils::Status checkEnabled(int64_t enabled) {
    if (enabled != 0 && enabled != 1) return utils::Fail("enabled must be 0 or 1");
    return {};
}

}  // namespace

// The braces become a JSON object only because every entry is a pair that starts with a string;
// one entry of another shape would turn the whole value into an array. The ordered type keeps the
// keys in the order written here.
utils::ordered_json ToJSON(const VariantPreset& p) {
    return {{"preset_id", p.PresetID}, {"name", p.Name},
            {"group", p.Group},        {"width", p.Width},
            {"height", p.Height},      {"fit", p.Fit},
            {"quality", p.Quality},    {"format", p.Format},
            {"size_hint", p.SizeHint}, {"description", p.Description}};
}

// The chain fills the record field by field, and status() at the end gives the outcome of the
// whole chain. Fields may already be set when it fails, so the record should be used only after
// success.
utils::Status FromJSON(const utils::json& value, VariantPreset& p) {
    return utils::Decoder(value, "site.VariantPreset")
        .field("preset_id", p.PresetID)
        .field("name", p.Name)
        .field("group", p.Group)
        .field("width", p.Width)
        .field("height", p.Height)
        .field("fit", p.Fit)
        .field("quality", p.Quality)
        .field("format", p.Format)
        .field("size_hint", p.SizeHint)
        .field("description", p.Description)
        .status();
}

utils::ordered_json ToJSON(const VariantPresetGroup& g) {
    return {{"group", g.Group}, {"presets", lists::RecordsToJSON(g.Presets)}};
}

// Decoding nests here: a presets reply decodes its groups through this function, which in turn
// decodes each group's presets with the VariantPreset overload.
utils::Status FromJSON(const utils::json& value, VariantPresetGroup& g) {
    return utils::Decoder(value, "site.VariantPresetGroup")
        .field("group", g.Group)
        .record("presets", g.Presets,
                lists::Field("site.VariantPresetGroup", "presets", records<VariantPreset>))
        .status();
}

utils::ordered_json ToJSON(const VariantPresetsResult& r) {
    return {{"engine", r.Engine},
            {"engine_label", r.EngineLabel},
            {"presets", lists::RecordsToJSON(r.Presets)},
            {"groups", lists::RecordsToJSON(r.Groups)}};
}

// The flat list and the grouped list are decoded independently. Neither is built from the other or
// compared with it, and either can be absent while the other is present.
utils::Status FromJSON(const utils::json& value, VariantPresetsResult& r) {
    return utils::Decoder(value, "site.VariantPresetsResult")
        .field("engine", r.Engine)
        .field("engine_label", r.EngineLabel)
        .record("presets", r.Presets,
                lists::Field("site.VariantPresetsResult", "presets", records<VariantPreset>))
        .record("groups", r.Groups,
                lists::Field("site.VariantPresetsResult", "groups", records<VariantPresetGroup>))
        .status();
}

// The "_str" texts are written as stored, not derived from the numbers beside them, so code that
// changes Bytes or a time must also change its text. Enabled stays a number, 0 or 1, and does not
// become a JSON boolean.
utils::ordered_json ToJSON(const ImageVariant& v) {
    return {{"id", v.ID},
            {"file_id", v.FileID},
            {"filename", v.Filename},
            {"folder_id", v.FolderID},
            {"preset_id", v.PresetID},
            {"preset_name", v.PresetName},
            {"width", v.Width},
            {"height", v.Height},
            {"fit", v.Fit},
            {"engine", v.Engine},
            {"url", v.URL},
            {"preview_url", v.PreviewURL},
            {"bytes", v.Bytes},
            {"bytes_str", v.BytesStr},
            {"status", v.Status},
            {"enabled", v.Enabled},
            {"task_id", v.TaskID},
            {"error_message", v.ErrorMessage},
            {"month_traffic", v.MonthTraffic},
            {"month_traffic_str", v.MonthTrafficStr},
            {"month_requests", v.MonthRequests},
            {"created_at", v.CreatedAt},
            {"updated_at", v.UpdatedAt},
            {"created_at_str", v.CreatedAtStr},
            {"updated_at_str", v.UpdatedAtStr}};
}

// Serves both the variants of one file and the management list, so a change here affects both
// replies.
utils::Status FromJSON(const utils::json& value, ImageVariant& v) {
    return utils::Decoder(value, "site.ImageVariant")
        .field("id", v.ID)
        .field("file_id", v.FileID)
        .field("filename", v.Filename)
        .field("folder_id", v.FolderID)
        .field("preset_id", v.PresetID)
        .field("preset_name", v.PresetName)
        .field("width", v.Width)
        .field("height", v.Height)
        .field("fit", v.Fit)
        .field("engine", v.Engine)
        .field("url", v.URL)
        .field("preview_url", v.PreviewURL)
        .field("bytes", v.Bytes)
        .field("bytes_str", v.BytesStr)
        .field("status", v.Status)
        .field("enabled", v.Enabled)
        .field("task_id", v.TaskID)
        .field("error_message", v.ErrorMessage)
        .field("month_traffic", v.MonthTraffic)
        .field("month_traffic_str", v.MonthTrafficStr)
        .field("month_requests", v.MonthRequests)
        .field("created_at", v.CreatedAt)
        .field("updated_at", v.UpdatedAt)
        .field("created_at_str", v.CreatedAtStr)
        .field("updated_at_str", v.UpdatedAtStr)
        .status();
}

utils::ordered_json ToJSON(const VariantListResult& r) {
    return {{"file_id", r.FileID}, {"variants", lists::RecordsToJSON(r.Variants)}, {"engine", r.Engine}};
}

utils::Status FromJSON(const utils::json& value, VariantListResult& r) {
    return utils::Decoder(value, "site.VariantListResult")
        .field("file_id", r.FileID)
        .record("variants", r.Variants,
                lists::Field("site.VariantListResult", "variants", records<ImageVariant>))
        .field("engine", r.Engine)
        .status();
}

utils::ordered_json ToJSON(const VariantManageListResult& r) {
    return {{"list", lists::RecordsToJSON(r.List)},
            {"total", r.Total},
            {"page", r.Page},
            {"page_size", r.PageSize},
            {"total_page", r.TotalPage},
            {"year", r.Year},
            {"month", r.Month}};
}

// Page and page size are taken from the reply, not from the request. After asking with a size of
// 200, which is sent as 20, a caller should page by the values found here.
utils::Status FromJSON(const utils::json& value, VariantManageListResult& r) {
    return utils::Decoder(value, "site.VariantManageListResult")
        .record("list", r.List, lists::Field("site.VariantManageListResult", "list", records<ImageVariant>))
        .field("total", r.Total)
        .field("page", r.Page)
        .field("page_size", r.PageSize)
        .field("total_page", r.TotalPage)
        .field("year", r.Year)
        .field("month", r.Month)
        .status();
}

utils::ordered_json ToJSON(const VariantGenerateResult& r) {
    return {
        {"id", r.ID},       {"preset_id", r.PresetID}, {"preset_name", r.PresetName}, {"status", r.Status},
        {"url", r.URL},     {"width", r.Width},        {"height", r.Height},          {"task_id", r.TaskID},
        {"bytes", r.Bytes}, {"engine", r.Engine}};
}

// Shared by generating and regenerating. The record carries a status and a task id next to the
// URL, so success of the call alone does not say that the image is ready.
utils::Status FromJSON(const utils::json& value, VariantGenerateResult& r) {
    return utils::Decoder(value, "site.VariantGenerateResult")
        .field("id", r.ID)
        .field("preset_id", r.PresetID)
        .field("preset_name", r.PresetName)
        .field("status", r.Status)
        .field("url", r.URL)
        .field("width", r.Width)
        .field("height", r.Height)
        .field("task_id", r.TaskID)
        .field("bytes", r.Bytes)
        .field("engine", r.Engine)
        .status();
}

utils::ordered_json ToJSON(const VariantTrafficStats& s) {
    return {{"id", s.ID},
            {"preset_id", s.PresetID},
            {"preset_name", s.PresetName},
            {"width", s.Width},
            {"height", s.Height},
            {"url", s.URL},
            {"month_traffic", s.MonthTraffic},
            {"month_traffic_str", s.MonthTrafficStr},
            {"month_requests", s.MonthRequests},
            {"period_traffic", s.PeriodTraffic},
            {"period_traffic_str", s.PeriodTrafficStr},
            {"period_requests", s.PeriodRequests},
            {"labels", lists::ToJSON(s.Labels)},
            {"traffic", lists::ToJSON(s.Traffic)},
            {"daily_details", lists::ToJSON(s.DailyDetails)}};
}

// The three lists are decoded separately and their lengths are not compared, so check each one for
// presence and size before indexing one by another. Entries of "daily_details" stay raw JSON,
// which leaves their inner keys for the reader to check.
utils::Status FromJSON(const utils::json& value, VariantTrafficStats& s) {
    return utils::Decoder(value, "site.VariantTrafficStats")
        .field("id", s.ID)
        .field("preset_id", s.PresetID)
        .field("preset_name", s.PresetName)
        .field("width", s.Width)
        .field("height", s.Height)
        .field("url", s.URL)
        .field("month_traffic", s.MonthTraffic)
        .field("month_traffic_str", s.MonthTrafficStr)
        .field("month_requests", s.MonthRequests)
        .field("period_traffic", s.PeriodTraffic)
        .field("period_traffic_str", s.PeriodTrafficStr)
        .field("period_requests", s.PeriodRequests)
        .record("labels", s.Labels, lists::Field("site.VariantTrafficStats", "labels", lists::Strings))
        .record("traffic", s.Traffic, lists::Field("site.VariantTrafficStats", "traffic", lists::Int64s))
        .record("daily_details", s.DailyDetails,
                lists::Field("site.VariantTrafficStats", "daily_details", lists::Objects))
        .status();
}

utils::Result<VariantPresetsResult> VariantPresets(Client& c) {
    return decoded<VariantPresetsResult>(c.GetJSON("/api?mod=image&act=variant-presets"));
}

utils::Result<VariantListResult> VariantList(Client& c, std::string_view fileID) {
    // Trimming comes before the check, so "  " is refused without a request, and " a1 " is sent as
    // "a1".
    const std::string id = trimmed(fileID);
    if (id.empty()) return utils::Fail("file_id required");
    return decoded<VariantListResult>(c.GetJSON(imageQuery({{"act", "variant-list"}, {"file_id", id}})));
}

utils::Result<VariantManageListResult> VariantManageList(Client& c, int64_t page, int64_t pageSize,
                                                         std::string_view keyword, std::string_view status,
                                                         std::string_view enabled) {
    if (page <= 0) page = 1;
    // A size that is too large falls back to the default and is not cut to the maximum: 50 stays
    // 50, but 51 becomes 20.
    if (pageSize < 1 || pageSize > kMaxPageSize) pageSize = kDefaultPageSize;
    std::map<std::string, std::string> fields{{"act", "variant-manage-list"},
                                              {"page", std::to_string(page)},
                                              {"page_size", std::to_string(pageSize)}};
    // Anything else, such as "2" or "true", is dropped without an error, and the list then comes
    // back unfiltered by this field.
    if (std::string e = trimmed(enabled); e == "0" || e == "1") fields["enabled"] = std::move(e);
    if (std::string k = trimmed(keyword); !k.empty()) fields["keyword"] = std::move(k);
    if (std::string s = trimmed(status); !s.empty()) fields["status"] = std::move(s);
    return decoded<VariantManageListResult>(c.GetJSON(imageQuery(std::move(fields))));
}

utils::Result<VariantGenerateResult> VariantGenerate(Client& c, const VariantGenerateRequest& request) {
    const std::string fileID = trimmed(request.FileID);
    if (fileID.empty()) return utils::Fail("file_id required");
    std::string presetID = trimmed(request.PresetID);
    // A preset of "  " with width 800 and height 0 sends preset_id=custom and width=800, with no
    // height field. A named preset does not suppress the sizes: any above 0 go along with it.
    std::map<std::string, std::string> form{{"file_id", fileID},
                                            {"preset_id", presetID.empty() ? "custom" : presetID}};
    if (request.Width > 0) form["width"] = std::to_string(request.Width);
    if (request.Height > 0) form["height"] = std::to_string(request.Height);
    if (std::string fit = trimmed(request.Fit); !fit.empty()) form["fit"] = std::move(fit);
    return decoded<VariantGenerateResult>(c.PostForm("/api?mod=image&act=variant-generate", form));
}

utils::Status VariantToggle(Client& c, int64_t id, int64_t enabled) {
    if (id <= 0) return utils::Fail("id required");
    if (utils::Status s = checkEnabled(enabled); !s) return s;
    // The reply is not returned, so a caller that shows the variant's state has to change its own
    // copy or fetch the list again.
    return discard(c.PostForm("/api?mod=image&act=variant-toggle",
                              {{"enabled", std::to_string(enabled)}, {"id", std::to_string(id)}}));
}

utils::Status VariantBatchToggle(Client& c, const std::vector<int64_t>& ids, int64_t enabled) {
    if (ids.empty()) return utils::Fail("ids required");
    if (utils::Status s = checkEnabled(enabled); !s) return s;
    // The whole list travels in one request: ids 7 and 9 with enabled 1 send ids=[7,9] and
    // enabled=1. The result is a single status, with no outcome per id.
    return discard(c.PostForm("/api?mod=image&act=variant-batch-toggle",
                              {{"enabled", std::to_string(enabled)}, {"ids", idsText(ids)}}));
}

utils::Status VariantDelete(Client& c, int64_t id) {
    if (id <= 0) return utils::Fail("id required");
    return discard(c.PostForm("/api?mod=image&act=variant-delete", {{"id", std::to_string(id)}}));
}

utils::Status VariantBatchDelete(Client& c, const std::vector<int64_t>& ids) {
    if (ids.empty()) return utils::Fail("ids required");
    return discard(c.PostForm("/api?mod=image&act=variant-batch-delete", {{"ids", idsText(ids)}}));
}

// Sends the variant's id alone; preset and size cannot be changed this way, which takes a new
// VariantGenerate call.
utils::Result<VariantGenerateResult> VariantRegenerate(Client& c, int64_t id) {
    if (id <= 0) return utils::Fail("id required");
    return decoded<VariantGenerateResult>(
        c.PostForm("/api?mod=image&act=variant-regenerate", {{"id", std::to_string(id)}}));
}

utils::Result<VariantTrafficStats> FetchVariantTrafficStats(Client& c, int64_t id, int64_t days) {
    if (id <= 0) return utils::Fail("id required");
    // There is no rounding to the nearer period: 29 and 31 both become 7. The caller is not told
    // of the change, so a heading should not repeat the number it passed in.
    if (days != 7 && days != 30) days = 7;
    return decoded<VariantTrafficStats>(c.GetJSON(imageQuery(
        {{"act", "variant-traffic-stats"}, {"days", std::to_string(days)}, {"id", std::to_string(id)}})));
}

}  // namespace site
