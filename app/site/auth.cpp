#include "app/site/auth.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "app/utils/config/config.h"
#include "app/utils/core/encoding.h"
#include "app/utils/core/loose.h"
#include "app/utils/files/file_io.h"

namespace site {
namespace {

// Needed for the bodies made by utils::EncodeForm and handed to Send; the PostForm calls pass a
// field map and name no type.
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

std::string trimSpace(std::string_view s) {
    return std::string(utils::trimSpace(s));
}

std::string toUpper(std::string s) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The first `limit` bytes of a reply body, marked when cut, for error texts.
std::string cutBody(const std::string& body, size_t limit) {
    // A body of exactly `limit` bytes comes back whole; with a limit of 160, a body of 161 bytes
    // becomes 160 bytes plus "...".
    return body.size() > limit ? body.substr(0, limit) + "..." : body;
}

// A member of a generic payload object by its exact key.
const utils::json* member(const utils::json& object, std::string_view key) {
    // Null, arrays and scalars count as objects without members, so callers need no type check
    // first. The returned pointer points into `object` and is good only while that value lives
    // unchanged.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// For the converters that take a value instead of a pointer. The null is static so that the
// returned reference outlives the call; a missing key and an explicit null look the same to the
// caller.
const utils::json& memberOrNull(const utils::json& object, std::string_view key) {
    static const utils::json null;
    const utils::json* v = member(object, key);
    return v ? *v : null;
}

// A payload the site sends as a generic object: an object, or nothing at all.
utils::Status requireObject(const utils::json& data) {
    // Null passes because member() then finds nothing, which leaves the caller's fields at their
    // defaults.
    if (data.is_object() || data.is_null()) return {};
    return utils::Fail("json: cannot unmarshal " + utils::JSONTypeName(data) + " into value of type map");
}

// The signed-in answer of both login forms: "userid" of any JSON type, "username" and "message".
struct loginData {
    // Kept as raw JSON so that the decoder does not insist on one type; the login functions
    // convert it with utils::toInt64.
    utils::json UserID;
    std::string Username;
    std::string Message;
};
// Used at two depths: on the "data" member of the password form's answer, and on the whole payload
// that PostForm returns in LoginByCode.
utils::Status decodeLoginData(const utils::json& value, loginData& d) {
    return utils::Decoder(value, "loginData")
        .field("userid", d.UserID)
        .field("username", d.Username)
        .field("message", d.Message)
        .status();
}

// The password form's own answer (not the envelope): "success", "message" and the user in "data".
struct loginReply {
    bool Success = false;
    std::string Message;
    loginData Data;
};

// Fails both for text that is not JSON and for a member the decoder rejects; Login answers the two
// cases alike.
utils::Result<loginReply> decodeLoginReply(const std::string& body) {
    utils::Result<utils::json> doc = utils::ParseJSON(body);
    if (!doc) return utils::Fail(doc.error());
    loginReply r;
    utils::Status s = utils::Decoder(*doc, "loginResp")
                          .field("success", r.Success)
                          .field("message", r.Message)
                          .record("data", r.Data, decodeLoginData)
                          .status();
    if (!s) return utils::Fail(s.error());
    return r;
}

struct replyHead {
    bool Success = false;
    std::string Message;
};

// CheckCaptcha needs the parse failure kept apart from a reply that says no: an error here means
// the answer could not be read, while Success false means the site refused the code.
utils::Result<replyHead> decodeReplyHead(const std::string& body) {
    utils::Result<utils::json> doc = utils::ParseJSON(body);
    if (!doc) return utils::Fail(doc.error());
    replyHead head;
    utils::Status s =
        utils::Decoder(*doc, "reply").field("success", head.Success).field("message", head.Message).status();
    if (!s) return utils::Fail(s.error());
    return head;
}

// Stores a freshly signed-in user, writes the session file and prefers the site's fuller record.
UserInfo signIn(Client& c, const UserInfo& user) {
    // The user is stored and saved before Me is asked, so the login holds even if that request
    // fails.
    c.SetUser(user, true);
    (void)c.saveSession();  // the session stays valid in memory when the file cannot be written
    // A failed Me is not a failed login: the caller then gets the id and name known from the login
    // reply.
    if (utils::Result<UserInfo> full = Me(c)) return *full;
    return user;
}

struct vipReading {
    bool Valid = false;
    int64_t Level = 0;
    std::string LevelName;
    std::string PlanName;
    int64_t ExpireAt = 0;
    std::string ExpireAtStr;
};

// Expects the "vip" object itself. Me and Storage both read it through here, so the two show the
// same level, plan and expiry text for the same data.
vipReading readVIP(const utils::json& vip) {
    vipReading r;
    r.Valid = utils::toBool(memberOrNull(vip, "is_valid"));
    r.Level = utils::toInt64(memberOrNull(vip, "level"));
    r.LevelName = utils::looseText(member(vip, "level_name"));
    r.PlanName = utils::looseText(member(vip, "plan_name"));
    r.ExpireAt = utils::toInt64(memberOrNull(vip, "expire_at"));
    r.ExpireAtStr = utils::looseText(member(vip, "expire_at_str"));
    // The site's own wording wins. Without it, level 2 with expire_at 0 gives "永久有效", while level
    // 0 leaves the text empty.
    if (r.ExpireAtStr.empty()) r.ExpireAtStr = formatVIPExpire(r.Level, r.ExpireAt);
    return r;
}

// Two overloads exist because UserInfo and StorageInfo name their fields differently. A field
// added to vipReading has to be copied in both.
void applyVIP(const vipReading& r, UserInfo& u) {
    u.VIP = r.Valid;
    u.VIPLevel = r.Level;
    u.VIPLevelName = r.LevelName;
    u.VIPPlanName = r.PlanName;
    u.VIPExpireAt = r.ExpireAt;
    u.VIPExpireAtStr = r.ExpireAtStr;
}

void applyVIP(const vipReading& r, StorageInfo& s) {
    s.VIPValid = r.Valid;
    s.VIPLevel = r.Level;
    s.VIPLevelName = r.LevelName;
    s.VIPPlanName = r.PlanName;
    s.VIPExpireAt = r.ExpireAt;
    s.VIPExpireAtStr = r.ExpireAtStr;
}

struct quotaReading {
    int64_t Used = 0;
    int64_t Limit = 0;
    std::string UsedStr;
    std::string LimitStr;
    double Percent = 0;
};

quotaReading readQuota(const utils::json& section) {
    quotaReading q;
    q.Used = utils::toInt64(memberOrNull(section, "used"));
    q.Limit = utils::toInt64(memberOrNull(section, "limit"));
    q.UsedStr = utils::looseText(member(section, "used_str"));
    q.LimitStr = utils::looseText(member(section, "limit_str"));
    // Only a JSON number is taken: a percentage sent as text, or none at all, stays 0 and is not
    // worked out from used and limit.
    if (const utils::json* p = member(section, "usage_percent"); p && p->is_number())
        q.Percent = p->get<double>();
    return q;
}

// The slug of a public address such as "https://host/@shop?x": the text after the first "/@" up to
// "/", "?" or "#".
std::string slugFromPublicURL(const std::string& url) {
    const size_t at = url.find("/@");
    if (at == std::string::npos) return {};
    const std::string rest = url.substr(at + 2);
    return trimSpace(rest.substr(0, rest.find_first_of("/?#")));
}

// Flattens two levels of the reply: Slug and Status come from the nested "profile" object, the
// other fields from the top level.
struct catalogProfileReply {
    bool Exists = false;
    std::string PublicURL;
    std::string SiteBaseURL;
    std::string Slug;
    int64_t Status = 0;
};

utils::Status decodeCatalogInner(const utils::json& value, catalogProfileReply& r) {
    return utils::Decoder(value, "catalogProfile").field("slug", r.Slug).field("status", r.Status).status();
}

// Passes `r` itself to the nested decoder, so both levels fill the same struct.
utils::Status decodeCatalogReply(const utils::json& value, catalogProfileReply& r) {
    return utils::Decoder(value, "catalogProfileResp")
        .field("exists", r.Exists)
        .field("public_url", r.PublicURL)
        .field("site_base_url", r.SiteBaseURL)
        .record("profile", r, decodeCatalogInner)
        .status();
}

}  // namespace

utils::ordered_json ToJSON(const CaptchaInfo& c) {
    return {{"image", c.Image}, {"key", c.Key}};
}

utils::ordered_json ToJSON(const StorageInfo& s) {
    utils::ordered_json out = {{"used", s.Used},
                               {"limit", s.Limit},
                               {"used_str", s.UsedStr},
                               {"limit_str", s.LimitStr},
                               {"usage_percent", s.UsagePercent},
                               {"traffic_used", s.TrafficUsed},
                               {"traffic_limit", s.TrafficLimit},
                               {"traffic_used_str", s.TrafficUsedStr},
                               {"traffic_limit_str", s.TrafficLimitStr},
                               {"traffic_usage_percent", s.TrafficUsagePercent},
                               {"vip_valid", s.VIPValid},
                               {"vip_level", s.VIPLevel},
                               {"vip_level_name", s.VIPLevelName},
                               {"vip_plan_name", s.VIPPlanName},
                               {"vip_expire_at", s.VIPExpireAt},
                               {"vip_expire_at_str", s.VIPExpireAtStr}};
    // The two JSON types differ, so Raw crosses over as text. A null or empty Raw adds no "raw"
    // key.
    if (!s.Raw.empty()) out["raw"] = utils::ordered_json::parse(s.Raw.dump());
    return out;
}

utils::ordered_json ToJSON(const CatalogProfile& p) {
    return {{"exists", p.Exists},
            {"public_url", p.PublicURL},
            {"site_base_url", p.SiteBaseURL},
            {"slug", p.Slug},
            {"status", p.Status}};
}

// Gives a path relative to the site, such as "/@shop", and an empty string unless the profile
// exists, has status 1 and has a slug that is not blank.
std::string CatalogPreviewPath(const CatalogProfile& p) {
    const std::string slug = trimSpace(p.Slug);
    if (!p.Exists || p.Status != 1 || slug.empty()) return {};
    return "/@" + slug;
}

utils::ordered_json ToJSON(const InviteInfo& i) {
    return {{"invite_code", i.InviteCode}, {"invite_link", i.InviteLink}, {"reward_coins", i.RewardCoins}};
}

utils::Status FromJSON(const utils::json& value, InviteInfo& i) {
    return utils::Decoder(value, "InviteInfo")
        .field("invite_code", i.InviteCode)
        .field("invite_link", i.InviteLink)
        .field("reward_coins", i.RewardCoins)
        .status();
}

utils::ordered_json ToJSON(const NotificationCount& n) {
    return {{"unread_messages", n.UnreadMessages}, {"unread_ticket_replies", n.UnreadTicketReplies}};
}

utils::Status FromJSON(const utils::json& value, NotificationCount& n) {
    return utils::Decoder(value, "NotificationCount")
        .field("unread_messages", n.UnreadMessages)
        .field("unread_ticket_replies", n.UnreadTicketReplies)
        .status();
}

std::string formatVIPExpire(int64_t level, int64_t expireAt) {
    // Tested before the expiry: an account without a VIP level may also have 0 there and must not
    // be shown as permanent.
    if (level <= 0) return {};
    if (expireAt == 0) return "永久有效";
    // Read as seconds since the epoch and shown as a local date, so one value can give different
    // days in different time zones.
    const std::time_t t = static_cast<std::time_t>(expireAt);
    const std::tm local = utils::LocalTime(t);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return std::string(buf, n);
}

// Uses Send and checks "success" itself. The key in the result belongs to the image and has to go
// back with the user's answer.
utils::Result<CaptchaInfo> FetchCaptcha(Client& c) {
    utils::Result<Client::Response> resp = c.Send("GET", "/?mod=register&act=captcha", "", "");
    if (!resp) return utils::Fail(resp.error());
    utils::Result<utils::json> doc = utils::ParseJSON(resp->body);
    if (!doc) return utils::Fail(doc.error());
    bool success = false;
    std::string message;
    CaptchaInfo info;
    utils::Status s = utils::Decoder(*doc, "captchaResp")
                          .field("success", success)
                          .field("image", info.Image)
                          .field("key", info.Key)
                          .field("message", message)
                          .status();
    if (!s) return utils::Fail(s.error());
    // The site's message matters only on refusal; an empty one is replaced so that the error
    // always has a text.
    if (success) return info;
    return utils::Fail(message.empty() ? "fetch captcha failed" : message);
}

utils::Status CheckCaptcha(Client& c, std::string_view answer, std::string_view key) {
    // Typed case does not matter for this check: " ab3d " is sent as "AB3D".
    const std::string code = toUpper(trimSpace(answer));
    const std::string captchaKey = trimSpace(key);
    if (code.empty() || captchaKey.empty()) return utils::Fail("请先填写图形验证码");
    const std::string form = utils::EncodeForm({{"captcha", code}, {"captcha_key", captchaKey}});
    utils::Result<Client::Response> resp =
        c.Send("POST", "/?mod=register&act=check_captcha", kFormType, form);
    // A failed request and an unreadable reply share one "try again" text; a wrong answer gets the
    // site's own message further down.
    if (!resp) return utils::Fail("验证码校验失败，请重试");
    utils::Result<replyHead> head = decodeReplyHead(resp->body);
    if (!head) return utils::Fail("验证码校验失败，请重试");
    if (head->Success) return {};
    const std::string message = trimSpace(head->Message);
    return utils::Fail(message.empty() ? "验证码错误" : message);
}

utils::Result<UserInfo> Login(Client& c, std::string_view username, std::string_view password, bool remember,
                              std::string_view answer, std::string_view key) {
    const std::string user = trimSpace(username);
    const std::string pass = trimSpace(password);
    const std::string code = trimSpace(answer);
    const std::string captchaKey = trimSpace(key);
    if (user.empty() || pass.empty()) return utils::Fail("用户名或密码不能为空");
    if (code.empty() || captchaKey.empty()) return utils::Fail("请先填写图形验证码");
    // A refused captcha returns before the login form is posted and leaves the current session
    // alone. From the post onward, every failure clears it.
    if (utils::Status s = CheckCaptcha(c, code, captchaKey); !s) return utils::Fail(s.error());

    std::map<std::string, std::string> fields{
        {"username", user}, {"password", pass}, {"captcha", code}, {"captcha_key", captchaKey}};
    // The field is left out when not wanted, rather than sent with another value.
    if (remember) fields["remember"] = "1";
    utils::Result<Client::Response> resp = c.Send("POST", "/login", kFormType, utils::EncodeForm(fields));
    if (!resp) {
        c.ClearSession();
        return utils::Fail(resp.error());
    }

    utils::Result<loginReply> reply = decodeLoginReply(resp->body);
    if (!reply) {
        c.ClearSession();
        // Quotes up to 160 bytes of the body, since a reply that is not the expected JSON is
        // otherwise hard to diagnose.
        return utils::Fail("登录响应无效: " + cutBody(resp->body, 160));
    }
    if (!reply->Success) {
        c.ClearSession();
        return utils::Fail(reply->Message.empty() ? "登录失败" : reply->Message);
    }
    UserInfo signedIn;
    signedIn.ID = utils::toInt64(reply->Data.UserID);
    // Falls back to the name that was typed when the reply carries none.
    signedIn.Username = reply->Data.Username.empty() ? user : reply->Data.Username;
    return signIn(c, signedIn);
}

// Does no checks of its own on the address or the captcha fields, so a blank one is reported by
// whatever error PostForm returns.
utils::Status SendEmailCode(Client& c, std::string_view email, std::string_view answer,
                            std::string_view key) {
    utils::Result<utils::json> r =
        c.PostForm("/api?mod=user&act=send-email-code", {{"type", "login"},
                                                         {"email", trimSpace(email)},
                                                         {"captcha", trimSpace(answer)},
                                                         {"captcha_key", trimSpace(key)}});
    if (!r) return utils::Fail(r.error());
    return {};
}

utils::Result<UserInfo> LoginByCode(Client& c, std::string_view email, std::string_view code, bool remember) {
    const std::string mail = trimSpace(email);
    std::map<std::string, std::string> fields{{"email", mail}, {"email_code", trimSpace(code)}};
    if (remember) fields["remember"] = "1";
    utils::Result<utils::json> r = c.PostForm("/api?mod=user&act=login-by-code", fields);
    loginData data;
    // Folds a failed request and an undecodable payload into one status, so that a single branch
    // clears the session for both.
    utils::Status s = r ? decodeLoginData(*r, data) : utils::Status(utils::Fail(r.error()));
    if (!s) {
        c.ClearSession();
        return utils::Fail(s.error());
    }
    UserInfo signedIn;
    signedIn.ID = utils::toInt64(data.UserID);
    signedIn.Username = data.Username.empty() ? mail : data.Username;
    return signIn(c, signedIn);
}

void Logout(Client& c) {
    c.ClearSession();
}

// An error returns before SetUser, so the user the Client already holds stays as it was.
utils::Result<UserInfo> Me(Client& c) {
    utils::Result<utils::json> r = c.GetJSON("/api?mod=user&act=info");
    if (!r) return utils::Fail(r.error());
    if (utils::Status s = requireObject(*r); !s) return utils::Fail(s.error());
    const utils::json& data = *r;
    UserInfo u;
    u.ID = utils::toInt64(memberOrNull(data, "userid"));
    u.Username = utils::looseText(member(data, "username"));
    u.Email = utils::looseText(member(data, "email"));
    if (const utils::json* vip = member(data, "vip"); vip && vip->is_object()) applyVIP(readVIP(*vip), u);
    // An id above 0 or a name is enough to count as signed in. A null payload yields neither, so
    // it stores an empty user marked as not signed in.
    c.SetUser(u, u.ID > 0 || !u.Username.empty());
    (void)c.saveSession();  // the in-memory session stays valid when the file cannot be written
    return u;
}

utils::Result<StorageInfo> Storage(Client& c) {
    utils::Result<utils::json> r = c.GetJSON("/api?mod=user&act=storage");
    if (!r) return utils::Fail(r.error());
    if (utils::Status s = requireObject(*r); !s) return utils::Fail(s.error());
    StorageInfo info;
    // Keeps the whole payload, including members not read below, for ToJSON to pass on as "raw".
    info.Raw = *r;
    // The three sections are independent: one that is missing or not an object keeps its defaults
    // and does not fail the call.
    if (const utils::json* storage = member(*r, "storage"); storage && storage->is_object()) {
        const quotaReading q = readQuota(*storage);
        info.Used = q.Used;
        info.Limit = q.Limit;
        info.UsedStr = q.UsedStr;
        info.LimitStr = q.LimitStr;
        info.UsagePercent = q.Percent;
    }
    if (const utils::json* traffic = member(*r, "traffic"); traffic && traffic->is_object()) {
        const quotaReading q = readQuota(*traffic);
        info.TrafficUsed = q.Used;
        info.TrafficLimit = q.Limit;
        info.TrafficUsedStr = q.UsedStr;
        info.TrafficLimitStr = q.LimitStr;
        info.TrafficUsagePercent = q.Percent;
    }
    if (const utils::json* vip = member(*r, "vip"); vip && vip->is_object()) {
        const vipReading reading = readVIP(*vip);
        applyVIP(reading, info);
        // Carries the fresh VIP state over to the Client's user, which would otherwise keep the
        // values from the last Me.
        c.UpdateUserIfSignedIn([&](UserInfo& user) { applyVIP(reading, user); });
    }
    return info;
}

utils::Result<CatalogProfile> CatalogProfileGet(Client& c) {
    // The second half of the snapshot is the signed-in flag; without it no request is made.
    if (!c.UserSnapshot().second) return utils::Fail("not logged in");
    utils::Result<utils::json> r = c.GetJSON("/api?mod=catalog&act=profile_get");
    if (!r) return utils::Fail(r.error());
    catalogProfileReply reply;
    if (utils::Status s = decodeCatalogReply(*r, reply); !s) return utils::Fail(s.error());
    CatalogProfile p{.Exists = reply.Exists,
                     .PublicURL = trimSpace(reply.PublicURL),
                     .SiteBaseURL = trimSpace(reply.SiteBaseURL),
                     .Slug = trimSpace(reply.Slug),
                     .Status = reply.Status};
    if (p.Slug.empty() && p.PublicURL.starts_with("http")) p.Slug = slugFromPublicURL(p.PublicURL);
    return p;
}

utils::Result<InviteInfo> FetchInviteLink(Client& c) {
    if (!c.UserSnapshot().second) return utils::Fail("not logged in");
    utils::Result<utils::json> r = c.PostForm("/dashboard?item=invite&act=generate", {});
    if (!r) return utils::Fail(r.error());
    InviteInfo info;
    if (utils::Status s = FromJSON(*r, info); !s) return utils::Fail(s.error());
    // A well-formed reply can still lack the link; failing here means a returned InviteInfo always
    // has one.
    if (trimSpace(info.InviteLink).empty()) return utils::Fail("empty invite link");
    return info;
}

// Has no signed-in check of its own, unlike the catalog and invite calls: the outcome rests on the
// request.
utils::Result<NotificationCount> FetchNotificationCount(Client& c) {
    utils::Result<utils::json> r = c.GetJSON("/api?mod=notification&act=count");
    if (!r) return utils::Fail(r.error());
    NotificationCount n;
    if (utils::Status s = FromJSON(*r, n); !s) return utils::Fail(s.error());
    return n;
}

}  // namespace site
