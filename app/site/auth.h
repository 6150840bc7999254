#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/site/client.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// Signing in and out, and the account readings of the signed-in user.
namespace site {

struct CaptchaInfo {
    std::string Image;  // "image": an image source the UI shows unchanged
    std::string Key;    // "key": sent back with the answer
};
utils::ordered_json ToJSON(const CaptchaInfo& c);

struct StorageInfo {
    int64_t Used = 0;                // "used" (bytes)
    int64_t Limit = 0;               // "limit"
    std::string UsedStr;             // "used_str"
    std::string LimitStr;            // "limit_str"
    double UsagePercent = 0;         // "usage_percent"
    int64_t TrafficUsed = 0;         // "traffic_used"
    int64_t TrafficLimit = 0;        // "traffic_limit"
    std::string TrafficUsedStr;      // "traffic_used_str"
    std::string TrafficLimitStr;     // "traffic_limit_str"
    double TrafficUsagePercent = 0;  // "traffic_usage_percent"
    bool VIPValid = false;           // "vip_valid"
    int64_t VIPLevel = 0;            // "vip_level"
    std::string VIPLevelName;        // "vip_level_name"
    std::string VIPPlanName;         // "vip_plan_name"
    int64_t VIPExpireAt = 0;         // "vip_expire_at"
    std::string VIPExpireAtStr;      // "vip_expire_at_str"
    utils::json Raw;                 // "raw": the whole payload; omitted when empty
};
utils::ordered_json ToJSON(const StorageInfo& s);

struct CatalogProfile {
    bool Exists = false;      // "exists"
    std::string PublicURL;    // "public_url"
    std::string SiteBaseURL;  // "site_base_url"
    std::string Slug;         // "slug"
    int64_t Status = 0;       // "status"
};
utils::ordered_json ToJSON(const CatalogProfile& p);
// "/@" + slug for a published profile (exists, status 1, a slug); otherwise "".
std::string CatalogPreviewPath(const CatalogProfile& p);

struct InviteInfo {
    std::string InviteCode;   // "invite_code"
    std::string InviteLink;   // "invite_link"
    int64_t RewardCoins = 0;  // "reward_coins"
};
utils::ordered_json ToJSON(const InviteInfo& i);
utils::Status FromJSON(const utils::json& value, InviteInfo& i);

struct NotificationCount {
    int64_t UnreadMessages = 0;       // "unread_messages"
    int64_t UnreadTicketReplies = 0;  // "unread_ticket_replies"
};
utils::ordered_json ToJSON(const NotificationCount& n);
utils::Status FromJSON(const utils::json& value, NotificationCount& n);

utils::Result<CaptchaInfo> FetchCaptcha(Client& c);
// Checks the answer (upper-cased) against the captcha key.
utils::Status CheckCaptcha(Client& c, std::string_view answer, std::string_view key);
// Checks the captcha, then signs in. A refused or unreadable answer signs the client out; a failed
// captcha check leaves the session as it was.
utils::Result<UserInfo> Login(Client& c, std::string_view username, std::string_view password, bool remember,
                              std::string_view answer, std::string_view key);
utils::Status SendEmailCode(Client& c, std::string_view email, std::string_view answer, std::string_view key);
utils::Result<UserInfo> LoginByCode(Client& c, std::string_view email, std::string_view code, bool remember);
void Logout(Client& c);

// Reads the user record and stores it; an empty user leaves the client signed out in memory.
utils::Result<UserInfo> Me(Client& c);
// Also refreshes the membership of the signed-in user (in memory only).
utils::Result<StorageInfo> Storage(Client& c);
utils::Result<CatalogProfile> CatalogProfileGet(Client& c);
utils::Result<InviteInfo> FetchInviteLink(Client& c);
// Named apart from the record it returns, which already owns the name in this namespace.
utils::Result<NotificationCount> FetchNotificationCount(Client& c);

// The membership expiry as shown: "" below level 1, "永久有效" without an expiry, else the local date
// as YYYY-MM-DD.
std::string formatVIPExpire(int64_t level, int64_t expireAt);

}  // namespace site
