#include "app/services/auth/service.h"

#include <algorithm>

#include "app/site/auth.h"
#include "app/site/handoff.h"
#include "app/utils/config/config.h"
#include "app/utils/core/version.h"
#include "app/utils/urlrules/urlrules.h"
#include "platform/browser.h"

namespace auth {
namespace {

constexpr const char* kSeparator = "；";
constexpr const char* kHomepageSettings = "/dashboard?item=homepage";
constexpr const char* kNoPublicPage = "尚未开通或未公开公共主页，已打开主页设置";

LoginResult answer(bool success, std::string message = {}, std::string username = {}) {
    LoginResult r;
    r.Success = success;
    r.Message = std::move(message);
    r.Username = std::move(username);
    return r;
}

LoginResult failed(const utils::Error& error) {
    return answer(false, error.message());
}

// An empty value leaves the key out altogether, so a reader of the JSON must take a missing key as
// empty.
template <typename J>
void putIfNotEmpty(J& out, const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
}

// The record's keys without the site's raw answer.
utils::json storageMap(const site::StorageInfo& s) {
    utils::json out(site::ToJSON(s));
    out.erase("raw");
    return out;
}

// The fallback flag says that the settings page was tried in place of the public page; it stays
// true when opening the settings page failed too, so it has to be read together with success.
utils::json previewMap(bool success, bool fallback, const std::string& message) {
    return {{"success", success}, {"fallback_settings", fallback}, {"message", message}};
}

}  // namespace

utils::ordered_json ToJSON(const LoginResult& r) {
    utils::ordered_json out = {{"success", r.Success}, {"message", r.Message}};
    putIfNotEmpty(out, "username", r.Username);
    return out;
}

utils::ordered_json ToJSON(const CaptchaResult& r) {
    utils::ordered_json out = {{"success", r.Success}, {"enabled", r.Enabled}};
    putIfNotEmpty(out, "image", r.Image);
    putIfNotEmpty(out, "key", r.Key);
    putIfNotEmpty(out, "captcha_id", r.CaptchaID);
    putIfNotEmpty(out, "message", r.Message);
    return out;
}

utils::ordered_json ToJSON(const SessionInfo& s) {
    utils::ordered_json out = {{"logged_in", s.LoggedIn}, {"base_url", s.BaseURL}};
    putIfNotEmpty(out, "username", s.Username);
    if (s.UserID != 0) out["user_id"] = s.UserID;
    putIfNotEmpty(out, "active_profile_id", s.ActiveProfileID);
    putIfNotEmpty(out, "active_profile_name", s.ActiveProfile);
    putIfNotEmpty(out, "version", s.Version);
    // The validity flag, the level and the expiry are written even when false or 0, unlike the
    // texts around them, so these keys can be relied on for a signed-out user as well.
    out["vip_valid"] = s.VIPValid;
    out["vip_level"] = s.VIPLevel;
    putIfNotEmpty(out, "vip_level_name", s.VIPLevelName);
    putIfNotEmpty(out, "vip_plan_name", s.VIPPlanName);
    out["vip_expire_at"] = s.VIPExpireAt;
    putIfNotEmpty(out, "vip_expire_at_str", s.VIPExpireAtStr);
    return out;
}

Service::Service(site::Client& client) : client_(client) {}

void Service::SetContext(platform::Shell* shell) {
    shell_ = shell;
}

SessionInfo Service::GetSession() {
    const utils::ConfigPtr config = utils::GetConfig();
    const utils::SiteProfile active = utils::ActiveProfile();
    SessionInfo info;
    // The configuration pointer may be null; the address is then reported as an empty string.
    info.BaseURL = config ? config->SiteBaseURL : std::string();
    info.ActiveProfileID = active.ID;
    info.ActiveProfile = active.Name;
    info.Version = utils::kAppVersion;
    const auto [user, loggedIn] = client_.UserSnapshot();
    // Signed out, the summary still carries the address, profile and version set above, while the
    // user fields keep their defaults: ToJSON then omits username and user_id and writes vip_valid
    // false.
    if (!loggedIn) return info;
    info.LoggedIn = true;
    info.Username = user.Username;
    info.UserID = user.ID;
    info.VIPValid = user.VIP;
    info.VIPLevel = user.VIPLevel;
    info.VIPLevelName = user.VIPLevelName;
    info.VIPPlanName = user.VIPPlanName;
    info.VIPExpireAt = user.VIPExpireAt;
    info.VIPExpireAtStr = user.VIPExpireAtStr;
    return info;
}

std::vector<utils::SiteProfile> Service::ListProfiles() {
    return utils::ListProfiles();
}

utils::Result<utils::SiteProfile> Service::AddProfile(const std::string& name, const std::string& baseURL) {
    return utils::AddProfile(name, baseURL);
}

// Profiles share the one site: the session is reloaded with the service's own address, whatever a
// session file or an old profile entry says.
LoginResult Service::RemoveProfile(const std::string& id) {
    if (utils::Status s = utils::RemoveProfile(id); !s) return failed(s.error());
    // Read after the removal, so the session is reloaded for whichever profile is active by then.
    // A failed removal has already returned and leaves the client's session alone.
    const utils::SiteProfile active = utils::ActiveProfile();
    client_.ReloadSessionForProfile(active.ID, utils::DefaultSiteURL());
    return answer(true);
}

LoginResult Service::SwitchProfile(const std::string& id) {
    utils::Result<utils::SiteProfile> profile = utils::SwitchProfile(id);
    if (!profile) return failed(profile.error());
    // The reload must come before site::Me below, which would otherwise ask with the session of
    // the profile being left.
    client_.ReloadSessionForProfile(profile->ID, utils::DefaultSiteURL());
    utils::LoadConfig();
    utils::Result<site::UserInfo> user = site::Me(client_);
    // The switch itself has succeeded by now, so a failed user query, whatever its cause, still
    // answers success: the message asks for a new sign-in and the username stays empty.
    if (!user) return answer(true, "已切换站点，请重新登录");
    return answer(true, {}, user->Username);
}

utils::Status Service::SetSiteURL(const std::string& /*ignored*/) {
    const std::string site = utils::DefaultSiteURL();
    // The client takes the address first, so it keeps it even when saving the profiles below fails
    // and that error is returned.
    client_.SetBaseURL(site);
    std::vector<utils::SiteProfile> list = utils::ListProfiles();
    std::string activeID = utils::ActiveProfileID();
    auto it = std::ranges::find(list, activeID, &utils::SiteProfile::ID);
    // An active ID that matches no entry is replaced by the first profile's: with profiles "a" and
    // "b" and active "c", "a" gets the address and is saved as active. An empty list has no first
    // entry, so the ID then stays as it was.
    if (it == list.end() && !list.empty()) {
        it = list.begin();
        activeID = it->ID;
    }
    // Still at the end only when the list is empty; dereferencing it then would be undefined
    // behaviour.
    if (it != list.end()) it->BaseURL = site;
    if (utils::Status s = utils::SaveProfiles(list, activeID); !s) return s;
    utils::LoadConfig();
    return {};
}

CaptchaResult Service::FetchCaptcha() {
    utils::Result<site::CaptchaInfo> captcha = site::FetchCaptcha(client_);
    CaptchaResult out;
    if (!captcha) {
        out.Message = captcha.error().message();
        return out;
    }
    out.Success = true;
    // Derived from the picture alone: a successful answer without an image means that no captcha
    // has to be shown, and Success stays true.
    out.Enabled = !captcha->Image.empty();
    out.Image = captcha->Image;
    out.Key = captcha->Key;
    out.CaptchaID = captcha->Key;
    return out;
}

LoginResult Service::Login(const std::string& username, const std::string& password, bool remember,
                           const std::string& captchaAnswer, const std::string& captchaKey) {
    utils::Result<site::UserInfo> user =
        site::Login(client_, username, password, remember, captchaAnswer, captchaKey);
    if (!user) return failed(user.error());
    // The name comes from the site's answer, not from what was typed, so the UI shows the account
    // as the site knows it.
    return answer(true, "登录成功", user->Username);
}

LoginResult Service::SendEmailCode(const std::string& email, const std::string& captchaAnswer,
                                   const std::string& captchaKey) {
    if (utils::Status s = site::SendEmailCode(client_, email, captchaAnswer, captchaKey); !s)
        return failed(s.error());
    return answer(true, "验证码已发送");
}

LoginResult Service::LoginByCode(const std::string& email, const std::string& code, bool remember) {
    utils::Result<site::UserInfo> user = site::LoginByCode(client_, email, code, remember);
    if (!user) return failed(user.error());
    // Here the caller supplied only an email and a code, so the site's answer is the source of the
    // username.
    return answer(true, "登录成功", user->Username);
}

LoginResult Service::Logout() {
    client_.ClearSession();
    // Clearing the session keeps the cookie store, whose session cookie would sign the next call in
    // again: signing out starts the profile afresh (the session file is already gone).
    client_.ReloadSessionForProfile(utils::ActiveProfileID(), utils::DefaultSiteURL());
    return answer(true, "已退出");
}

LoginResult Service::RefreshMe() {
    utils::Result<site::UserInfo> user = site::Me(client_);
    // Unlike SwitchProfile, where the same query is a follow-up step, the query is the whole task
    // here, so its error makes the answer a failure.
    if (!user) return failed(user.error());
    return answer(true, {}, user->Username);
}

utils::Result<utils::json> Service::GetStorage() {
    utils::Result<site::StorageInfo> storage = site::Storage(client_);
    if (!storage) return utils::Fail(storage.error());
    return storageMap(*storage);
}

utils::Result<utils::json> Service::GetNotificationCount() {
    utils::Result<site::NotificationCount> counts = site::FetchNotificationCount(client_);
    if (!counts) return utils::Fail(counts.error());
    return utils::json{{"unread_messages", counts->UnreadMessages},
                       {"unread_ticket_replies", counts->UnreadTicketReplies}};
}

utils::json Service::GetInviteLink() {
    utils::Result<site::InviteInfo> invite = site::FetchInviteLink(client_);
    if (!invite) return {{"success", false}, {"message", invite.error().message()}};
    return {{"success", true},
            {"invite_code", invite->InviteCode},
            {"invite_link", invite->InviteLink},
            {"reward_coins", invite->RewardCoins}};
}

utils::json Service::Ping() {
    // Worked out before the check, so that a failure can be told apart: empty_url true means no
    // address is set (blanks count as none), false means the address is there but the check
    // failed.
    const bool emptyURL = utils::trimSpace(client_.BaseURL()).empty();
    if (utils::Status s = client_.CheckServerReachable(); !s)
        return {{"ok", false}, {"message", s.error().message()}, {"empty_url", emptyURL}};
    return {{"ok", true}, {"empty_url", false}};
}

LoginResult Service::OpenSiteInBrowser(const std::string& target) {
    std::string t(utils::trimSpace(target));
    // The default is applied after trimming, so a target of blanks alone also opens the dashboard.
    if (t.empty() || t == "/") t = "/dashboard";
    if (t.starts_with("https://") || t.starts_with("http://")) return openAbsolute(t);
    return openSitePath(std::move(t));
}

LoginResult Service::openAbsolute(const std::string& url) {
    // One copy of the address serves both the resolution and the list of allowed hosts, so the two
    // cannot disagree within a call.
    const std::string base = client_.BaseURL();
    utils::Result<std::string> resolved = utils::ResolveOpenURL(url, base, utils::DefaultAllowedHosts(base));
    if (!resolved) return failed(resolved.error());
    if (auto opened = platform::OpenURL(*resolved); !opened) return answer(false, opened.error());
    return answer(true, "已在浏览器打开");
}

LoginResult Service::openSitePath(std::string path) {
    // Gives relative targets a leading slash: "dashboard" becomes "/dashboard", while "/dashboard"
    // passes unchanged.
    if (!path.starts_with('/')) path.insert(0, "/");
    utils::Result<std::string> url = site::BrowserOpenURL(client_, path);
    if (!url) return failed(url.error());
    if (auto opened = platform::OpenURL(*url); !opened) return answer(false, opened.error());
    // Chooses the wording of the message only; the page has already been opened at this point.
    const bool signedIn = client_.UserSnapshot().second;
    return answer(true, signedIn ? "已在浏览器打开，并同步当前登录账号" : "已在浏览器打开主站");
}

utils::json Service::OpenCatalogHomepagePreview() {
    utils::Result<site::CatalogProfile> profile = site::CatalogProfileGet(client_);
    if (!profile) {
        // The reason for the failed profile query is kept in both outcomes: alone when the
        // settings page opens, and joined by the separator to the browser's error when that fails
        // too.
        const std::string why = profile.error().message();
        const LoginResult opened = OpenSiteInBrowser(kHomepageSettings);
        if (opened.Success) return previewMap(true, true, why);
        return previewMap(false, true, why + kSeparator + opened.Message);
    }
    // An empty path means there is no public page to show, which leads to the settings page below
    // with a fixed explanation.
    if (const std::string path = site::CatalogPreviewPath(*profile); !path.empty()) {
        const LoginResult opened = OpenSiteInBrowser(path);
        // A public page that exists but cannot be opened is reported directly, with the fallback
        // flag false; the settings page is not tried.
        if (!opened.Success) return previewMap(false, false, opened.Message);
        utils::json out = previewMap(true, false, opened.Message);
        out["path"] = path;
        return out;
    }
    const LoginResult opened = OpenSiteInBrowser(kHomepageSettings);
    if (opened.Success) return previewMap(true, true, kNoPublicPage);
    return previewMap(false, true, std::string(kNoPublicPage) + kSeparator + opened.Message);
}

utils::Status Service::OpenRegisterPage() {
    const std::string base = client_.BaseURL();
    // With a blank address there is nothing to resolve against: no page opens and the caller gets
    // no error.
    if (utils::trimSpace(base).empty()) return {};
    utils::Result<std::string> url =
        utils::ResolveOpenURL("/register", base, utils::DefaultAllowedHosts(base));
    if (!url) return utils::Fail(url.error());
    if (auto opened = platform::OpenURL(*url); !opened) return utils::Fail(opened.error());
    return {};
}

}  // namespace auth
