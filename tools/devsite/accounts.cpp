#include "tools/devsite/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace devsite {
namespace {

using namespace std::chrono_literals;

// Letters and digits that cannot be mistaken for one another (no I, O, 0, 1); 32 of them, so a
// random byte modulo 32 is unbiased.
constexpr std::string_view kCaptchaAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kCaptchaLength = 4;
constexpr size_t kMaxCaptchas = 200;
constexpr int kPasswordRounds = 1000;
constexpr int kMaxCodeTries = 5;

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string hashPassword(const std::string& password, const std::string& salt) {
    std::array<unsigned char, 32> out{};
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      kPasswordRounds, EVP_sha256(), static_cast<int>(out.size()), out.data());
    return {reinterpret_cast<const char*>(out.data()), out.size()};
}

bool sameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomDigits(size_t n) {
    std::string digits;
    while (digits.size() < n) {
        const auto byte = static_cast<unsigned char>(RandomBytes(1)[0]);
        if (byte < 250) digits += static_cast<char>('0' + byte % 10);  // 250 = 25 * 10: unbiased
    }
    return digits;
}

}  // namespace

std::string RandomBytes(size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        // Without randomness every token would be guessable; a test tool may stop here.
        std::abort();
    }
    return bytes;
}

std::string RandomHex(size_t bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : RandomBytes(bytes)) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

Accounts::Accounts() {
    seed();
}

void Accounts::reset() {
    std::lock_guard lock(mu_);
    accounts_.clear();
    nextID_ = 1;
    captchas_.clear();
    captchaOrder_.clear();
    latestCaptcha_ = {};
    sessions_.clear();
    unauthorized_ = false;
    emailCodes_.clear();
    lastCodes_.clear();
    handoffs_.clear();
    seed();
}

void Accounts::seed() {
    const int64_t id = addUserLocked(kDemoUsername, kDemoPassword, kDemoEmail);
    Account& demo = accounts_.at(id);
    demo.vip = VIPRecord{};
    demo.storage = StorageFigures{};
    demo.notices = NoticeCounts{};
    demo.catalog = CatalogRecord{};
    demo.inviteCode = "KVXDEMO1";
}

Accounts::Captcha Accounts::newCaptcha() {
    Captcha captcha{RandomHex(16), ""};
    for (unsigned char c : RandomBytes(kCaptchaLength))
        captcha.answer += kCaptchaAlphabet[c % kCaptchaAlphabet.size()];
    std::lock_guard lock(mu_);
    captchas_[captcha.key] = captcha.answer;
    captchaOrder_.push_back(captcha.key);
    latestCaptcha_ = captcha;
    if (captchaOrder_.size() > kMaxCaptchas) {
        captchas_.erase(captchaOrder_.front());
        captchaOrder_.erase(captchaOrder_.begin());
    }
    return captcha;
}

std::string Accounts::captchaAnswer(const std::string& key) const {
    std::lock_guard lock(mu_);
    if (key.empty()) return latestCaptcha_.answer;
    auto it = captchas_.find(key);
    return it == captchas_.end() ? "" : it->second;
}

bool Accounts::checkCaptcha(const std::string& key, const std::string& answer) const {
    std::lock_guard lock(mu_);
    auto it = captchas_.find(key);
    return it != captchas_.end() && it->second == upper(answer);
}

bool Accounts::takeCaptcha(const std::string& key, const std::string& answer) {
    std::lock_guard lock(mu_);
    auto it = captchas_.find(key);
    if (it == captchas_.end()) return false;
    const bool right = it->second == upper(answer);
    captchas_.erase(it);
    std::erase(captchaOrder_, key);
    return right;
}

std::optional<Account> Accounts::authenticate(const std::string& login, const std::string& password) const {
    std::lock_guard lock(mu_);
    for (const auto& [id, account] : accounts_) {
        if (account.username != login && lower(account.email) != lower(login)) continue;
        if (sameSecret(hashPassword(password, account.salt), account.passwordHash)) return account;
        return std::nullopt;
    }
    return std::nullopt;
}

const Account* Accounts::findLocked(int64_t id) const {
    auto it = accounts_.find(id);
    return it == accounts_.end() ? nullptr : &it->second;
}

std::optional<Account> Accounts::account(int64_t id) const {
    std::lock_guard lock(mu_);
    if (const Account* a = findLocked(id)) return *a;
    return std::nullopt;
}

std::optional<Account> Accounts::accountByEmail(const std::string& email) const {
    std::lock_guard lock(mu_);
    for (const auto& [id, account] : accounts_) {
        if (!email.empty() && lower(account.email) == lower(email)) return account;
    }
    return std::nullopt;
}

int64_t Accounts::addUser(const std::string& username, const std::string& password,
                          const std::string& email) {
    std::lock_guard lock(mu_);
    return addUserLocked(username, password, email);
}

int64_t Accounts::addUserLocked(const std::string& username, const std::string& password,
                                const std::string& email) {
    if (username.empty()) return 0;
    for (const auto& [id, account] : accounts_) {
        if (account.username == username || (!email.empty() && lower(account.email) == lower(email)))
            return 0;
    }
    Account account;
    account.id = nextID_++;
    account.username = username;
    account.email = email;
    account.salt = RandomBytes(16);
    account.passwordHash = hashPassword(password, account.salt);
    account.storage = StorageFigures{0, 1073741824, 0, 10737418240};
    account.notices = NoticeCounts{0, 0};
    account.catalog = CatalogRecord{false, "", 0};
    account.inviteCode = RandomHex(4);
    accounts_[account.id] = account;
    return account.id;
}

bool Accounts::update(const std::string& username, const std::function<void(Account&)>& change) {
    std::lock_guard lock(mu_);
    for (auto& [id, account] : accounts_) {
        if (account.username != username) continue;
        change(account);
        return true;
    }
    return false;
}

std::string Accounts::openSession(int64_t userID, bool remember) {
    std::string token = RandomHex(16);
    std::lock_guard lock(mu_);
    sessions_[token] = Session{userID, Clock::now() + (remember ? std::chrono::hours(24 * 30) : 24h)};
    return token;
}

int64_t Accounts::sessionUser(const std::string& token) const {
    std::lock_guard lock(mu_);
    if (unauthorized_) return 0;
    auto it = sessions_.find(token);
    if (it == sessions_.end() || it->second.expires <= Clock::now()) return 0;
    return findLocked(it->second.userID) != nullptr ? it->second.userID : 0;
}

void Accounts::setUnauthorized(bool on) {
    std::lock_guard lock(mu_);
    unauthorized_ = on;
}

void Accounts::expireSessions() {
    std::lock_guard lock(mu_);
    sessions_.clear();
}

utils::Result<std::string> Accounts::issueEmailCode(const std::string& email) {
    std::lock_guard lock(mu_);
    bool known = false;
    for (const auto& [id, account] : accounts_)
        known = known || lower(account.email) == lower(email);
    if (!known) return utils::Fail("该邮箱尚未注册");
    std::string code = randomDigits(6);
    emailCodes_[lower(email)] = EmailCode{code, Clock::now() + 10min, 0};
    lastCodes_[lower(email)] = code;
    return code;
}

int64_t Accounts::redeemEmailCode(const std::string& email, const std::string& code) {
    std::lock_guard lock(mu_);
    auto it = emailCodes_.find(lower(email));
    if (it == emailCodes_.end()) return 0;
    if (it->second.expires <= Clock::now()) {
        emailCodes_.erase(it);
        return 0;
    }
    if (!sameSecret(it->second.code, code)) {
        if (++it->second.wrongTries >= kMaxCodeTries) emailCodes_.erase(it);
        return 0;
    }
    emailCodes_.erase(it);
    for (const auto& [id, account] : accounts_) {
        if (lower(account.email) == lower(email)) return id;
    }
    return 0;
}

std::string Accounts::emailCode(const std::string& email) const {
    std::lock_guard lock(mu_);
    auto it = lastCodes_.find(lower(email));
    return it == lastCodes_.end() ? "" : it->second;
}

std::string Accounts::issueHandoff(int64_t userID, const std::string& next) {
    std::string token = RandomHex(16);
    std::lock_guard lock(mu_);
    std::erase_if(handoffs_, [](const auto& entry) { return entry.second.expires <= Clock::now(); });
    handoffs_[token] = Handoff{userID, next, Clock::now() + 1min};
    return token;
}

std::optional<Accounts::Handoff> Accounts::redeemHandoff(const std::string& token) {
    std::lock_guard lock(mu_);
    auto it = handoffs_.find(token);
    if (it == handoffs_.end()) return std::nullopt;
    Handoff handoff = it->second;
    handoffs_.erase(it);
    if (handoff.expires <= Clock::now()) return std::nullopt;
    return handoff;
}

}  // namespace devsite
