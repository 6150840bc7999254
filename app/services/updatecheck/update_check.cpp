#include "app/services/updatecheck/update_check.h"

#include "app/utils/config/config.h"
#include "app/utils/core/encoding.h"

namespace updatecheck {

utils::ordered_json ToJSON(const DesktopUpdateCheckData& d) {
    return {{"update_available", d.UpdateAvailable},  {"latest_version", d.LatestVersion},
            {"current_version", d.CurrentVersion},    {"notice", d.Notice},
            {"notice_updated_at", d.NoticeUpdatedAt}, {"download_url", d.DownloadURL},
            {"download_page_url", d.DownloadPageURL}, {"platform", d.Platform}};
}

utils::Status FromJSON(const utils::json& value, DesktopUpdateCheckData& d) {
    // A null reply succeeds and leaves the record untouched. For a freshly made record that means
    // UpdateAvailable is false, so nothing is announced.
    if (value.is_null()) return {};
    if (!value.is_object())
        return utils::Fail("json: cannot unmarshal " + utils::JSONTypeName(value) +
                           " into DesktopUpdateCheckData");
    return utils::Decoder(value, "DesktopUpdateCheckData")
        .field("update_available", d.UpdateAvailable)
        .field("latest_version", d.LatestVersion)
        .field("current_version", d.CurrentVersion)
        .field("notice", d.Notice)
        .field("notice_updated_at", d.NoticeUpdatedAt)
        .field("download_url", d.DownloadURL)
        .field("download_page_url", d.DownloadPageURL)
        .field("platform", d.Platform)
        .status();
}

utils::Result<DesktopUpdateCheckData> FetchDesktopUpdateCheck(site::Client& client, std::string_view platform,
                                                              std::string_view currentVersion) {
    if (utils::trimSpace(client.BaseURL()).empty()) return utils::Fail("site_not_configured");
    std::string_view name = utils::trimSpace(platform);
    if (name.empty()) name = kPlatform;
    // Both values are escaped because a version such as "1.2.0+5" contains a plus sign, which a
    // query string may otherwise turn into a space.
    const std::string path = "/api/public/desktop-client/update-check?platform=" + utils::QueryEscape(name) +
                             "&current_version=" + utils::QueryEscape(utils::trimSpace(currentVersion));
    utils::Result<utils::json> data = client.GetJSON(path);
    if (!data) return utils::Fail(data.error());
    DesktopUpdateCheckData out;
    if (utils::Status s = FromJSON(*data, out); !s) return utils::Fail(s.error());
    return out;
}

}  // namespace updatecheck
