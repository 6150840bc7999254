#pragma once

#include <span>
#include <string_view>

// The web UI compiled into the executable (generated at build time from the front end's build
// output): nothing of the UI is read from disk at run time.
namespace platform::gtk {

struct Asset {
    std::string_view path;  // "/index.html", "/assets/index-abc.js"
    std::string_view mime;
    std::string_view bytes;
};

std::span<const Asset> Assets();
// The policy sent with every response of the app's scheme; the inline script and style of the index
// page are admitted by hash.
std::string_view ContentSecurityPolicy();
// The page-side glue of the bridge, run at document start in every page of the app.
std::string_view BridgeGlueScript();

// The asset at a request path ("/" is the index page); nullptr when there is none.
const Asset* FindAsset(std::string_view path);

}  // namespace platform::gtk
