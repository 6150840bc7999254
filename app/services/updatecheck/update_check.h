#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/site/client.h"
#include "app/utils/config/build_settings.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// The site's public answer to "is there a newer desktop release for this platform?".
namespace updatecheck {

// The platform this build asks for: the site offers the downloads of the platform named.
inline constexpr const char* kPlatform = utils::build::kPlatform;

// Decoded strictly from the reply's data and sent to the UI unchanged.
struct DesktopUpdateCheckData {
    bool UpdateAvailable = false;  // "update_available"
    std::string LatestVersion;     // "latest_version"
    std::string CurrentVersion;    // "current_version"
    std::string Notice;            // "notice"
    int64_t NoticeUpdatedAt = 0;   // "notice_updated_at"
    std::string DownloadURL;       // "download_url"
    std::string DownloadPageURL;   // "download_page_url": absolute or a site path
    std::string Platform;          // "platform"
};
utils::ordered_json ToJSON(const DesktopUpdateCheckData& d);
utils::Status FromJSON(const utils::json& value, DesktopUpdateCheckData& d);

// GET /api/public/desktop-client/update-check?platform=...&current_version=... (both trimmed; an empty
// platform is this build's). Fails with "site_not_configured", sending nothing, without a site address.
utils::Result<DesktopUpdateCheckData> FetchDesktopUpdateCheck(site::Client& client, std::string_view platform,
                                                              std::string_view currentVersion);

}  // namespace updatecheck
