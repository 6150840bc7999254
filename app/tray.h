#pragma once

#include <string>
#include <thread>
#include <utility>

#include "platform/tray.h"

namespace app {

class App;

// The menu's labels from the configured language, fixed when the tray starts: English when the
// language begins with "en" (any case), else Chinese.
std::pair<std::string, std::string> trayMenuLabels();

// StartSystemTray: the tray loop on a thread of its own, from construction until destruction (or
// until the quit sequence asks the tray to quit).
class SystemTray {
  public:
    explicit SystemTray(App& app);
    ~SystemTray();
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    platform::Tray& tray() { return tray_; }

  private:
    App& app_;
    platform::Tray tray_;
    std::thread thread_;
};

}  // namespace app
