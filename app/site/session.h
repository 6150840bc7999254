#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/site/client.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace site {

// The session file of one site profile.
struct SessionPersist {
    std::string BaseURL;                         // "base_url"
    std::map<std::string, std::string> Cookies;  // "cookies": the older plain form, read but never written
    std::string CookiesEnc;                      // "cookies_enc", omitted when empty
    UserInfo User;                               // "user"
    bool LoggedIn = false;                       // "logged_in"
};
utils::ordered_json ToJSON(const SessionPersist& s);
utils::Status FromJSON(const utils::json& value, SessionPersist& s);

// Reads and decodes a session file.
utils::Result<SessionPersist> ReadSessionFile(const std::string& path);
// Replaces the file atomically (a temporary file renamed over it), mode 0600, two-space indent.
utils::Status WriteSessionFile(const std::string& path, const SessionPersist& s);

// Where the key sealing the session cookies is kept when no Secret Service runs.
std::string SessionKeyFile();

// A name -> value map as a JSON object (ascending keys), sealed for the current user and written as
// standard Base64. Only this user, holding the same key, can open it.
utils::Result<std::string> SealStringMap(const std::map<std::string, std::string>& values,
                                         const std::string& keyFile);
// Reverses SealStringMap; blank text gives an empty map.
utils::Result<std::map<std::string, std::string>> OpenStringMap(std::string_view text,
                                                                const std::string& keyFile);

}  // namespace site
