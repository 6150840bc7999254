#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/core/error.h"
#include "tools/devsite/server.h"

namespace devsite {

struct Account {
    int64_t id = 0;
    std::string username;
    std::string email;
    std::string salt;              // random, per account
    std::string passwordHash;      // PBKDF2-HMAC-SHA256 of the password with the salt
    std::optional<VIPRecord> vip;  // none: never a member
    StorageFigures storage;
    NoticeCounts notices;
    CatalogRecord catalog;
    std::string inviteCode;
};

// The site's account state: accounts, sessions, captchas, e-mail codes and hand-off tokens. Every
// method takes the one mutex, so handlers on the server's worker threads can share it.
class Accounts {
  public:
    using Clock = std::chrono::steady_clock;

    Accounts();  // seeded with the demo account
    void reset();

    // Captchas: single-use keys. A check leaves the captcha in place; a sign-in or code request
    // consumes it whatever the answer, so a wrong guess needs a fresh captcha.
    struct Captcha {
        std::string key, answer;
    };
    Captcha newCaptcha();
    // The answer of an unspent captcha; key "" = the latest captcha issued, spent or not.
    std::string captchaAnswer(const std::string& key) const;
    bool checkCaptcha(const std::string& key, const std::string& answer) const;
    bool takeCaptcha(const std::string& key, const std::string& answer);

    // The account with that user name, or that e-mail address (any case), whose password matches.
    std::optional<Account> authenticate(const std::string& login, const std::string& password) const;
    std::optional<Account> account(int64_t id) const;
    std::optional<Account> accountByEmail(const std::string& email) const;
    int64_t addUser(const std::string& username, const std::string& password, const std::string& email);
    // Applies `change` to the named account; false when there is none.
    bool update(const std::string& username, const std::function<void(Account&)>& change);

    // Sessions: a remembered one lives 30 days, another one day.
    std::string openSession(int64_t userID, bool remember);
    int64_t sessionUser(const std::string& token) const;  // 0: unknown, expired, or 401 switch on
    void setUnauthorized(bool on);
    void expireSessions();

    // E-mail codes: six digits, ten minutes, single use, void after five wrong tries.
    utils::Result<std::string> issueEmailCode(const std::string& email);
    int64_t redeemEmailCode(const std::string& email, const std::string& code);  // the user id, or 0
    std::string emailCode(const std::string& email) const;  // the last one sent, used or not

    // Hand-off tokens: one minute, single use; they carry the page to open afterwards.
    std::string issueHandoff(int64_t userID, const std::string& next);
    struct Handoff {
        int64_t userID = 0;
        std::string next;
        Clock::time_point expires;
    };
    std::optional<Handoff> redeemHandoff(const std::string& token);

  private:
    struct Session {
        int64_t userID = 0;
        Clock::time_point expires;
    };
    struct EmailCode {
        std::string code;
        Clock::time_point expires;
        int wrongTries = 0;
    };
    void seed();
    int64_t addUserLocked(const std::string& username, const std::string& password, const std::string& email);
    const Account* findLocked(int64_t id) const;

    mutable std::mutex mu_;
    std::map<int64_t, Account> accounts_;           // guarded by mu_
    int64_t nextID_ = 1;                            // guarded by mu_
    std::map<std::string, std::string> captchas_;   // key -> answer; guarded by mu_
    std::vector<std::string> captchaOrder_;         // oldest first; guarded by mu_
    Captcha latestCaptcha_;                         // guarded by mu_
    std::map<std::string, Session> sessions_;       // token -> session; guarded by mu_
    bool unauthorized_ = false;                     // guarded by mu_
    std::map<std::string, EmailCode> emailCodes_;   // lower-case address -> code; guarded by mu_
    std::map<std::string, std::string> lastCodes_;  // lower-case address -> code; guarded by mu_
    std::map<std::string, Handoff> handoffs_;       // token -> hand-off; guarded by mu_
};

// Random upper-case hex text of `bytes` random bytes.
std::string RandomHex(size_t bytes);
// `n` bytes from the system's secure random source.
std::string RandomBytes(size_t n);

}  // namespace devsite
