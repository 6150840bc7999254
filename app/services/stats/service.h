#pragma once

#include <cstdint>

#include "app/site/client.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace platform {
class Shell;
}

// The statistics view's figures as plain maps (members in ascending key order), the locked state of
// visit statistics, and the site's full traffic-log and link-statistics pages in the browser.
namespace stats {

class Service {
  public:
    explicit Service(site::Client& client);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called once by the start-up hook; none of the methods below needs the shell.
    void SetContext(platform::Shell* shell);

    utils::Result<utils::json> GetTrafficMonth();
    // 7 or 30 days; any other count gives the figures for 7.
    utils::Result<utils::json> GetTrafficDaily(int64_t days);
    utils::Result<utils::json> GetUploadDownload();
    // {"locked": true, "message"} when the site refuses the ranking with 401 or 403 (the daily series
    // is then not asked for); otherwise the ranking, and the daily series when that arrives.
    utils::Result<utils::json> GetVisitOverview(int64_t days);

    // {"success"} or {"success": false, "message"}: never a failed call.
    utils::json OpenTrafficLogs();
    utils::json OpenLinkStats();

  private:
    utils::json openPage(const char* path);

    site::Client& client_;
    // Set once at start-up, before the UI can call anything; read-only afterwards.
    platform::Shell* shell_ = nullptr;
};

}  // namespace stats
