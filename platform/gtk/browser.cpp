#include "platform/browser.h"

#include <gio/gio.h>

namespace platform {

std::expected<void, std::string> OpenURL(const std::string& url) {
    GError* error = nullptr;
    // GIO starts the handler registered for the scheme with the address as one argument, no shell.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr ? error->message : "no application can open " + url;
    g_clear_error(&error);
    return std::unexpected(std::move(message));
}

}  // namespace platform
