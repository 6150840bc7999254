#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace site {

// The signed-in user; also the "user" object of the session file.
struct UserInfo {
    int64_t ID = 0;              // "id"
    std::string Username;        // "username"
    std::string Email;           // "email"
    bool VIP = false;            // "vip"
    int64_t VIPLevel = 0;        // "vip_level"
    std::string VIPLevelName;    // "vip_level_name"
    std::string VIPPlanName;     // "vip_plan_name"
    int64_t VIPExpireAt = 0;     // "vip_expire_at" (Unix seconds)
    std::string VIPExpireAtStr;  // "vip_expire_at_str"
};
utils::ordered_json ToJSON(const UserInfo& u);
utils::Status FromJSON(const utils::json& value, UserInfo& u);

// Construction knobs; production uses the defaults.
struct ClientOptions {
    // How long the reachability check waits for any reply.
    std::chrono::milliseconds reachTimeout{8000};
    // How long any other exchange (a chunk, a storage PUT included) may take in all.
    std::chrono::milliseconds exchangeTimeout{300'000};
    // Extra hosts that direct chunk uploads may reach, for tests against a local storage stand-in.
    // Only loopback names and addresses are honoured, so this can never widen the production rules.
    std::vector<std::string> directUploadLoopbackHosts;
};

struct Reply;

// One API reply read through the envelope every reply shares: its "data" (null when absent or
// null), "invalid json: ..." when it is not an envelope, or the site's refusal as an API error.
utils::Result<utils::json> decodeAPI(const Reply& reply);

// The one HTTP client of the site, shared by every service and safe to call from many threads.
// Envelope calls return the envelope's "data" (null when absent or null) or the failure: a transport
// error, "invalid json: ...", or an API error (utils::Error::API) with the site's code and message.
class Client {
  public:
    Client();  // builds, applies the proxy setting and restores the active profile's session
    explicit Client(const ClientOptions& options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::string BaseURL() const;
    void SetBaseURL(std::string_view address);
    std::pair<UserInfo, bool> UserSnapshot() const;
    void ClearSession();
    // Sets the user and the signed-in flag together (login and user-information calls).
    void SetUser(const UserInfo& user, bool loggedIn);
    // Changes the signed-in user in place, under the same lock as a sign-out, so that a reading that
    // arrives after a sign-out never signs the user back in. False (nothing changed) when signed out.
    bool UpdateUserIfSignedIn(const std::function<void(UserInfo&)>& change);

    utils::Status saveSession();
    void loadSession();
    void ReloadSessionForProfile(const std::string& profileID, std::string_view address);

    utils::Result<utils::json> GetJSON(std::string_view path);
    // From now on the first successful GetJSON of `path` is kept and answers every later one, for a
    // short-lived process whose steps all read one configuration (the command line's run: admission,
    // queue run, upload). A failure is not kept; a sign-out or another session forgets what was kept.
    void KeepReplies(std::string path);
    utils::Result<utils::json> PostJSON(std::string_view path, const utils::json* body);
    utils::Result<utils::json> PostForm(std::string_view path,
                                        const std::map<std::string, std::string>& fields);
    utils::Result<utils::json> PostMultipart(std::string_view path, std::string_view contentType,
                                             std::string_view body);

    // A raw exchange through the same transport and cookie store, for replies outside the envelope
    // (the login form's answer, hand-off pages). 401 still clears the session.
    struct Response {
        long status = 0;
        std::string body;
        std::string contentType;
    };
    utils::Result<Response> Send(std::string_view method, std::string_view path, std::string_view contentType,
                                 std::string_view body);

    // An exchange with an absolute address outside the site (a storage URL the site handed out): the
    // same proxy and time-out, its own connections without the cookie store, no Accept header, and a
    // redirect is returned as it is, never followed.
    utils::Result<Response> SendExternal(std::string_view method, std::string_view url,
                                         std::string_view contentType, std::string_view body);

    const ClientOptions& Options() const;

    utils::Status CheckServerReachable();
    utils::Status Ping() { return CheckServerReachable(); }

    // The cookies the store would send to `url` (RFC 6265 matching), name -> value.
    std::map<std::string, std::string> CookiesFor(std::string_view url) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace site
