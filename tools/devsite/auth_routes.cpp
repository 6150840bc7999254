// Sign-in: the picture captcha, password sign-in and sign-in with a code sent by e-mail.
#include "app/utils/core/encoding.h"
#include "tools/devsite/captcha_image.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

// A form field without surrounding white space.
std::string field(const Call& call, const std::string& name) {
    const std::string value = Param(call.form, name);
    std::string_view v = value;
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front())))
        v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back())))
        v.remove_suffix(1);
    return std::string(v);
}

bool remembered(const Call& call) {
    const std::string v = field(call, "remember");
    return v == "1" || v == "true" || v == "on";
}

void captcha(Call& call) {
    const Accounts::Captcha c = call.site.accounts.newCaptcha();
    const std::string image = "data:image/png;base64," + utils::Base64Encode(CaptchaPNG(c.answer));
    ReplyJSON(call.res, 200, {{"success", true}, {"message", ""}, {"image", image}, {"key", c.key}});
}

void checkCaptcha(Call& call) {
    const std::string answer = field(call, "captcha"), key = field(call, "captcha_key");
    if (answer.empty() || key.empty()) return ReplyFail(call, kCodeBadRequest, "请先完成人机验证");
    if (!call.site.accounts.checkCaptcha(key, answer))
        return ReplyFail(call, kCodeCaptcha, "验证码错误或已过期");
    ReplyOK(call, nullptr, "验证通过");
}

void login(Call& call) {
    const std::string username = field(call, "username"), password = Param(call.form, "password");
    const std::string answer = field(call, "captcha"), key = field(call, "captcha_key");
    if (username.empty()) return ReplyFail(call, kCodeBadRequest, "请填写用户名或邮箱");
    if (password.empty()) return ReplyFail(call, kCodeBadRequest, "请填写密码");
    if (answer.empty() || key.empty()) return ReplyFail(call, kCodeBadRequest, "请先完成人机验证");
    // The captcha is spent by this attempt, right or wrong, so a password cannot be guessed with it.
    if (!call.site.accounts.takeCaptcha(key, answer))
        return ReplyFail(call, kCodeCaptcha, "验证码错误或已过期");
    const auto account = call.site.accounts.authenticate(username, password);
    if (!account) return ReplyFail(call, kCodeCredentials, "账号或密码错误");
    StartSession(call, account->id, remembered(call));
    ReplyOK(call, {{"userid", account->id}, {"username", account->username}}, "登录成功");
}

void sendEmailCode(Call& call) {
    const std::string email = field(call, "email");
    const std::string answer = field(call, "captcha"), key = field(call, "captcha_key");
    if (field(call, "type") != "login") return ReplyFail(call, kCodeBadRequest, "无效的请求参数");
    if (email.empty()) return ReplyFail(call, kCodeBadRequest, "请填写邮箱");
    if (answer.empty() || key.empty()) return ReplyFail(call, kCodeBadRequest, "请先完成人机验证");
    if (!call.site.accounts.takeCaptcha(key, answer))
        return ReplyFail(call, kCodeCaptcha, "验证码错误或已过期");
    if (auto sent = call.site.accounts.issueEmailCode(email); !sent) {
        return ReplyFail(call, kCodeUnknownEmail, sent.error().message());
    }
    ReplyOK(call, nullptr, "验证码已发送");
}

void loginByCode(Call& call) {
    const std::string email = field(call, "email"), code = field(call, "email_code");
    if (email.empty() || code.empty()) return ReplyFail(call, kCodeBadRequest, "请输入邮箱和验证码");
    const int64_t userID = call.site.accounts.redeemEmailCode(email, code);
    const auto account = call.site.accounts.account(userID);
    if (!account) return ReplyFail(call, kCodeEmailCode, "验证码错误或已过期");
    StartSession(call, account->id, remembered(call));
    ReplyOK(call, {{"userid", account->id}, {"username", account->username}, {"message", "登录成功"}},
            "登录成功");
}

}  // namespace

void AddAuthRoutes(Router& router) {
    router.add({"GET", "/", {{"mod", "register"}, {"act", "captcha"}}, false, captcha});
    router.add({"POST", "/", {{"mod", "register"}, {"act", "check_captcha"}}, false, checkCaptcha});
    router.add({"POST", "/login", {}, false, login});
    router.add({"POST", "/api", {{"mod", "user"}, {"act", "send-email-code"}}, false, sendEmailCode});
    router.add({"POST", "/api", {{"mod", "user"}, {"act", "login-by-code"}}, false, loginByCode});
}

}  // namespace devsite
