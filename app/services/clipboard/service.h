#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace platform {
class HotkeyGrab;
class Shell;
}  // namespace platform

// The clipboard's way into the upload queue: the global upload hotkey (the clipboard image, uploaded
// at once), the watcher that notices copied images (uploaded at once or offered to the user), and the
// upload view's paste (the copied files, else the image, into the waiting list). Two background loops,
// switched by the settings hotkey_enabled and clipboard_watch and restarted after every settings save.
namespace clipboard {

// What this service needs of the upload queue; the application object wires it to the upload service.
// Each returns the number of tasks created or the queue's refusal, whose text reaches the user.
struct UploadQueue {
    // Tasks that start at once (the source "clipboard" is uploaded immediately). A negative folder id
    // is the default upload folder.
    std::function<utils::Result<int64_t>(const std::vector<std::string>& paths, int64_t folderID,
                                         const std::string& source)>
        EnqueueFiles;
    // Paths expanded as for added files and folders; the tasks wait unless startNow.
    std::function<utils::Result<int64_t>(const std::vector<std::string>& paths, int64_t folderID,
                                         const std::string& source, bool startNow)>
        Enqueue;
};

// Pauses of the loops. Production uses the defaults; tests shorten them.
struct ServiceOptions {
    std::chrono::milliseconds hotkeyPoll{40};
    std::chrono::milliseconds watchInterval{500};
    std::chrono::milliseconds reloadPause{80};
    // How long Reload waits for the old loops to end (a press may be in the middle of an upload).
    // Past it the new loops still wait for their predecessors before they grab the hotkey or watch.
    std::chrono::milliseconds reloadWait{10'000};
};

// A one-shot signal: once fired it stays fired; it can be tested without waiting.
class StopSignal {
  public:
    void Fire();
    bool Fired() const;
    // True when fired within `period`.
    bool WaitFor(std::chrono::milliseconds period) const;

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool fired_ = false;  // guarded by mu_
};

class Service {
  public:
    explicit Service(UploadQueue queue, ServiceOptions options = {});
    ~Service();  // stops the loops and waits for them
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called by the start-up hook; until then nothing of this service is emitted.
    void SetContext(platform::Shell* shell);

    // Launches the hotkey loop and/or the watch loop as the settings say; nothing when already started.
    // Returns once the new loops listen (the hotkey grabbed or refused and its status told, the
    // watcher's baseline taken),
    // so that a press or a copy right after it is not missed; a loop still waiting for its
    // predecessor is not waited for.
    void Start();
    void Stop();
    // Stop, a fresh stop signal, a short pause, then Start with the settings read afresh. Waits
    // (bounded) for the old loops to end, so that the hotkey is never grabbed twice or left released
    // and no two watchers run.
    void Reload();

    // {"success", "message"} and on success "path" and "count".
    utils::json UploadClipboardImage();
    // {"success", "message", "count"}; a negative folder id is the default upload folder.
    utils::json PasteToWaitingQueue(int64_t folderID);

    // What the hotkey loop achieved, for the settings page; also emitted as "clipboard:hotkey_status"
    // whenever it changes. "state": "off" (hotkey_enabled is false or nothing started), "pending"
    // (being registered; a desktop may be asking the user), "registered" ("trigger": the combination in
    // effect, in the desktop's words when a portal bound it), "failed" or "declined" ("message": why),
    // "unavailable" (the session lets programs bind no global hotkey; "message", and "command": what to
    // bind in the desktop's own keyboard settings instead). "hotkey": the configured combination.
    utils::json HotkeyStatus();
    // {"seesCopiesWithoutFocus": bool}: false where the watcher learns of copies made in other programs
    // only while the window has focus (a Wayland compositor without data-control).
    utils::json WatcherStatus();

  private:
    // A running loop: its thread and a signal it fires when it has ended (and released the hotkey).
    struct Loop {
        enum class Kind { Hotkey, Watch } kind;
        std::shared_ptr<StopSignal> ended;
        std::thread thread;
    };

    // The new loop's ready signal, or null when it first waits for a predecessor.
    std::shared_ptr<StopSignal> launch(Loop::Kind kind, std::shared_ptr<StopSignal> stop);
    std::vector<Loop> takeLoops();
    void hotkeyLoop(const StopSignal& stop, const std::shared_ptr<StopSignal>& previous, StopSignal& ready);
    void watchLoop(const StopSignal& stop, const std::shared_ptr<StopSignal>& previous, StopSignal& ready);
    void onHotkey();
    void onNewImage(uint32_t sequence);
    void emit(const std::string& event, const utils::json& data);
    void setHotkeyStatus(utils::json status);

    const UploadQueue queue_;
    const ServiceOptions options_;
    std::atomic<platform::Shell*> shell_{nullptr};

    std::mutex mu_;
    std::shared_ptr<StopSignal> stopCh_;  // guarded by mu_; the signal handed to the next loops
    bool started_ = false;                // guarded by mu_

    std::mutex reloadMu_;  // one Reload at a time

    std::mutex statusMu_;
    utils::json hotkeyStatus_;  // guarded by statusMu_

    std::mutex loopsMu_;
    std::vector<Loop> loops_;  // guarded by loopsMu_; loops not yet joined, oldest first

    std::mutex grabMu_;
    platform::HotkeyGrab* grab_ = nullptr;  // guarded by grabMu_; the hotkey loop's grab while it waits
};

}  // namespace clipboard
