#include "platform/gtk/main_loop.h"

#include <glib.h>

#include <future>
#include <memory>
#include <thread>

namespace platform::gtk {
namespace {

// Static initialisation runs on the process's first thread, the one that starts GTK.
const std::thread::id kFirstThread = std::this_thread::get_id();

gboolean runOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyTask(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

// An idle source, never g_main_context_invoke: while no thread runs the loop yet (the tray starts
// before the window), invoke would run fn at once on the calling thread.
void PostToMain(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)), destroyTask);
}

void RunOnMain(const std::function<void()>& fn) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
        fn();
        return;
    }
    // The first thread setting things up before it runs the loop.
    if (std::this_thread::get_id() == kFirstThread && g_main_context_acquire(main)) {
        fn();
        g_main_context_release(main);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    PostToMain([&fn, done] {
        fn();
        done->set_value();
    });
    finished.wait();
}

}  // namespace platform::gtk
