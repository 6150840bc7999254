#include "platform/gtk/main_loop.h"

#include <glib.h>

#include <future>
#include <memory>

namespace platform::gtk {
namespace {

gboolean runOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyTask(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void PostToMain(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runOnce, task, destroyTask);
}

void RunOnMain(const std::function<void()>& fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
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
