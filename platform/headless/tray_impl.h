#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace platform {

// The headless tray: no tray host, so the icon is never shown; the menu is kept so that tests can
// read it and choose its items.
struct Tray::Impl {
    struct Item {
        std::string title;  // empty for a separator
        std::string tooltip;
        std::function<void()> onClick;
    };

    std::mutex mu;
    std::condition_variable changed;
    bool quit = false;                             // guarded by mu
    bool ready = false;                            // guarded by mu
    std::string tooltip;                           // guarded by mu
    size_t iconBytes = 0;                          // guarded by mu
    std::vector<Item> menu;                        // guarded by mu
    std::function<void()> onClick, onDoubleClick;  // guarded by mu

    // Waits until the ready callback has built the menu; false when it did not within `ms`.
    bool waitReady(int ms);
    // Runs the handler of the menu entry at `index` (separators count); false when there is none.
    bool choose(size_t index);
};

}  // namespace platform
