#include "tools/devsite/updates.h"

#include "app/utils/core/version.h"

namespace devsite {

Updates::Updates() {
    reset();
}

void Updates::reset() {
    std::lock_guard lock(mu_);
    // Cleared first, so that platforms added by a test vanish too.
    releases_.clear();
    for (const char* platform : {"linux", "windows"})
        releases_[platform].latestVersion = utils::kAppVersion;
}

void Updates::setRelease(const std::string& platform, DesktopRelease release) {
    std::lock_guard lock(mu_);
    releases_[platform] = std::move(release);
}

std::optional<DesktopRelease> Updates::release(const std::string& platform) const {
    std::lock_guard lock(mu_);
    const auto it = releases_.find(platform);
    if (it == releases_.end()) return std::nullopt;
    return it->second;
}

}  // namespace devsite
