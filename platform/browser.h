#pragma once

#include <expected>
#include <string>

namespace platform {

// Opens an address in the user's default browser (GIO's default handler; never through a shell).
// Callers check the address first; this only hands it over.
std::expected<void, std::string> OpenURL(const std::string& url);

}  // namespace platform
