#pragma once

#include <functional>

// GTK, GDK and WebKit objects may only be touched on the thread that runs the GTK main loop. The
// backend calls the platform from its bridge workers and its own threads, so every such call is
// handed to the main loop through these two functions.
namespace platform::gtk {

// Queues fn to run on the main loop and returns at once; it runs once the loop runs, even when
// queued before the loop has started.
void PostToMain(std::function<void()> fn);

// Runs fn on the main loop and waits until it has run. Called on the main loop itself, or on the
// process's first thread before any loop runs (setting up), runs fn directly. Must not be called from
// another thread once the main loop has stopped for good.
void RunOnMain(const std::function<void()>& fn);

}  // namespace platform::gtk
