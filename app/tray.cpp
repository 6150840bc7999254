#include "app/tray.h"

#include <cctype>

#include "app/app.h"
#include "app/tray_icon.h"
#include "app/utils/config/config.h"
#include "app/utils/core/version.h"

namespace app {

std::pair<std::string, std::string> trayMenuLabels() {
    const utils::ConfigPtr cfg = utils::GetConfig();
    // A blank or absent language counts as "zh-CN" and so gives Chinese labels.
    std::string lang = cfg ? std::string(utils::trimSpace(cfg->Lang)) : "";
    if (lang.empty()) lang = "zh-CN";
    for (char& c : lang)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lang.starts_with("en")) return {"Show window", "Quit"};
    return {"显示主窗口", "退出"};
}

SystemTray::SystemTray(App& app) : app_(app) {
    app_.SetTray(&tray_);
    thread_ = std::thread([this] {
        tray_.Run(
            [this] {
                const auto [showLabel, quitLabel] = trayMenuLabels();
                tray_.SetIcon(kTrayIcon);
                tray_.SetTooltip(utils::FormattedAppTitle());
                tray_.OnClick([this] { app_.ShowMainWindow(); });
                tray_.OnDoubleClick([this] { app_.ShowMainWindow(); });
                tray_.AddMenuItem(showLabel, showLabel, [this] { app_.ShowMainWindow(); });
                tray_.AddSeparator();
                tray_.AddMenuItem(quitLabel, quitLabel, [this] { app_.QuitApp(); });
            },
            [] {});
    });
}

SystemTray::~SystemTray() {
    // Quit comes before the join, which waits until Run returns.
    tray_.Quit();
    if (thread_.joinable()) thread_.join();
    app_.SetTray(nullptr);
}

}  // namespace app
