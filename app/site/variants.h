#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/site/client.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// Image variants: resized copies of a stored image that the site makes from a preset (grouped by
// marketplace or use) or a custom size, each with its own CDN URL and traffic. Replies are decoded
// strictly; lists the site leaves out stay absent (null in JSON). The argument rules are checked
// before anything is sent.
namespace site {

struct VariantPreset {
    std::string PresetID;     // "preset_id": sent back when generating
    std::string Name;         // "name"
    std::string Group;        // "group": marketplace or use
    int64_t Width = 0;        // "width" (pixels)
    int64_t Height = 0;       // "height"; 0: free height
    std::string Fit;          // "fit"
    int64_t Quality = 0;      // "quality"
    std::string Format;       // "format"
    std::string SizeHint;     // "size_hint"
    std::string Description;  // "description"
};
utils::ordered_json ToJSON(const VariantPreset& p);
utils::Status FromJSON(const utils::json& value, VariantPreset& p);

struct VariantPresetGroup {
    std::string Group;                                  // "group"
    std::optional<std::vector<VariantPreset>> Presets;  // "presets"
};
utils::ordered_json ToJSON(const VariantPresetGroup& g);
utils::Status FromJSON(const utils::json& value, VariantPresetGroup& g);

struct VariantPresetsResult {
    std::string Engine;                                     // "engine"
    std::string EngineLabel;                                // "engine_label"
    std::optional<std::vector<VariantPreset>> Presets;      // "presets": the flat catalogue
    std::optional<std::vector<VariantPresetGroup>> Groups;  // "groups": the same, by group
};
utils::ordered_json ToJSON(const VariantPresetsResult& r);
utils::Status FromJSON(const utils::json& value, VariantPresetsResult& r);

struct ImageVariant {
    int64_t ID = 0;               // "id"
    std::string FileID;           // "file_id": the source file
    std::string Filename;         // "filename"
    int64_t FolderID = 0;         // "folder_id"
    std::string PresetID;         // "preset_id": "custom" for a custom size
    std::string PresetName;       // "preset_name"
    int64_t Width = 0;            // "width"
    int64_t Height = 0;           // "height"; 0: free
    std::string Fit;              // "fit"
    std::string Engine;           // "engine"
    std::string URL;              // "url"
    std::string PreviewURL;       // "preview_url"
    int64_t Bytes = 0;            // "bytes"
    std::string BytesStr;         // "bytes_str"
    std::string Status;           // "status": "queued", "processing", "ready" or "failed"
    int64_t Enabled = 0;          // "enabled": 1 enabled, 0 disabled
    std::string TaskID;           // "task_id"
    std::string ErrorMessage;     // "error_message"
    int64_t MonthTraffic = 0;     // "month_traffic" (bytes)
    std::string MonthTrafficStr;  // "month_traffic_str"
    int64_t MonthRequests = 0;    // "month_requests"
    int64_t CreatedAt = 0;        // "created_at"
    int64_t UpdatedAt = 0;        // "updated_at"
    std::string CreatedAtStr;     // "created_at_str"
    std::string UpdatedAtStr;     // "updated_at_str"
};
utils::ordered_json ToJSON(const ImageVariant& v);
utils::Status FromJSON(const utils::json& value, ImageVariant& v);

struct VariantListResult {
    std::string FileID;                                 // "file_id"
    std::optional<std::vector<ImageVariant>> Variants;  // "variants"
    std::string Engine;                                 // "engine"
};
utils::ordered_json ToJSON(const VariantListResult& r);
utils::Status FromJSON(const utils::json& value, VariantListResult& r);

struct VariantManageListResult {
    std::optional<std::vector<ImageVariant>> List;  // "list"
    int64_t Total = 0;                              // "total"
    int64_t Page = 0;                               // "page"
    int64_t PageSize = 0;                           // "page_size"
    int64_t TotalPage = 0;                          // "total_page"
    int64_t Year = 0;                               // "year"
    int64_t Month = 0;                              // "month"
};
utils::ordered_json ToJSON(const VariantManageListResult& r);
utils::Status FromJSON(const utils::json& value, VariantManageListResult& r);

// What generating needs; sent as form fields.
struct VariantGenerateRequest {
    std::string FileID;
    std::string PresetID;  // blank: a custom size
    int64_t Width = 0;     // sent only when above 0
    int64_t Height = 0;    // sent only when above 0
    std::string Fit;       // sent only when not blank
};

struct VariantGenerateResult {
    int64_t ID = 0;          // "id"
    std::string PresetID;    // "preset_id"
    std::string PresetName;  // "preset_name"
    std::string Status;      // "status"
    std::string URL;         // "url"
    int64_t Width = 0;       // "width"
    int64_t Height = 0;      // "height"
    std::string TaskID;      // "task_id"
    int64_t Bytes = 0;       // "bytes"
    std::string Engine;      // "engine"
};
utils::ordered_json ToJSON(const VariantGenerateResult& r);
utils::Status FromJSON(const utils::json& value, VariantGenerateResult& r);

struct VariantTrafficStats {
    int64_t ID = 0;                                        // "id"
    std::string PresetID;                                  // "preset_id"
    std::string PresetName;                                // "preset_name"
    int64_t Width = 0;                                     // "width"
    int64_t Height = 0;                                    // "height"
    std::string URL;                                       // "url"
    int64_t MonthTraffic = 0;                              // "month_traffic"
    std::string MonthTrafficStr;                           // "month_traffic_str"
    int64_t MonthRequests = 0;                             // "month_requests"
    int64_t PeriodTraffic = 0;                             // "period_traffic"
    std::string PeriodTrafficStr;                          // "period_traffic_str"
    int64_t PeriodRequests = 0;                            // "period_requests"
    std::optional<std::vector<std::string>> Labels;        // "labels"
    std::optional<std::vector<int64_t>> Traffic;           // "traffic"
    std::optional<std::vector<utils::json>> DailyDetails;  // "daily_details"
};
utils::ordered_json ToJSON(const VariantTrafficStats& s);
utils::Status FromJSON(const utils::json& value, VariantTrafficStats& s);

utils::Result<VariantPresetsResult> VariantPresets(Client& c);
// "file_id required" for a blank file id.
utils::Result<VariantListResult> VariantList(Client& c, std::string_view fileID);
// A page of 0 or less asks for page 1, a page size outside 1..50 for 20; `enabled` filters only when
// it is exactly "0" or "1" (trimmed); a blank keyword or status is not sent.
utils::Result<VariantManageListResult> VariantManageList(Client& c, int64_t page, int64_t pageSize,
                                                         std::string_view keyword, std::string_view status,
                                                         std::string_view enabled);
// "file_id required" for a blank file id; a blank preset id asks for a custom size.
utils::Result<VariantGenerateResult> VariantGenerate(Client& c, const VariantGenerateRequest& request);
// "id required" for an id of 0 or less, then "enabled must be 0 or 1".
utils::Status VariantToggle(Client& c, int64_t id, int64_t enabled);
// "ids required" for an empty list, then "enabled must be 0 or 1". The ids go as one JSON array text.
utils::Status VariantBatchToggle(Client& c, const std::vector<int64_t>& ids, int64_t enabled);
utils::Status VariantDelete(Client& c, int64_t id);
utils::Status VariantBatchDelete(Client& c, const std::vector<int64_t>& ids);
utils::Result<VariantGenerateResult> VariantRegenerate(Client& c, int64_t id);
// Named apart from the record it returns. Only 7 and 30 days are asked for; any other count asks
// for 7.
utils::Result<VariantTrafficStats> FetchVariantTrafficStats(Client& c, int64_t id, int64_t days);

}  // namespace site
