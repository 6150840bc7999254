#pragma once

#include <array>
#include <span>
#include <string_view>

// The web UI compiled into the executable (generated at build time from the front end's build
// output): nothing of the UI is read from disk at run time. Both desktop shells serve it with the
// same headers (ResponseHeaders).
namespace platform::web {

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

struct Header {
    std::string_view name;
    std::string_view value;
};
// The headers of every asset's response besides its type: the policy, no sniffing, no referrer, no
// caching.
std::array<Header, 4> ResponseHeaders();

}  // namespace platform::web
