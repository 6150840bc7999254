#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The update-check family's state: the newest desktop release per platform, with its notice and
// download addresses. Seeded with the client's own version for "linux" and "windows", so that a fresh
// simulator offers no update until a test publishes one.
namespace devsite {

struct DesktopRelease {
    std::string latestVersion;
    std::string notice;
    int64_t noticeUpdatedAt = 0;
    std::string downloadURL;
    std::string downloadPageURL = "/download";
};

class Updates {
  public:
    Updates();
    void reset();

    // Publishes (replaces) the release of one platform.
    void setRelease(const std::string& platform, DesktopRelease release);
    // Nothing for a platform without a release.
    std::optional<DesktopRelease> release(const std::string& platform) const;

  private:
    mutable std::mutex mu_;
    std::map<std::string, DesktopRelease> releases_;  // guarded by mu_
};

}  // namespace devsite
