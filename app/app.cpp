#include "app/app.h"

#include "app/single_instance.h"
#include "app/utils/config.h"
#include "app/utils/datadir.h"
#include "app/utils/version.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace app {

App::App(AppOptions options) : geometry_(options.geometry) {
    utils::LoadConfig();
    utils::InitLogger();
    client_ = std::make_unique<site::Client>(options.client);
    if (utils::Result<store::Store> opened = store::Store::Open(); opened) {
        store_.emplace(std::move(*opened));
    } else {
        utils::Log("open store failed: " + opened.error().message());
    }
    files_ = std::make_unique<files::Service>(*client_);
    stats_ = std::make_unique<stats::Service>(*client_);
    ecommerce_ = std::make_unique<ecommerce::Service>(*client_);
}

App::~App() {
    SetActivateHandler({});
    geometry_.StopCompactPosWatcher();
}

void App::OnStartup(platform::Shell& shell) {
    shell_.store(&shell);
    utils::LoadConfig();
    geometry_.SetWindow(&shell);
    files_->SetContext(&shell);
    stats_->SetContext(&shell);
    ecommerce_->SetContext(&shell);
    SetActivateHandler([this] { ShowMainWindow(); });
}

void App::OnDomReady() {
    geometry_.ApplyGateWindow();
}

bool App::OnBeforeClose() {
    if (forceQuit_.load()) return false;
    geometry_.PersistCompactWindowPosIfNeeded();
    if (!ShouldHideOnClose()) return false;
    hideOrMinimise();
    return true;
}

void App::OnShutdown() {
    // The shell runs this hook once; a second run (a transport that also calls it on exit) is idle.
    if (shutDown_.exchange(true)) return;
    geometry_.PersistCompactWindowPosIfNeeded();
    geometry_.StopCompactPosWatcher();
    if (store_) (void)store_->Close();
    forceQuit_.exchange(true);
    quitTray();
    ReleaseLock();
    utils::Log("shutdown complete");
}

void App::SetTray(platform::Tray* tray) {
    tray_.store(tray);
}

std::string App::GetVersion() {
    return utils::kAppVersion;
}

std::string App::GetAppTitle() {
    return utils::FormattedAppTitle();
}

std::string App::GetDesktopWindowTitle(const std::string&) {
    return utils::FormattedAppTitle();
}

void App::ShowMainWindow() {
    platform::Shell* w = shell();
    if (w == nullptr) return;
    w->WindowShow();
    w->WindowUnminimise();
}

void App::HideToTray() {
    if (shell() == nullptr) return;
    geometry_.PersistCompactWindowPosIfNeeded();
    hideOrMinimise();
}

void App::CloseWindow() {
    if (ShouldHideOnClose())
        HideToTray();
    else
        QuitApp();
}

void App::QuitApp() {
    forceQuit_.exchange(true);
    platform::Shell* w = shell();
    if (w == nullptr) {
        quitTray();
        ReleaseLock();
        return;
    }
    geometry_.PersistCompactWindowPosIfNeeded();
    geometry_.StopCompactPosWatcher();
    ReleaseLock();
    quitTray();
    w->Quit();
}

bool App::ShouldHideOnClose() {
    if (forceQuit_.load()) return false;
    const utils::ConfigPtr cfg = utils::GetConfig();
    return cfg ? cfg->CloseToTray : true;
}

bool App::IsForceQuit() {
    return forceQuit_.load();
}

void App::EnterGateWindow() {
    geometry_.ApplyGateWindow();
}

void App::EnterWorkbenchWindow() {
    const utils::ConfigPtr cfg = utils::GetConfig();
    geometry_.ApplyWindowLayout(cfg ? cfg->UILayout : "standard");
}

// Without a tray host a hidden window could not be brought back: minimise it instead.
void App::hideOrMinimise() {
    platform::Shell* w = shell();
    if (w == nullptr) return;
    platform::Tray* tray = tray_.load();
    if (tray != nullptr && tray->HostAvailable())
        w->WindowHide();
    else
        w->WindowMinimise();
}

void App::quitTray() {
    if (trayQuitAsked_.exchange(true)) return;
    if (platform::Tray* tray = tray_.load()) tray->Quit();
}

}  // namespace app
