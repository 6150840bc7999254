#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/core/error.h"
#include "tools/devsite/library.h"

// korvex-devsite: a local stand-in for the image-hosting site, answering the client's requests from
// in-memory state seeded with a demo account, over HTTP or HTTPS (a throw-away test CA made at start).
namespace devsite {

class Statistics;
class VariantStore;
class Updates;
class Uploads;

inline constexpr const char* kDemoUsername = "demo";
inline constexpr const char* kDemoPassword = "demo123456";
inline constexpr const char* kDemoEmail = "demo@korvex.test";
// The name of the session cookie set by the sign-in endpoints.
inline constexpr const char* kSessionCookie = "kvx_sid";

struct Options {
    bool tls = false;
    int port = 0;  // 0 = ephemeral
    std::string host = "127.0.0.1";
};

// The membership record of an account, as "vip" of the user information and storage replies.
struct VIPRecord {
    bool valid = true;
    int64_t level = 2;
    std::string levelName = "黄金会员";
    std::string planName = "年度套餐";
    int64_t expireAt = 1893456000;  // 2030-01-01 00:00:00 UTC; 0 = never expires
    std::string expireAtStr = "2030-01-01";
};

// Byte counts of the storage reply; the display texts are derived from them.
struct StorageFigures {
    int64_t used = 1610612736;            // 1.5 GiB
    int64_t limit = 10737418240;          // 10 GiB
    int64_t trafficUsed = 3435973837;     // 3.2 GiB
    int64_t trafficLimit = 107374182400;  // 100 GiB
};

struct NoticeCounts {
    int64_t unreadMessages = 3;
    int64_t unreadTicketReplies = 1;
};

// The public catalogue page of an account.
struct CatalogRecord {
    bool exists = true;
    std::string slug = "demo-shop";
    int64_t status = 1;  // 1 = published
};

class Server {
  public:
    // Starts listening before returning. When the address cannot be bound (or the test PKI cannot be
    // made) the server does not run: startError() says why and baseURL() is empty.
    explicit Server(Options options = {});
    ~Server();  // stops, joins, removes the PKI directory
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::optional<utils::Error>& startError() const;
    // Stops listening and closes every connection, as a site going down would; replies in progress
    // finish first (a delayed one runs out its delay). The site's state (accounts, sessions, captchas, codes,
    // faults, request log) stays.
    void stop();
    // Listens again on the same port (and with the same test CA) after stop(), with the state kept.
    // Fails when the port has been taken meanwhile; the server then stays down.
    utils::Status restart();
    std::string baseURL() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    int port() const;
    std::string caFile() const;  // PEM path of the test CA ("" without TLS)

    // The answer of the most recently issued captcha, spent or not ("" before the first), or of the
    // unspent captcha `key` ("" when unknown or spent).
    std::string captchaAnswer() const;
    std::string captchaAnswer(const std::string& key) const;
    // The last e-mail code sent to that address, used or not ("" when none).
    std::string emailCode(const std::string& email) const;

    // A fault served instead of the normal reply to the next `count` requests whose path (without
    // query) equals `path`. A path with a query ("/api?mod=user&act=info") only matches requests that
    // carry those query fields with those values. Faults on one path are served in the order given.
    //   Status   HTTP `status` (0: 500) with `body`, or a failure envelope when `body` is empty; with
    //            status 200 and a body it serves any canned reply.
    //   HtmlPage an HTML error page (`body`, or a built-in page of a few KB), HTTP `status` (0: 502).
    //   NotJson  `body` (or a short text) as text/plain, HTTP `status` (0: 200).
    //   Drop     the connection is closed without any reply.
    //   Delay    waits `delayMs`, then replies normally (or as Status when `status` is not 0).
    struct Fault {
        std::string path;
        int count = 1;
        int status = 0;
        enum class Kind { Status, HtmlPage, NotJson, Drop, Delay } kind = Kind::Status;
        int delayMs = 0;
        std::string body;
    };
    void injectFault(Fault fault);
    void clearFaults();

    // One request as received. Control requests under /__dev/ are not recorded. Bodies longer than
    // 1 MiB are kept as their first 1 MiB; bodySize is the full length.
    struct Seen {
        std::string method, path, query, contentType, body;
        std::map<std::string, std::string> cookies;
        size_t bodySize = 0;
    };
    std::vector<Seen> requests() const;  // everything received, in order (the last 5000)
    void clearRequests();

    // The files family's state of an account as the site holds it now (the demo account's library is
    // seeded on first use): every folder in creation order, every file oldest first.
    std::vector<LibraryFolder> libraryFolders(const std::string& username = kDemoUsername);
    std::vector<LibraryFile> libraryFiles(const std::string& username = kDemoUsername);

    // Account knobs; `username` names the account (the demo user by default).
    void setVIP(const VIPRecord& vip, const std::string& username = kDemoUsername);
    void setStorage(const StorageFigures& figures, const std::string& username = kDemoUsername);
    void setNotificationCounts(const NoticeCounts& counts, const std::string& username = kDemoUsername);
    void setCatalog(const CatalogRecord& catalog, const std::string& username = kDemoUsername);
    // Adds an account (no membership, empty storage); returns its id, or 0 when the name or e-mail is
    // already taken.
    int64_t addUser(const std::string& username, const std::string& password, const std::string& email);
    // While on, every endpoint that needs a session answers 401, whatever the cookie.
    void setUnauthorized(bool on);
    // Forgets every session, as a site restart would.
    void expireSessions();
    // Back to the seeded state: accounts, sessions, captchas, codes, faults and the request log.
    void reset();

    // The upload family: its configuration, chunk faults and the report of what it received
    // (tools/devsite/uploads.h).
    Uploads& uploads();

    // The statistics family (the switch that refuses visit statistics) and the variant family (the
    // catalogue, the accounts' variants, failing the next generations): tools/devsite/stats.h and
    // tools/devsite/variants.h.
    Statistics& statistics();
    VariantStore& variants();

    // The update-check family: the newest release per platform (tools/devsite/updates.h).
    Updates& updates();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devsite
