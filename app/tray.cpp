#include "app/tray.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "app/app.h"
#include "app/utils/config.h"
#include "app/utils/image.h"
#include "app/utils/version.h"

namespace app {
namespace {

constexpr int kIconSize = 256;

void putLE(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The artwork: a rounded square in the window's background colour with a lighter inner square.
utils::Image iconArtwork() {
    utils::Image img = utils::MakeImage(kIconSize, kIconSize, 0, 0, 0, 0);
    const auto inside = [](int x, int y, int lo, int hi, int radius) {
        const int cx = std::clamp(x, lo + radius, hi - radius), cy = std::clamp(y, lo + radius, hi - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            uint8_t* p = &img.Pixels[(static_cast<size_t>(y) * kIconSize + x) * 4];
            if (inside(x, y, 64, 191, 16)) {
                p[0] = 56, p[1] = 189, p[2] = 248, p[3] = 255;
            } else if (inside(x, y, 8, 247, 48)) {
                p[0] = 15, p[1] = 23, p[2] = 42, p[3] = 255;
            }
        }
    }
    return img;
}

}  // namespace

std::pair<std::string, std::string> trayMenuLabels() {
    const utils::ConfigPtr cfg = utils::GetConfig();
    std::string lang = cfg ? std::string(utils::trimSpace(cfg->Lang)) : "";
    if (lang.empty()) lang = "zh-CN";
    for (char& c : lang)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lang.starts_with("en")) return {"Show window", "Quit"};
    return {"显示主窗口", "退出"};
}

std::string trayIcon() {
    const utils::Result<std::string> png = utils::EncodePNG(iconArtwork());
    if (!png) return {};
    std::string ico;
    putLE(ico, 0, 2);   // reserved
    putLE(ico, 1, 2);   // type: icon
    putLE(ico, 1, 2);   // one image
    ico.push_back(0);   // width 256 is written as 0
    ico.push_back(0);   // height 256 likewise
    ico.push_back(0);   // no palette
    ico.push_back(0);   // reserved
    putLE(ico, 1, 2);   // colour planes
    putLE(ico, 32, 2);  // bits per pixel
    putLE(ico, static_cast<uint32_t>(png->size()), 4);
    putLE(ico, 22, 4);  // the image follows the 6-byte header and the 16-byte entry
    return ico + *png;
}

SystemTray::SystemTray(App& app) : app_(app) {
    app_.SetTray(&tray_);
    thread_ = std::thread([this] {
        tray_.Run(
            [this] {
                const auto [showLabel, quitLabel] = trayMenuLabels();
                tray_.SetIcon(trayIcon());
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
    tray_.Quit();
    if (thread_.joinable()) thread_.join();
    app_.SetTray(nullptr);
}

}  // namespace app
