#include "app/services/updatecheck/service.h"

#include "app/utils/config/config.h"
#include "app/utils/config/semver.h"
#include "app/utils/config/update_snooze.h"
#include "app/utils/core/version.h"
#include "app/utils/urlrules/urlrules.h"
#include "platform/browser.h"
#include "platform/shell.h"

namespace updatecheck {
namespace {

// Strips every trailing slash, so joining a base that ends in two slashes with "/page" still gives
// a single slash between them.
std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool isAbsoluteWebURL(std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://");
}

// The address to open: the download URL, else the fallback; site paths joined to the base address.
std::string upgradeTarget(std::string_view url, std::string_view fallback, const std::string& base) {
    // A download address wins whenever it is not blank. Only the fallback gets a missing leading
    // slash added: "page" becomes "/page", and a blank one becomes "/", the site's root. A
    // download value without a leading slash is returned as it stands and left to ResolveOpenURL.
    std::string target(utils::trimSpace(url));
    if (target.empty()) {
        std::string page(utils::trimSpace(fallback));
        if (page.empty()) page = "/";
        if (isAbsoluteWebURL(page)) return page;
        if (!page.starts_with('/')) page.insert(0, "/");
        return withoutTrailingSlash(base) + page;
    }
    if (target.starts_with('/')) return withoutTrailingSlash(base) + target;
    return target;
}

}  // namespace

Service::Service(site::Client& client, ServiceOptions options) : client_(client), options_(options) {}

Service::~Service() {
    // Closing the signals comes first, since the joins below would otherwise last until the waits
    // ran out. A check already in progress is still waited for, because its thread uses this
    // object's members.
    StopMonitor();
    std::thread monitor;
    {
        std::lock_guard lock(monitorMu_);
        monitor = std::move(monitor_);
    }
    if (monitor.joinable()) monitor.join();
    std::vector<Task> tasks;
    {
        std::lock_guard lock(tasksMu_);
        tasks.swap(tasks_);
    }
    for (Task& t : tasks)
        t.thread.join();
}

void Service::SetContext(platform::Shell* shell) {
    shell_ = shell;
}

void Service::close(const Signal& signal) {
    if (!signal) return;
    {
        // Storing under the mutex prevents a lost wake-up: a waiter holds it from testing its
        // signals until it sleeps, so the store cannot fall between the two.
        std::lock_guard lock(wakeMu_);
        signal->store(true);
    }
    wakeCv_.notify_all();
}

bool Service::waitQuietly(std::chrono::milliseconds period, const Signal& a, const Signal& b) {
    const auto closed = [&] { return (a && a->load()) || (b && b->load()); };
    std::unique_lock lock(wakeMu_);
    // wait_for returns the predicate's final value, so a timeout with both signals open gives true
    // here. A signal closed beforehand ends the wait at once, and a null signal counts as one that
    // never closes.
    return !wakeCv_.wait_for(lock, period, closed);
}

void Service::BeginSession() {
    std::lock_guard delayLock(delayMu_);
    // Closing the signal stops a check that is still waiting; the new number stops one whose wait
    // has just ended. A task started under generation 3 finds 4 and returns without polling.
    ++generation_;
    close(std::exchange(delayStop_, nullptr));
    std::lock_guard dismissLock(dismissMu_);
    dismissedVersion_.clear();
}

void Service::StartMonitor() {
    std::lock_guard lock(monitorMu_);
    // The flag stays set after StopMonitor, so the monitor cannot be started again on the same
    // object.
    if (monitorStarted_) return;
    monitorStarted_ = true;
    monitorStop_ = std::make_shared<std::atomic<bool>>(false);
    monitor_ = std::thread([this, stop = monitorStop_] { monitorLoop(stop); });
}

void Service::StopMonitor() {
    CancelScheduledCheck();
    Signal stop;
    {
        std::lock_guard lock(monitorMu_);
        stop = std::exchange(monitorStop_, nullptr);
    }
    close(stop);
}

void Service::monitorLoop(Signal stop) {
    while (waitQuietly(options_.monitorInterval, stop, nullptr))
        poll();
}

void Service::ScheduleCheckAfterOpen() {
    reapFinishedTasks();
    Signal monitorStop;
    {
        std::lock_guard lock(monitorMu_);
        monitorStop = monitorStop_;
    }
    uint64_t generation = 0;
    Signal delayStop = std::make_shared<std::atomic<bool>>(false);
    {
        // The generation is read and the signal replaced under one lock, so BeginSession comes
        // wholly before or wholly after this step and cannot miss the new task.
        std::lock_guard lock(delayMu_);
        generation = generation_;
        close(std::exchange(delayStop_, delayStop));
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, generation, monitorStop, delayStop, done] {
        afterOpen(generation, monitorStop, delayStop);
        done->store(true);
    });
    std::lock_guard lock(tasksMu_);
    tasks_.push_back({std::move(thread), std::move(done)});
}

void Service::afterOpen(uint64_t generation, Signal monitorStop, Signal delayStop) {
    if (!waitQuietly(options_.afterOpenDelay, monitorStop, delayStop)) return;
    {
        std::lock_guard lock(delayMu_);
        if (generation != generation_) return;
    }
    poll();
}

void Service::reapFinishedTasks() {
    std::vector<Task> finished;
    {
        std::lock_guard lock(tasksMu_);
        // The predicate moves a finished task out just before erase_if drops its emptied slot.
        // Only tasks with done set are taken, so the joins below wait merely for a thread that is
        // about to exit.
        std::erase_if(tasks_, [&](Task& t) {
            if (!t.done->load()) return false;
            finished.push_back(std::move(t));
            return true;
        });
    }
    for (Task& t : finished)
        t.thread.join();
}

void Service::CancelScheduledCheck() {
    std::lock_guard lock(delayMu_);
    close(std::exchange(delayStop_, nullptr));
}

utils::Status Service::CheckUpdateNow() {
    return check();
}

void Service::poll() {
    // The schedules stay silent: the next tick is their retry.
    (void)check();
}

utils::Status Service::check() {
    // Before start-up, and while signed out, nothing is asked and there is nothing to report.
    if (shell_ == nullptr || !client_.UserSnapshot().second) return {};
    // Also refuses a blank site address ("site url empty") without sending anything.
    if (utils::Status reachable = client_.CheckServerReachable(); !reachable) return reachable;
    utils::Result<DesktopUpdateCheckData> answer =
        FetchDesktopUpdateCheck(client_, kPlatform, utils::kAppVersion);
    if (!answer) return utils::Fail(answer.error());
    // The snooze and dismissal tests need the version from the reply, so they suppress the
    // announcement and not the request.
    if (!answer->UpdateAvailable || utils::IsUpdateSnoozed(answer->LatestVersion)) return {};
    if (dismissed(answer->LatestVersion)) return {};
    shell_->EventsEmit("update:available", utils::json(ToJSON(*answer)));
    return {};
}

bool Service::dismissed(const std::string& latest) {
    const std::string_view version = utils::trimSpace(latest);
    if (version.empty()) return false;
    std::lock_guard lock(dismissMu_);
    const std::string_view mine = utils::trimSpace(dismissedVersion_);
    // Dismissing a version also covers older ones: after dismissing 2.1.0, a reply naming 2.0.5
    // stays silent while 2.2.0 is announced.
    return !mine.empty() && utils::CompareSemVer(mine, version) >= 0;
}

utils::Status Service::SnoozeUpdate(const std::string& version) {
    return utils::SetUpdateSnoozeFor7Days(version);
}

void Service::DismissUpdateForSession(const std::string& version) {
    const std::string_view trimmed = utils::trimSpace(version);
    // A blank version leaves an earlier dismissal in force.
    if (trimmed.empty()) return;
    std::lock_guard lock(dismissMu_);
    dismissedVersion_ = std::string(trimmed);
}

utils::Status Service::OpenUpgradeURL(const std::string& url, const std::string& fallback) {
    if (shell_ == nullptr) return {};
    const std::string base = client_.BaseURL();
    const std::string target = upgradeTarget(url, fallback, base);
    utils::Result<std::string> checked =
        utils::ResolveOpenURL(target, base, utils::DefaultAllowedHosts(base));
    if (!checked) return utils::Fail(checked.error());
    if (auto opened = platform::OpenURL(*checked); !opened) return utils::Fail(opened.error());
    return {};
}

}  // namespace updatecheck
