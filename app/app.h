#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/services/auth/service.h"
#include "app/services/clipboard/service.h"
#include "app/services/ecommerce/service.h"
#include "app/services/files/service.h"
#include "app/services/settings/service.h"
#include "app/services/stats/service.h"
#include "app/services/updatecheck/service.h"
#include "app/services/upload/service.h"
#include "app/site/client.h"
#include "app/store/store.h"
#include "app/window_geometry.h"

namespace platform {
class Shell;
class Tray;
}  // namespace platform

// The application object: owns the site client, the task store and the services, answers the shell's
// lifecycle hooks, decides between hiding to the tray and quitting, and shapes the window.
namespace app {

// Construction knobs; production uses the defaults.
struct AppOptions {
    GeometryTimings geometry;
    // The shell opens its window in the gate shape (the window programs do): the page-ready hook
    // finds it there and leaves it as it is.
    bool windowOpensAtGate = false;
    site::ClientOptions client;
    updatecheck::ServiceOptions updateCheck;
    clipboard::ServiceOptions clipboard;
};

class App {
  public:
    // NewApp: loads the configuration, opens the log, builds the client (restoring the active
    // profile's session), opens the task store (running without one when that fails) and the services.
    explicit App(AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Lifecycle hooks, called by the shell. OnBeforeClose answers true to keep the window open.
    void OnStartup(platform::Shell& shell);
    void OnDomReady();
    bool OnBeforeClose();
    void OnShutdown();

    // The tray (started before the shell runs); its menu shows and quits through this object.
    void SetTray(platform::Tray* tray);

    // Bound to the UI as app.App.<Method>.
    std::string GetVersion();
    std::string GetAppTitle();
    std::string GetDesktopWindowTitle(const std::string& ignored);
    void ShowMainWindow();
    void HideToTray();
    void CloseWindow();
    void QuitApp();
    bool ShouldHideOnClose();
    bool IsForceQuit();
    void EnterGateWindow();
    void EnterWorkbenchWindow();

    site::Client& Client() { return *client_; }
    store::Store* Store() { return store_ ? &*store_ : nullptr; }
    auth::Service& AuthService() { return *auth_; }
    upload::Service& UploadService() { return *upload_; }
    files::Service& FilesService() { return *files_; }
    settings::Service& SettingsService() { return *settings_; }
    clipboard::Service& ClipboardService() { return *clipboard_; }
    stats::Service& StatsService() { return *stats_; }
    ecommerce::Service& EcommerceService() { return *ecommerce_; }
    updatecheck::Service& UpdateCheckService() { return *updateCheck_; }
    WindowGeometry& Geometry() { return geometry_; }
    // The shell handed over by the start-up hook; null before it has run.
    platform::Shell* ShellHandle() const { return shell_.load(); }

  private:
    void hideOrMinimise();
    void quitTray();

    // Written once by the start-up hook; read by the tray, the bridge workers and the hooks.
    std::atomic<platform::Shell*> shell_{nullptr};
    std::atomic<platform::Tray*> tray_{nullptr};
    // Goes from false to true once (a quit request or the shutdown hook) and never back.
    std::atomic<bool> forceQuit_{false};
    std::atomic<bool> trayQuitAsked_{false};
    std::atomic<bool> shutDown_{false};
    const bool windowOpensAtGate_;

    std::unique_ptr<site::Client> client_;
    std::optional<store::Store> store_;
    // The window's shapes; the settings service moves it through them, so it is built first.
    WindowGeometry geometry_;
    std::unique_ptr<auth::Service> auth_;
    std::unique_ptr<upload::Service> upload_;
    std::unique_ptr<files::Service> files_;
    std::unique_ptr<settings::Service> settings_;
    // Holds the upload service, so it is declared (and destroyed) after it.
    std::unique_ptr<clipboard::Service> clipboard_;
    std::unique_ptr<stats::Service> stats_;
    std::unique_ptr<ecommerce::Service> ecommerce_;
    std::unique_ptr<updatecheck::Service> updateCheck_;
};

}  // namespace app
