#pragma once

#include <glib.h>

#include <functional>

namespace platform::gtk {

// Queues fn on the GTK main loop, always. The tray starts before the window's main loop runs, and
// g_main_context_invoke would run fn at once on the calling thread while no thread owns the loop;
// an idle source waits for the loop instead.
inline void QueueOnMain(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform::gtk
