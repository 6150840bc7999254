// The few web pages a browser reaches from the client: the home page, the dashboard, registration
// and the landing address of the desktop hand-off.
#include "tools/devsite/site.h"

namespace devsite {
namespace {

std::string escapeHTML(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string page(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head><meta charset=\"utf-8\"><title>" +
           escapeHTML(title) + " - korvex-devsite</title></head>\n<body>\n<h1>" + escapeHTML(title) +
           "</h1>\n" + std::string(body) + "\n</body>\n</html>\n";
}

void home(Call& call) {
    ReplyHTML(call.res, 200, page("Korvex", "<p>本地站点模拟器</p>"));
}

void dashboard(Call& call) {
    const auto account = call.site.accounts.account(call.userID);
    const std::string who =
        account ? "<p>已登录：<b id=\"user\">" + escapeHTML(account->username) + "</b></p>" : "<p>未登录</p>";
    ReplyHTML(call.res, 200, page("控制台", who));
}

void registerPage(Call& call) {
    ReplyHTML(call.res, 200, page("注册", "<p>注册功能在模拟器中不可用</p>"));
}

// Signs the browser in with a fresh session of its own and sends it on to the page it asked for.
void handoffLanding(Call& call) {
    auto it = call.query.find("token");
    const auto handoff = it == call.query.end() ? std::nullopt : call.site.accounts.redeemHandoff(it->second);
    if (!handoff) return ReplyHTML(call.res, 400, page("链接已失效", "<p>请从客户端重新打开</p>"));
    StartSession(call, handoff->userID, false);
    call.res.set_redirect(handoff->next, 302);
}

}  // namespace

void AddPageRoutes(Router& router) {
    router.add({"GET", "/", {}, false, home});
    router.add({"GET", "/dashboard", {}, false, dashboard});
    router.add({"GET", "/register", {}, false, registerPage});
    router.add({"GET", "/desktop/handoff", {}, false, handoffLanding});
}

}  // namespace devsite
