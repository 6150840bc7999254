#include "platform/notifier.h"

#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr const char* kAppName = "Korvex Desktop";
// How long a caller waits for the notification server's answer. The exchange is a blocking D-Bus
// call inside libnotify, so a server that hangs delays only the notifier's own thread beyond this.
constexpr std::chrono::seconds kShowWait{2};

// libnotify keeps process-wide state without locks and delivers its D-Bus signals to the context
// that was current when it started, so every libnotify call runs on this one thread with a main
// context of its own: a slow notification server never stalls the window's main loop.
class NotifyThread {
  public:
    NotifyThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            const bool initialised = notify_init(kAppName);
            g_main_loop_run(loop_);
            if (initialised) notify_uninit();
            g_main_context_pop_thread_default(context_);
        });
    }

    ~NotifyThread() {
        // Quit from inside the loop: a quit before the loop has started would be forgotten.
        post([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    NotifyThread(const NotifyThread&) = delete;
    NotifyThread& operator=(const NotifyThread&) = delete;

    void post(std::function<void()> fn) {
        auto* task = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

NotifyThread& notifyThread() {
    static NotifyThread thread;
    return thread;
}

struct Shown {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
};

void show(const std::string& title, const std::string& message) {
    if (!notify_is_initted()) return;
    NotifyNotification* notification = notify_notification_new(title.c_str(), message.c_str(), nullptr);
    GError* error = nullptr;
    // A missing or failing notification server only costs the notice.
    notify_notification_show(notification, &error);
    g_clear_error(&error);
    g_object_unref(notification);
}

}  // namespace

void Notifier::Show(const std::string& title, const std::string& message) {
    auto shown = std::make_shared<Shown>();
    notifyThread().post([title, message, shown] {
        show(title, message);
        {
            std::lock_guard lock(shown->mu);
            shown->done = true;
        }
        shown->cv.notify_all();
    });
    std::unique_lock lock(shown->mu);
    shown->cv.wait_for(lock, kShowWait, [&] { return shown->done; });
}

}  // namespace platform
