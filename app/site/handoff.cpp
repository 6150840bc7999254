#include "app/site/handoff.h"

#include "app/utils/config/config.h"
#include "app/utils/core/json.h"
#include "app/utils/urlrules/urlrules.h"

namespace site {
namespace {

constexpr std::string_view kFallbackPage = "/dashboard";

bool blank(std::string_view s) {
    return utils::trimSpace(s).empty();
}

}  // namespace

utils::Result<std::string> DesktopHandoffPath(Client& c, std::string_view path) {
    // The path is sanitised here as well because this function can be called directly, not just
    // through BrowserOpenURL.
    const utils::json body = {{"next", utils::SanitizeNextPath(path, kFallbackPage)}};
    utils::Result<utils::json> r = c.PostJSON("/api?mod=user&act=desktop-handoff", &body);
    if (!r) return utils::Fail(r.error());
    std::string handoff;
    if (utils::Status s = utils::Decoder(*r, "desktopHandoff").field("path", handoff).status(); !s) {
        return utils::Fail(s.error());
    }
    // A path of blanks passes the decoder as a valid string, so it has to be caught separately.
    if (blank(handoff)) return utils::Fail("desktop handoff failed");
    return handoff;
}

utils::Result<std::string> BrowserOpenURL(Client& c, std::string_view path) {
    const std::string base = c.BaseURL();
    // Checked before anything is joined to it: with a blank base the result would be a path
    // without a host.
    if (blank(base)) return utils::Fail("site url empty");
    const std::string next = utils::SanitizeNextPath(path, kFallbackPage);
    const std::vector<std::string> allowed = utils::DefaultAllowedHosts(base);
    // The second part of the snapshot decides. When it is false the plain page is returned and no
    // request is sent.
    if (!c.UserSnapshot().second) return utils::ResolveOpenURL(base + next, base, allowed);

    utils::Result<std::string> handoff = DesktopHandoffPath(c, next);
    if (!handoff) return utils::Fail(utils::Error::Wrap("浏览器会话同步失败", handoff.error()));
    // The site may answer with a full address or with a path. A full one is used as it is, since
    // putting the base in front would spoil it; the path "/go" becomes the base followed by "/go".
    if (handoff->starts_with("http://") || handoff->starts_with("https://")) {
        return utils::ResolveOpenURL(*handoff, base, allowed);
    }
    return utils::ResolveOpenURL(base + *handoff, base, allowed);
}

}  // namespace site
