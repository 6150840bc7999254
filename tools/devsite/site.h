#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "app/utils/core/json.h"
#include "tools/devsite/accounts.h"
#include "tools/devsite/faults.h"
#include "tools/devsite/library.h"
#include "tools/devsite/stats.h"
#include "tools/devsite/updates.h"
#include "tools/devsite/uploads.h"
#include "tools/devsite/variants.h"

// The server core shared by the endpoint families: the request context, the route table and the
// reply helpers. Each family (auth_routes.cpp, account_routes.cpp, ...) adds its routes to the table.
namespace devsite {

using Params = std::map<std::string, std::string>;

// Wakes waiters (delayed replies) when the server stops, so that shutting down never waits them out.
class StopSignal {
  public:
    // False when the server stopped before `ms` passed.
    bool waitFor(int ms);
    void raise();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;  // guarded by mu_
};

struct Site;

// One request on its way through a handler.
struct Call {
    Site& site;
    const httplib::Request& req;
    httplib::Response& res;
    Params query;
    Params form;  // fields of a form-encoded body; empty for other bodies
    Params cookies;
    int64_t userID = 0;  // the signed-in account, 0 when the request carries no valid session
};

using Handler = std::function<void(Call&)>;

struct Route {
    std::string method;
    std::string path;
    Params where;           // query fields the request must carry, with these values
    bool signedIn = false;  // needs a session: answered with 401 without one
    Handler handler;
};

// Picks, among the routes of the method and path whose query fields all match, the one with the
// most fields, so that "/" serves the home page while "/?mod=register&act=captcha" serves a captcha.
class Router {
  public:
    void add(Route route);
    const Route* find(std::string_view method, std::string_view path, const Params& query) const;

  private:
    std::vector<Route> routes_;  // written only before the server starts
};

struct Site {
    Accounts accounts;
    FaultTable faults;
    RequestLog log;
    Library library;
    Statistics statistics;
    VariantStore variants;
    Uploads uploads;
    Updates updates;
    Router router;
    StopSignal stop;
    std::string baseURL;  // set once before the server starts
};

// Request parsing.
std::string QueryUnescape(std::string_view text);
Params ParseQuery(std::string_view text);  // "a=1&b=x+y" (also form bodies)
Params ParseCookies(std::string_view header);
std::string QueryOf(std::string_view target);  // the raw text after "?" ("" when none)
// The value of a query or form field, "" when the request does not carry it.
std::string Param(const Params& params, const std::string& name);
// A whole decimal integer, or `fallback` when the text is not one.
int64_t ParseInt(std::string_view text, int64_t fallback = 0);
// The library the request works on: the signed-in account's, seeded for the demo account.
Owner OwnerOf(const Call& call);

// Opens a session for the account and hands its cookie to the client; a remembered session
// outlives the browser, another one ends with it.
void StartSession(Call& call, int64_t userID, bool remember);
// Back to the seeded state: accounts, sessions, captchas, codes, faults and the request log.
void ResetSite(Site& site);

// Replies. Every API answer is the envelope {"success","message","error_code","data"}.
utils::json Envelope(bool success, std::string_view message, int64_t code, const utils::json& data);
void ReplyJSON(httplib::Response& res, int status, const utils::json& body);
void ReplyOK(Call& call, const utils::json& data = nullptr, std::string_view message = "ok");
// A refusal: HTTP `status` (200 for ordinary refusals) with the failure envelope.
void ReplyFail(Call& call, int64_t code, std::string_view message, int status = 200);
void ReplyHTML(httplib::Response& res, int status, std::string_view html);
void ReplyText(httplib::Response& res, int status, std::string_view text);
// A refusal carrying the error's own API code (400 when it has none) and message.
void ReplyError(Call& call, const utils::Error& error);
// A byte count with two decimals in the largest unit up to TB ("1.50 MB"), as the statistics and
// variant endpoints write it.
std::string SizeText(int64_t bytes);

// Error codes of the failure envelope.
inline constexpr int64_t kCodeBadRequest = 400;
inline constexpr int64_t kCodeUnauthorized = 401;
inline constexpr int64_t kCodeNotFound = 404;
inline constexpr int64_t kCodeCaptcha = 1001;
inline constexpr int64_t kCodeCredentials = 1002;
inline constexpr int64_t kCodeEmailCode = 1003;
inline constexpr int64_t kCodeUnknownEmail = 1004;

// The endpoint families.
void AddAuthRoutes(Router& router);
void AddAccountRoutes(Router& router);
void AddPageRoutes(Router& router);
void AddControlRoutes(Router& router);
void AddFilesRoutes(Router& router);
void AddStatsRoutes(Router& router);
void AddVariantRoutes(Router& router);
void AddUploadRoutes(Router& router);

void AddUpdateRoutes(Router& router);

}  // namespace devsite
