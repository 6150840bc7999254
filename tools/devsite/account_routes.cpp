// The signed-in account: user information, storage and membership, catalogue profile, invitation,
// notice counts and the desktop hand-off to the browser.
#include <cmath>
#include <cstdio>

#include "app/utils/core/encoding.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

constexpr int64_t kInviteReward = 50;

// The site's display text of a byte count: "1.5 GB", "512 B".
std::string sizeText(int64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // 1536 is divided once and becomes 1.5 with unit 1, "KB". The bound on the unit keeps the
    // index inside kUnits, so a huge count stays in "PB" with a number above 1024.
    while (value >= 1024 && unit + 1 < std::size(kUnits))
        value /= 1024, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string out = text;
    // Strips the zeros after the decimals, then a dot left bare: "1.50" becomes "1.5", and
    // "100.00" becomes "100." and then "100". The dot stops the first step from eating the zeros
    // of 100 itself.
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    return out + " " + kUnits[unit];
}

utils::json usage(int64_t used, int64_t limit) {
    // Rounds to two decimals by way of hundredths: 1 of 3 gives 3333.33, then 3333, then 33.33. A
    // limit of zero or less gives 0 instead of a division by zero, and use above the limit gives
    // more than 100.
    const double percent = limit > 0 ? std::round(static_cast<double>(used) * 10000 / limit) / 100 : 0.0;
    return {{"used", used},
            {"limit", limit},
            {"used_str", sizeText(used)},
            {"limit_str", sizeText(limit)},
            {"usage_percent", percent}};
}

// An account without a membership still gets a full object, marked invalid at level 0, so the
// reply has the same keys either way.
utils::json vipJSON(const Account& account) {
    const VIPRecord vip = account.vip.value_or(VIPRecord{false, 0, "普通用户", "", 0, ""});
    return {{"is_valid", vip.valid},     {"level", vip.level},        {"level_name", vip.levelName},
            {"plan_name", vip.planName}, {"expire_at", vip.expireAt}, {"expire_at_str", vip.expireAtStr}};
}

// An unknown user id gives a default Account, not an error, so the handlers built on this still
// reply OK. The result is a copy; changing it would not alter the stored account.
Account currentAccount(const Call& call) {
    return call.site.accounts.account(call.userID).value_or(Account{});
}

void userInfo(Call& call) {
    const Account a = currentAccount(call);
    ReplyOK(call, {{"userid", a.id}, {"username", a.username}, {"email", a.email}, {"vip", vipJSON(a)}});
}

void storage(Call& call) {
    const Account a = currentAccount(call);
    ReplyOK(call, {{"storage", usage(a.storage.used, a.storage.limit)},
                   {"traffic", usage(a.storage.trafficUsed, a.storage.trafficLimit)},
                   {"vip", vipJSON(a)}});
}

// The public address needs both a record and a slug. A record without a slug still reports
// "exists" and its profile, with an empty "public_url"; without a record, "profile" is null.
void catalogProfile(Call& call) {
    const CatalogRecord c = currentAccount(call).catalog;
    const bool published = c.exists && !c.slug.empty();
    ReplyOK(call,
            {{"exists", c.exists},
             {"public_url", published ? call.site.baseURL + "/@" + c.slug : ""},
             {"site_base_url", call.site.baseURL},
             {"profile", c.exists ? utils::json{{"slug", c.slug}, {"status", c.status}} : utils::json()}});
}

// The code is escaped so that a character such as "&" in it cannot end the query value early.
void invite(Call& call) {
    const Account a = currentAccount(call);
    ReplyOK(call,
            {{"invite_code", a.inviteCode},
             {"invite_link", call.site.baseURL + "/register?invite=" + utils::QueryEscape(a.inviteCode)},
             {"reward_coins", kInviteReward}});
}

void noticeCount(Call& call) {
    const NoticeCounts n = currentAccount(call).notices;
    ReplyOK(call, {{"unread_messages", n.unreadMessages}, {"unread_ticket_replies", n.unreadTicketReplies}});
}

// The page the browser lands on after the hand-off: a path on this site, never elsewhere.
std::string safeNext(const utils::json& body) {
    const utils::json* next = utils::FindMember(body, "next");
    const std::string path = next != nullptr && next->is_string() ? next->get<std::string>() : "";
    // Browsers read "//host", or a slash followed by a backslash, as another host, so the leading
    // slash alone is not enough. A missing, non-string or refused value ends at "/dashboard".
    const bool safe = path.starts_with("/") && !path.starts_with("//") &&
                      path.find_first_of(" \t\r\n\\") == std::string::npos &&
                      path.find("://") == std::string::npos;
    return safe ? path : "/dashboard";
}

void desktopHandoff(Call& call) {
    auto body = utils::ParseJSON(call.req.body);
    // Only a body that is not a JSON object is an error; an object without "next" is accepted.
    if (!body || !body->is_object()) return ReplyFail(call, kCodeBadRequest, "无效的请求参数");
    // The checked path is handed over together with the user when the token is issued, and the
    // reply carries only the token.
    const std::string token = call.site.accounts.issueHandoff(call.userID, safeNext(*body));
    ReplyOK(call, {{"path", "/desktop/handoff?token=" + token}});
}

}  // namespace

// Routes on the same path are told apart by their query pairs, so "/api" serves several handlers;
// the invitation alone sits under "/dashboard" and is keyed by "item" instead of "mod".
void AddAccountRoutes(Router& router) {
    router.add({"GET", "/api", {{"mod", "user"}, {"act", "info"}}, true, userInfo});
    router.add({"GET", "/api", {{"mod", "user"}, {"act", "storage"}}, true, storage});
    router.add({"GET", "/api", {{"mod", "catalog"}, {"act", "profile_get"}}, true, catalogProfile});
    router.add({"POST", "/dashboard", {{"item", "invite"}, {"act", "generate"}}, true, invite});
    router.add({"GET", "/api", {{"mod", "notification"}, {"act", "count"}}, true, noticeCount});
    router.add({"POST", "/api", {{"mod", "user"}, {"act", "desktop-handoff"}}, true, desktopHandoff});
}

}  // namespace devsite
