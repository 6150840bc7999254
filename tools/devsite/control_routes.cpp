// The controls under /__dev/ for tests and demos that run the simulator as a separate process: the
// same knobs as the in-process Server methods. They are neither logged nor subject to faults.
#include "tools/devsite/site.h"

namespace devsite {
namespace {

using Kind = Server::Fault::Kind;

// These spellings are the whole set a client may send as "kind". The error text in decodeFault
// repeats them by hand, so a new entry here needs a matching change there.
const std::map<std::string, Kind> kKinds = {{"status", Kind::Status},
                                            {"html", Kind::HtmlPage},
                                            {"not_json", Kind::NotJson},
                                            {"drop", Kind::Drop},
                                            {"delay", Kind::Delay}};

// The JSON object of a control request's body, or a 400 reply.
std::optional<utils::json> bodyObject(Call& call) {
    // An empty body is read as {}, so a bare POST works where every member is optional. A POST to
    // /__dev/unauthorized with no body, for example, simply turns the switch on.
    auto body = utils::ParseJSON(call.req.body.empty() ? "{}" : call.req.body);
    if (body && body->is_object()) return *body;
    // Two failures share this reply: valid JSON of another type, such as [1], gets the fixed text,
    // and unparsable input gets the parser's own message. The 400 is already written when nullopt
    // comes back, so callers just return.
    ReplyText(call.res, 400, body ? "a JSON object is expected" : body.error().message());
    return std::nullopt;
}

void done(Call& call) {
    ReplyJSON(call.res, 200, {{"success", true}});
}

// An empty answer stands for an unknown key and becomes a 404. The answer itself goes out as plain
// text, without a JSON wrapper.
void captchaAnswer(Call& call) {
    const std::string answer = call.site.accounts.captchaAnswer(Param(call.query, "key"));
    if (answer.empty()) return ReplyText(call.res, 404, "no such captcha");
    ReplyText(call.res, 200, answer);
}

void emailCode(Call& call) {
    const std::string code = call.site.accounts.emailCode(Param(call.query, "email"));
    if (code.empty()) return ReplyText(call.res, 404, "no code was sent to that address");
    ReplyText(call.res, 200, code);
}

// Fills the fault from the body and checks it before anything reaches the fault table. The locals
// hold the defaults, so {"path": "/api"} gives one serving of kind Status with status 0, which
// ServeFaultReply later turns into a 500.
utils::Status decodeFault(const utils::json& body, Server::Fault& fault) {
    // The numbers are decoded as 64-bit values so that the range checks and caps below see what
    // the client sent, before the casts to int could change it.
    int64_t count = 1, status = 0, delayMs = 0;
    std::string kind = "status";
    auto decoded = utils::Decoder(body, "fault")
                       .field("path", fault.path)
                       .field("count", count)
                       .field("status", status)
                       .field("kind", kind)
                       .field("delay_ms", delayMs)
                       .field("body", fault.body)
                       .status();
    if (!decoded) return decoded;
    // faultMatches compares the path part exactly with the request's path, so a fault without the
    // leading slash could not match a path that has one.
    if (!fault.path.starts_with("/")) return utils::Fail("path must start with /");
    auto it = kKinds.find(kind);
    if (it == kKinds.end()) return utils::Fail("kind must be status, html, not_json, drop or delay");
    // A count below 1 is refused here with a message, because FaultTable::add drops such a fault
    // silently.
    if (count < 1 || status < 0 || status > 999 || delayMs < 0)
        return utils::Fail("count, status or delay_ms out of range");
    fault.kind = it->second;
    // Large counts and delays are lowered to a cap instead of refused: a delay_ms of 900000
    // becomes 600000. The template argument is needed because the int literal and the int64_t
    // value would not deduce one type.
    fault.count = static_cast<int>(std::min<int64_t>(count, 1000000));
    fault.status = static_cast<int>(status);
    fault.delayMs = static_cast<int>(std::min<int64_t>(delayMs, 600000));
    return {};
}

// The fault joins the table only after the whole body has passed decodeFault, so a 400 leaves the
// waiting faults as they were.
void addFault(Call& call) {
    auto body = bodyObject(call);
    if (!body) return;
    Server::Fault fault;
    if (auto decoded = decodeFault(*body, fault); !decoded)
        return ReplyText(call.res, 400, decoded.error().message());
    call.site.faults.add(std::move(fault));
    done(call);
}

void clearFaults(Call& call) {
    call.site.faults.clear();
    done(call);
}

// Works on the copy that RequestLog::all returns, so the log's lock is not held while the JSON is
// built. Starting from an explicit array makes an empty log come out as [] and not as null.
void requests(Call& call) {
    utils::json list = utils::json::array();
    for (const Server::Seen& s : call.site.log.all()) {
        list.push_back({{"method", s.method},
                        {"path", s.path},
                        {"query", s.query},
                        {"content_type", s.contentType},
                        {"body", s.body},
                        {"body_size", s.bodySize},
                        {"cookies", s.cookies}});
    }
    ReplyJSON(call.res, 200, list);
}

void clearRequests(Call& call) {
    call.site.log.clear();
    done(call);
}

void reset(Call& call) {
    ResetSite(call.site);
    done(call);
}

void unauthorized(Call& call) {
    auto body = bodyObject(call);
    if (!body) return;
    const utils::json* on = utils::FindMember(*body, "on");
    // A missing "on" means true. If present, only the boolean true switches it on: false, 1 and
    // "true" all switch it off.
    call.site.accounts.setUnauthorized(on == nullptr || (on->is_boolean() && on->get<bool>()));
    done(call);
}

void expireSessions(Call& call) {
    call.site.accounts.expireSessions();
    done(call);
}

// Writes into the account as it goes, so an error can come back after some members have already
// changed. Callers must pass a copy and drop it on failure, as account() does.
utils::Status applyAccountChanges(const utils::json& body, Account& a) {
    utils::Decoder d(body, "account");
    // An explicit null removes the VIP record, while an absent member leaves it alone. FindMember
    // returns a pointer, which is what lets the two cases be told apart.
    if (const utils::json* vip = utils::FindMember(body, "vip"); vip != nullptr && vip->is_null())
        a.vip.reset();
    d.record("vip", a.vip, [](const utils::json& v, std::optional<VIPRecord>& out) {
        // Starts from the present record so that {"vip": {"level": 3}} changes the level and keeps
        // the plan and expiry. An account without a record starts from a default one.
        VIPRecord r = out.value_or(VIPRecord{});
        auto s = utils::Decoder(v, "vip")
                     .field("is_valid", r.valid)
                     .field("level", r.level)
                     .field("level_name", r.levelName)
                     .field("plan_name", r.planName)
                     .field("expire_at", r.expireAt)
                     .field("expire_at_str", r.expireAtStr)
                     .status();
        out = r;
        return s;
    });
    d.record("storage", a.storage, [](const utils::json& v, StorageFigures& out) {
        return utils::Decoder(v, "storage")
            .field("used", out.used)
            .field("limit", out.limit)
            .field("traffic_used", out.trafficUsed)
            .field("traffic_limit", out.trafficLimit)
            .status();
    });
    d.record("notices", a.notices, [](const utils::json& v, NoticeCounts& out) {
        return utils::Decoder(v, "notices")
            .field("unread_messages", out.unreadMessages)
            .field("unread_ticket_replies", out.unreadTicketReplies)
            .status();
    });
    d.record("catalog", a.catalog, [](const utils::json& v, CatalogRecord& out) {
        return utils::Decoder(v, "catalog")
            .field("exists", out.exists)
            .field("slug", out.slug)
            .field("status", out.status)
            .status();
    });
    return d.status();
}

// Changes one account: {"username": "demo", "vip": {...} or null, "storage": {...}, "notices": {...},
// "catalog": {...}}; members left out stay as they are.
void account(Call& call) {
    auto body = bodyObject(call);
    if (!body) return;
    // A missing username, or one that is not a string, falls back to the demo user.
    std::string username = kDemoUsername;
    if (const utils::json* name = utils::FindMember(*body, "username");
        name != nullptr && name->is_string()) {
        username = name->get<std::string>();
    }
    utils::Status applied;
    // The changes are tried on a copy and assigned only when all of them decode, so a bad "vip"
    // beside a good "storage" changes neither.
    const bool found = call.site.accounts.update(username, [&](Account& a) {
        Account changed = a;
        applied = applyAccountChanges(*body, changed);
        if (applied) a = changed;
    });
    // This test has to come first: when no user was found, applied says nothing about the body.
    if (!found) return ReplyText(call.res, 404, "no such user");
    if (!applied) return ReplyText(call.res, 400, applied.error().message());
    done(call);
}

void addUser(Call& call) {
    auto body = bodyObject(call);
    if (!body) return;
    std::string username, password, email;
    auto decoded = utils::Decoder(*body, "user")
                       .field("username", username)
                       .field("password", password)
                       .field("email", email)
                       .status();
    if (!decoded) return ReplyText(call.res, 400, decoded.error().message());
    const int64_t id = call.site.accounts.addUser(username, password, email);
    // Id 0 is addUser's sign of refusal, so it is never reported as a new user's id.
    if (id == 0) return ReplyText(call.res, 409, "user name or e-mail already taken (or empty)");
    ReplyJSON(call.res, 200, {{"success", true}, {"id", id}});
}

}  // namespace

// Some paths carry two methods with opposite effects: POST /__dev/fault adds a fault and DELETE
// clears them all, while GET /__dev/requests reads the log and DELETE empties it.
void AddControlRoutes(Router& router) {
    router.add({"GET", "/__dev/captcha", {}, false, captchaAnswer});
    router.add({"GET", "/__dev/email_code", {}, false, emailCode});
    router.add({"POST", "/__dev/fault", {}, false, addFault});
    router.add({"DELETE", "/__dev/fault", {}, false, clearFaults});
    router.add({"GET", "/__dev/requests", {}, false, requests});
    router.add({"DELETE", "/__dev/requests", {}, false, clearRequests});
    router.add({"POST", "/__dev/reset", {}, false, reset});
    router.add({"POST", "/__dev/unauthorized", {}, false, unauthorized});
    router.add({"POST", "/__dev/expire_sessions", {}, false, expireSessions});
    router.add({"POST", "/__dev/account", {}, false, account});
    router.add({"POST", "/__dev/users", {}, false, addUser});
}

}  // namespace devsite
