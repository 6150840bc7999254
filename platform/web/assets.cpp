#include "platform/web/assets.h"

namespace platform::web {

const Asset* FindAsset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const Asset& asset : Assets()) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

std::array<Header, 4> ResponseHeaders() {
    return {{{"Content-Security-Policy", ContentSecurityPolicy()},
             {"X-Content-Type-Options", "nosniff"},
             {"Referrer-Policy", "no-referrer"},
             {"Cache-Control", "no-cache"}}};
}

}  // namespace platform::web
