#include "app/app.h"

#include <string>

#include "app/services/clipboard/upload_queue.h"
#include "app/single_instance.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/version.h"
#include "platform/notifier.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace app {

App::App(AppOptions options) : windowOpensAtGate_(options.windowOpensAtGate), geometry_(options.geometry) {
    utils::LoadConfig();
    utils::InitLogger();
    client_ = std::make_unique<site::Client>(options.client);
    if (utils::Result<store::Store> opened = store::Store::Open(); opened) {
        store_.emplace(std::move(*opened));
    } else {
        utils::Log("open store failed: " + opened.error().message());
    }
    auth_ = std::make_unique<auth::Service>(*client_);
    upload_ = std::make_unique<upload::Service>(*client_, Store());
    files_ = std::make_unique<files::Service>(*client_);
    settings_ = std::make_unique<settings::Service>(*client_);
    clipboard_ = std::make_unique<clipboard::Service>(clipboard::QueueFor(*upload_), options.clipboard);
    stats_ = std::make_unique<stats::Service>(*client_);
    ecommerce_ = std::make_unique<ecommerce::Service>(*client_);
    updateCheck_ = std::make_unique<updatecheck::Service>(*client_, options.updateCheck);
    settings_->SetOnSaved([this] { clipboard_->Reload(); });
    settings_->SetLayoutApplier([this](const std::string& layout) { geometry_.ApplyWindowLayout(layout); });
}

App::~App() {
    SetActivateHandler({});
    SetSessionChangedHandler({});
    geometry_.StopCompactPosWatcher();
}

void App::OnStartup(platform::Shell& shell) {
    shell_.store(&shell);
    utils::LoadConfig();
    geometry_.SetWindow(&shell, windowOpensAtGate_);
    auth_->SetContext(&shell);
    upload_->SetContext(&shell);
    files_->SetContext(&shell);
    settings_->SetContext(&shell);
    clipboard_->SetContext(&shell);
    stats_->SetContext(&shell);
    ecommerce_->SetContext(&shell);
    updateCheck_->SetContext(&shell);
    SetActivateHandler([this] { ShowMainWindow(); });
    // The command line signed in or out: the page follows.
    SetSessionChangedHandler([this](const utils::json& state) {
        if (platform::Shell* shell = shell_.load()) shell->EventsEmit("auth:session_changed", state);
    });
    updateCheck_->BeginSession();
    updateCheck_->StartMonitor();
    upload_->ResumePending();
    clipboard_->Start();
    upload_->CleanupRemoteTemp();
    // A damaged task database was kept aside and replaced: the user learns it now, whatever the
    // notice settings say (the log alone is not read).
    if (store_ && !store_->DamageNotice().empty())
        platform::Notifier::Show(utils::kShortProductName + std::string(" Desktop"), store_->DamageNotice());
}

void App::OnDomReady() {
    geometry_.ApplyGateWindow();
}

bool App::OnBeforeClose() {
    // On a forced quit the close must go through; true would keep the window open.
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
    updateCheck_->StopMonitor();
    // The clipboard service feeds the upload queue, so it stops before the uploads do.
    clipboard_->Stop();
    // Running uploads end here, before their database closes; an interrupted one resumes next start.
    upload_->Shutdown();
    if (store_) (void)store_->Close();
    // From here ShouldHideOnClose answers false, whatever CloseToTray says.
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
    platform::Shell* w = ShellHandle();
    if (w == nullptr) return;
    w->WindowShow();
    w->WindowUnminimise();
}

void App::HideToTray() {
    if (ShellHandle() == nullptr) return;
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
    // Set before Quit() below, so that a close hook running after it answers false instead of
    // hiding the window.
    forceQuit_.exchange(true);
    platform::Shell* w = ShellHandle();
    // Before OnStartup there is no window to place or close: only the tray and the instance lock
    // are let go.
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
    // With no configuration at hand, closing hides.
    return cfg ? cfg->CloseToTray : true;
}

bool App::IsForceQuit() {
    return forceQuit_.load();
}

void App::EnterGateWindow() {
    // Counterpart of EnterWorkbenchWindow, which schedules the check on entry.
    updateCheck_->CancelScheduledCheck();
    geometry_.ApplyGateWindow();
}

void App::EnterWorkbenchWindow() {
    const utils::ConfigPtr cfg = utils::GetConfig();
    geometry_.ApplyWindowLayout(cfg ? cfg->UILayout : "standard");
    updateCheck_->ScheduleCheckAfterOpen();
}

// Without a tray host a hidden window could not be brought back: minimise it instead.
void App::hideOrMinimise() {
    platform::Shell* w = ShellHandle();
    if (w == nullptr) return;
    platform::Tray* tray = tray_.load();
    if (tray != nullptr && tray->HostAvailable())
        w->WindowHide();
    else
        w->WindowMinimise();
}

void App::quitTray() {
    // QuitApp and OnShutdown can both get here; exchange returns the old value, so only the first
    // caller goes on to the tray.
    if (trayQuitAsked_.exchange(true)) return;
    if (platform::Tray* tray = tray_.load()) tray->Quit();
}

}  // namespace app
