#include "app/services/clipboard/service.h"

#include <utility>

#include "app/services/clipboard/capture.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/hotkey.h"
#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "platform/shell.h"

namespace clipboard {
namespace {

constexpr const char* kNoticeTitle = "Korvex";
// What a user binds in the desktop's own keyboard settings where programs cannot bind a hotkey: the
// command hands the clipboard to the running window.
constexpr const char* kUploadCommand = "korvex upload --clipboard";
// How often a loop waiting for its predecessor looks at its own stop signal.
constexpr std::chrono::milliseconds kHandOverPoll{20};
// How long Start waits for a new loop to listen; registering a hotkey takes milliseconds.
constexpr std::chrono::milliseconds kListenWait{5'000};

// Fires the loop's signals on every way out of it: a loop that ended before it listened is ready too.
struct EndGuard {
    std::shared_ptr<StopSignal> ready;
    std::shared_ptr<StopSignal> ended;
    ~EndGuard() {
        ready->Fire();
        ended->Fire();
    }
};

// False when the stop signal fired before the predecessor ended.
bool awaitPredecessor(const std::shared_ptr<StopSignal>& previous, const StopSignal& stop) {
    // A null predecessor skips the wait. Otherwise the stop signal is tested after each 20 ms
    // slice, so a thread that is stopped while queued behind a long upload still ends promptly.
    while (previous && !previous->WaitFor(kHandOverPoll)) {
        if (stop.Fired()) return false;
    }
    // Tested once more because the stop may have fired in the same slice in which the predecessor
    // ended.
    return !stop.Fired();
}

std::string configuredHotkey() {
    const utils::ConfigPtr config = utils::GetConfig();
    // A blank setting counts as unset. The text is returned untrimmed; parsing and the fallback
    // for invalid text happen in hotkeyLoop.
    if (config && !utils::trimSpace(config->HotkeyUpload).empty()) return config->HotkeyUpload;
    return utils::kDefaultHotkey;
}

utils::json failureMap(const std::string& message) {
    return {{"success", false}, {"message", message}};
}

utils::json hotkeyState(const char* state, const std::string& hotkey) {
    return {{"state", state}, {"hotkey", hotkey}};
}

utils::json refusedState(const platform::HotkeyRefusal& refusal, const std::string& hotkey) {
    using Kind = platform::HotkeyRefusal::Kind;
    const char* state = refusal.kind == Kind::Declined          ? "declined"
                        : refusal.kind == Kind::NoGlobalHotkeys ? "unavailable"
                                                                : "failed";
    utils::json status = hotkeyState(state, hotkey);
    status["message"] = refusal.message;
    if (refusal.kind == Kind::NoGlobalHotkeys) status["command"] = kUploadCommand;
    return status;
}

utils::json registeredState(const std::string& hotkey, const std::string& assigned) {
    utils::json status = hotkeyState("registered", hotkey);
    status["trigger"] = assigned.empty() ? hotkey : assigned;
    return status;
}

}  // namespace

void StopSignal::Fire() {
    {
        std::lock_guard lock(mu_);
        fired_ = true;
    }
    // Waiters are woken after the lock is released, so they can take it at once. Firing again
    // changes nothing.
    cv_.notify_all();
}

bool StopSignal::Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
}

bool StopSignal::WaitFor(std::chrono::milliseconds period) const {
    std::unique_lock lock(mu_);
    // The predicate makes an already fired signal return at once and ignores spurious wake-ups; on
    // a timeout the result is the flag's final value.
    return cv_.wait_for(lock, period, [this] { return fired_; });
}

Service::Service(UploadQueue queue, ServiceOptions options)
    : queue_(std::move(queue)),
      options_(options),
      stopCh_(std::make_shared<StopSignal>()),
      hotkeyStatus_(hotkeyState("off", "")) {}

Service::~Service() {
    Stop();
    // The threads use this object, so they must be joined before its members go. takeLoops empties
    // the list under the lock and the joins run without it.
    for (Loop& loop : takeLoops())
        loop.thread.join();
}

void Service::SetContext(platform::Shell* shell) {
    shell_.store(shell);
}

void Service::emit(const std::string& event, const utils::json& data) {
    // The pointer is loaded once into a local, so the test and the call use the same value even if
    // SetContext runs on another thread.
    if (platform::Shell* shell = shell_.load()) shell->EventsEmit(event, data);
}

void Service::Start() {
    std::vector<std::shared_ptr<StopSignal>> launched;
    {
        std::lock_guard lock(mu_);
        if (started_) return;
        const utils::ConfigPtr config = utils::GetConfig();
        if (!config || !config->HotkeyEnabled) setHotkeyStatus(hotkeyState("off", ""));
        if (!config || (!config->HotkeyEnabled && !config->ClipboardWatch)) return;
        started_ = true;
        if (config->HotkeyEnabled) launched.push_back(launch(Loop::Kind::Hotkey, stopCh_));
        if (config->ClipboardWatch) launched.push_back(launch(Loop::Kind::Watch, stopCh_));
    }
    for (const auto& ready : launched) {
        if (ready) ready->WaitFor(kListenWait);
    }
}

void Service::Stop() {
    {
        std::lock_guard lock(mu_);
        if (!started_) return;
        stopCh_->Fire();
        started_ = false;
    }
    // The hotkey loop waits for a press, not for the signal: its wait is ended so that it sees it.
    std::lock_guard lock(grabMu_);
    if (grab_ != nullptr) grab_->Interrupt();
}

void Service::Reload() {
    std::lock_guard reloading(reloadMu_);
    Stop();
    {
        std::lock_guard lock(mu_);
        stopCh_ = std::make_shared<StopSignal>();
    }
    std::this_thread::sleep_for(options_.reloadPause);
    std::vector<std::shared_ptr<StopSignal>> running;
    {
        // Only the ended signals are copied under the lock; the waiting below runs without it.
        std::lock_guard lock(loopsMu_);
        for (const Loop& loop : loops_)
            running.push_back(loop.ended);
    }
    // One deadline covers all the loops together: with the default 10 s, if the first takes 7 s to
    // end, the second has 3 s left.
    const auto deadline = std::chrono::steady_clock::now() + options_.reloadWait;
    for (const auto& ended : running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ended->WaitFor(left)) break;
    }
    Start();
}

std::shared_ptr<StopSignal> Service::launch(Loop::Kind kind, std::shared_ptr<StopSignal> stop) {
    std::lock_guard lock(loopsMu_);
    // Finished loops are removed here. Each thread is joined first, because destroying or
    // overwriting a joinable std::thread terminates the program.
    std::erase_if(loops_, [](Loop& loop) {
        if (!loop.ended->Fired()) return false;
        loop.thread.join();
        return true;
    });
    // A loop of the same kind that has not ended yet goes first: the new one waits for it.
    std::shared_ptr<StopSignal> previous;
    for (const Loop& loop : loops_) {
        // The list runs oldest first, so the last match wins and the new loop waits for the newest
        // one of its kind.
        if (loop.kind == kind) previous = loop.ended;
    }
    auto ready = std::make_shared<StopSignal>();
    auto ended = std::make_shared<StopSignal>();
    // The signals are captured as shared pointers, so they outlive both the list entry and the
    // replacement of stopCh_ in Reload.
    std::thread thread([this, kind, stop, previous, ready, ended] {
        // Destroyed only after the loop function has returned and its locals, the hotkey grab
        // among them, are gone; a successor released by the ended signal then finds the hotkey
        // free.
        EndGuard guard{ready, ended};
        if (kind == Loop::Kind::Hotkey) {
            hotkeyLoop(*stop, previous, *ready);
        } else {
            watchLoop(*stop, previous, *ready);
        }
    });
    loops_.push_back({kind, std::move(ended), std::move(thread)});
    return previous ? nullptr : ready;
}

std::vector<Service::Loop> Service::takeLoops() {
    std::lock_guard lock(loopsMu_);
    return std::exchange(loops_, {});
}

void Service::hotkeyLoop(const StopSignal& stop, const std::shared_ptr<StopSignal>& previous,
                         StopSignal& ready) {
    if (!awaitPredecessor(previous, stop)) return;
    const std::string text = configuredHotkey();
    utils::Hotkey hotkey = utils::ParseHotkey(text);
    if (!hotkey.Valid) {
        utils::Log("invalid hotkey, fallback Ctrl+Shift+Q: " + text);
        hotkey = utils::ParseHotkey(utils::kDefaultHotkey);
    }
    const std::string name = utils::NormalizeHotkeyString(hotkey.Text);
    setHotkeyStatus(hotkeyState("pending", name));
    // A desktop asking the user may take long: a stop (quit, a reload) does not wait for the answer.
    auto grab = platform::HotkeyGrab::Register(hotkey.Modifiers, hotkey.VK, [&stop] { return stop.Fired(); });
    if (!grab) {
        utils::Log("register hotkey failed (" + name + "): " + grab.error().message);
        setHotkeyStatus(refusedState(grab.error(), name));
        return;
    }
    utils::Log("hotkey registered: " + name);
    std::string assigned = (*grab)->AssignedTrigger();
    if (!assigned.empty()) utils::Log("hotkey assigned by the desktop: " + assigned);
    setHotkeyStatus(registeredState(name, assigned));
    ready.Fire();
    {
        std::lock_guard lock(grabMu_);
        grab_ = grab->get();
    }
    while (!stop.Fired()) {
        if ((*grab)->WaitForPress(options_.hotkeyPoll)) onHotkey();
        // The user may give the shortcut another key in the desktop's settings at any time.
        if ((*grab)->AssignedTrigger() != assigned) {
            assigned = (*grab)->AssignedTrigger();
            utils::Log("hotkey assigned by the desktop: " + assigned);
            setHotkeyStatus(registeredState(name, assigned));
        }
    }
    std::lock_guard lock(grabMu_);
    grab_ = nullptr;
}

void Service::setHotkeyStatus(utils::json status) {
    {
        std::lock_guard lock(statusMu_);
        if (hotkeyStatus_ == status) return;
        hotkeyStatus_ = status;
    }
    emit("clipboard:hotkey_status", status);
}

utils::json Service::HotkeyStatus() {
    std::lock_guard lock(statusMu_);
    return hotkeyStatus_;
}

utils::json Service::WatcherStatus() {
    return {{"seesCopiesWithoutFocus", platform::Clipboard::SeesCopiesWithoutFocus()}};
}

void Service::onHotkey() {
    const utils::json result = UploadClipboardImage();
    emit("clipboard:hotkey", result);
    if (result.value("success", false)) {
        utils::NotifyDesktop(kNoticeTitle, "剪贴板图片已加入上传队列");
    } else {
        utils::NotifyDesktop(kNoticeTitle, "剪贴板上传失败: " + result.value("message", std::string()));
    }
}

void Service::watchLoop(const StopSignal& stop, const std::shared_ptr<StopSignal>& previous,
                        StopSignal& ready) {
    if (!awaitPredecessor(previous, stop)) return;
    // The baseline makes an image that was already on the clipboard count as seen.
    uint32_t lastSeen = platform::Clipboard::SequenceNumber();
    ready.Fire();
    while (!stop.Fired()) {
        if (stop.WaitFor(options_.watchInterval)) return;
        const utils::ConfigPtr config = utils::GetConfig();
        // lastSeen is left alone while the setting is off, so a copy made meanwhile is still
        // noticed if this loop sees it switched on again.
        if (!config || !config->ClipboardWatch) continue;
        const uint32_t sequence = platform::Clipboard::SequenceNumber();
        if (sequence == 0 || sequence == lastSeen) continue;
        // Recorded before the image test, so each change is handled once, even if it is text or
        // its upload fails. Going from 41 to 44 within one interval counts as one change.
        lastSeen = sequence;
        if (platform::Clipboard::HasImage()) onNewImage(sequence);
    }
}

void Service::onNewImage(uint32_t sequence) {
    const utils::ConfigPtr config = utils::GetConfig();
    const bool prompt = config && config->ClipboardPrompt;
    emit("clipboard:image_detected", {{"sequence", sequence}, {"prompt", prompt}});
    if (prompt) {
        utils::NotifyDesktop(kNoticeTitle, "检测到剪贴板图片，可在客户端确认上传");
        return;
    }
    // Unlike a hotkey press, a failed automatic upload shows no notice.
    if (UploadClipboardImage().value("success", false))
        utils::NotifyDesktop(kNoticeTitle, "剪贴板图片已自动加入上传队列");
}

utils::json Service::UploadClipboardImage() {
    utils::Result<std::string> path = saveClipboardImagePNG();
    if (!path) return failureMap(path.error().message());
    // Calling an empty std::function would throw, so an unwired queue becomes an ordinary failure
    // reply.
    if (!queue_.EnqueueFiles) return failureMap("upload queue unavailable");
    utils::Result<int64_t> count = queue_.EnqueueFiles({*path}, -1, "clipboard");
    if (!count) return failureMap(count.error().message());
    emit("clipboard:queued", {{"path", *path}, {"count", *count}});
    return {{"success", true}, {"message", "已加入上传队列"}, {"path", *path}, {"count", *count}};
}

utils::json Service::PasteToWaitingQueue(int64_t folderID) {
    // Unlike failureMap, this adds a zero count, so a caller can read "count" in every reply.
    const auto failed = [](const std::string& message) {
        return utils::json{{"success", false}, {"message", message}, {"count", 0}};
    };
    utils::Result<std::vector<std::string>> paths = ReadClipboardUploadPaths();
    if (!paths) return failed(paths.error().message());
    if (!queue_.Enqueue) return failed("upload queue unavailable");
    utils::Result<int64_t> count = queue_.Enqueue(*paths, folderID, "manual", false);
    if (!count) return failed(count.error().message());
    emit("upload:queue_changed", {{"waiting", *count}});
    return {{"success", true}, {"message", "已加入待上传队列"}, {"count", *count}};
}

}  // namespace clipboard
