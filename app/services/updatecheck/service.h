#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/services/updatecheck/update_check.h"
#include "app/site/client.h"
#include "app/utils/core/error.h"

namespace platform {
class Shell;
}

// Announcing newer desktop releases: a check every ten minutes, one ten seconds after the workbench
// opens, one on demand; each emits "update:available" unless the release is snoozed (seven days, kept
// on disk) or dismissed for this run. Opening the download address goes through the URL rules.
namespace updatecheck {

// Waits of the two schedules. Production uses the defaults; tests shorten them.
struct ServiceOptions {
    std::chrono::milliseconds monitorInterval{600'000};
    std::chrono::milliseconds afterOpenDelay{10'000};
};

class Service {
  public:
    explicit Service(site::Client& client, ServiceOptions options = {});
    ~Service();  // stops the schedules and waits for their threads
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called once by the start-up hook; without it nothing is checked or opened.
    void SetContext(platform::Shell* shell);

    // A new run: cancels a pending after-open check and forgets the dismissed version.
    void BeginSession();
    // The ten-minute monitor; only the first call starts it. The first check comes one interval later.
    void StartMonitor();
    void StopMonitor();
    // One check after the delay, replacing a pending one.
    void ScheduleCheckAfterOpen();
    void CancelScheduledCheck();
    // One check now, on the caller's thread. Unlike the schedules it reports a site it could not reach
    // or an error answer, so that the user is not told "up to date" then; a release that is not newer,
    // snoozed or dismissed, and a signed-out user, are a successful check with nothing announced.
    utils::Status CheckUpdateNow();

    utils::Status SnoozeUpdate(const std::string& version);
    void DismissUpdateForSession(const std::string& version);
    // The download address (else the fallback page, a URL or a site path), checked against the
    // service's own hosts before the browser sees it.
    utils::Status OpenUpgradeURL(const std::string& url, const std::string& fallback);

  private:
    // A one-shot stop signal; tasks keep their own reference to the one they were started with.
    using Signal = std::shared_ptr<std::atomic<bool>>;
    void close(const Signal& signal);
    // Waits `period` unless one of the signals closes first; true when the whole period passed.
    bool waitQuietly(std::chrono::milliseconds period, const Signal& a, const Signal& b);

    // One check; the schedules drop its failure, the manual check returns it.
    utils::Status check();
    void poll();
    bool dismissed(const std::string& latest);
    void monitorLoop(Signal stop);
    void afterOpen(uint64_t generation, Signal monitorStop, Signal delayStop);
    void reapFinishedTasks();

    site::Client& client_;
    const ServiceOptions options_;
    // Set once at start-up, before the UI can call anything; read-only afterwards.
    platform::Shell* shell_ = nullptr;

    // Signals close under wakeMu_ and wake every waiter through wakeCv_.
    std::mutex wakeMu_;
    std::condition_variable wakeCv_;

    std::mutex monitorMu_;
    Signal monitorStop_;           // guarded by monitorMu_; absent until the monitor starts
    bool monitorStarted_ = false;  // guarded by monitorMu_
    std::thread monitor_;          // guarded by monitorMu_

    std::mutex delayMu_;
    Signal delayStop_;         // guarded by delayMu_; absent when no check is pending
    uint64_t generation_ = 0;  // guarded by delayMu_

    std::mutex dismissMu_;
    std::string dismissedVersion_;  // guarded by dismissMu_

    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex tasksMu_;
    std::vector<Task> tasks_;  // guarded by tasksMu_; the after-open checks, joined when finished
};

}  // namespace updatecheck
