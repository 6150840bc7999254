#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/site/client.h"
#include "app/utils/config/profiles.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace platform {
class Shell;
}

// Everything the UI asks about the signed-in user: the session summary, the captcha and both ways of
// signing in, signing out, the account's figures, notices and invitation, the site profiles, the
// reachability check and the site's own pages in the browser. Failures come back inside the result
// (success false and the error's text), so the UI always receives a value, except for the few methods
// that return an error.
namespace auth {

// The answer of the sign-in type calls.
struct LoginResult {
    bool Success = false;  // "success"
    std::string Message;   // "message"
    std::string Username;  // "username", omitted when empty
};
utils::ordered_json ToJSON(const LoginResult& r);

struct CaptchaResult {
    bool Success = false;   // "success"
    bool Enabled = false;   // "enabled": the site sent a picture
    std::string Image;      // "image", omitted when empty
    std::string Key;        // "key", omitted when empty
    std::string CaptchaID;  // "captcha_id" (the key again), omitted when empty
    std::string Message;    // "message", omitted when empty
};
utils::ordered_json ToJSON(const CaptchaResult& r);

// The session summary; read from memory and the configuration, never from the site.
struct SessionInfo {
    bool LoggedIn = false;        // "logged_in"
    std::string BaseURL;          // "base_url"
    std::string Username;         // "username", omitted when empty
    int64_t UserID = 0;           // "user_id", omitted when 0
    std::string ActiveProfileID;  // "active_profile_id", omitted when empty
    std::string ActiveProfile;    // "active_profile_name", omitted when empty
    std::string Version;          // "version", omitted when empty
    bool VIPValid = false;        // "vip_valid"
    int64_t VIPLevel = 0;         // "vip_level"
    std::string VIPLevelName;     // "vip_level_name", omitted when empty
    std::string VIPPlanName;      // "vip_plan_name", omitted when empty
    int64_t VIPExpireAt = 0;      // "vip_expire_at"
    std::string VIPExpireAtStr;   // "vip_expire_at_str", omitted when empty
};
utils::ordered_json ToJSON(const SessionInfo& s);

class Service {
  public:
    explicit Service(site::Client& client);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called once by the start-up hook.
    void SetContext(platform::Shell* shell);

    SessionInfo GetSession();
    std::vector<utils::SiteProfile> ListProfiles();
    utils::Result<utils::SiteProfile> AddProfile(const std::string& name, const std::string& baseURL);
    LoginResult RemoveProfile(const std::string& id);
    LoginResult SwitchProfile(const std::string& id);
    // The argument is not used: the site address is always the service's own.
    utils::Status SetSiteURL(const std::string& ignored);

    CaptchaResult FetchCaptcha();
    LoginResult Login(const std::string& username, const std::string& password, bool remember,
                      const std::string& captchaAnswer, const std::string& captchaKey);
    LoginResult SendEmailCode(const std::string& email, const std::string& captchaAnswer,
                              const std::string& captchaKey);
    LoginResult LoginByCode(const std::string& email, const std::string& code, bool remember);
    LoginResult Logout();
    LoginResult RefreshMe();

    utils::Result<utils::json> GetStorage();
    utils::Result<utils::json> GetNotificationCount();
    // {"success", "invite_code", "invite_link", "reward_coins"} or {"success": false, "message"}.
    utils::json GetInviteLink();
    // {"ok", "empty_url"} and, when not reachable, "message".
    utils::json Ping();

    // A site path (handed over with the session when signed in) or an absolute URL on the service's
    // own hosts; "" and "/" open the dashboard.
    LoginResult OpenSiteInBrowser(const std::string& target);
    // {"success", "fallback_settings", "message"} and "path" when the public page was opened.
    utils::json OpenCatalogHomepagePreview();
    utils::Status OpenRegisterPage();

  private:
    LoginResult openAbsolute(const std::string& url);
    LoginResult openSitePath(std::string path);

    site::Client& client_;
    // Set once at start-up, before the UI can call anything; read-only afterwards.
    platform::Shell* shell_ = nullptr;
};

}  // namespace auth
