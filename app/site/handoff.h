#pragma once

#include <string>
#include <string_view>

#include "app/site/client.h"
#include "app/utils/core/error.h"

// Opening site pages in the user's browser with the client's session handed over.
namespace site {

// Asks the site for an address that signs the browser in and then shows the (sanitised) page.
// Fails with "desktop handoff failed" when the site gives no path.
utils::Result<std::string> DesktopHandoffPath(Client& c, std::string_view path);

// The checked absolute URL to open for a site page: the plain page while signed out, the hand-off
// address while signed in. A failed hand-off opens nothing: "浏览器会话同步失败: <cause>".
utils::Result<std::string> BrowserOpenURL(Client& c, std::string_view path);

}  // namespace site
