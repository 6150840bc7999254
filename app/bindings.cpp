#include "app/bindings.h"

#include "app/app.h"

namespace app {
namespace {

void bindApp(bridge::Registry& r, App& a) {
    r.Bind("app.App.GetVersion", a, &App::GetVersion);
    r.Bind("app.App.GetAppTitle", a, &App::GetAppTitle);
    r.Bind("app.App.GetDesktopWindowTitle", a, &App::GetDesktopWindowTitle);
    r.Bind("app.App.ShowMainWindow", a, &App::ShowMainWindow);
    r.Bind("app.App.HideToTray", a, &App::HideToTray);
    r.Bind("app.App.CloseWindow", a, &App::CloseWindow);
    r.Bind("app.App.QuitApp", a, &App::QuitApp);
    r.Bind("app.App.ShouldHideOnClose", a, &App::ShouldHideOnClose);
    r.Bind("app.App.IsForceQuit", a, &App::IsForceQuit);
    r.Bind("app.App.EnterGateWindow", a, &App::EnterGateWindow);
    r.Bind("app.App.EnterWorkbenchWindow", a, &App::EnterWorkbenchWindow);
}

void bindFiles(bridge::Registry& r, files::Service& s) {
    using S = files::Service;
    r.Bind("files.Service.FolderTree", s, &S::FolderTree);
    r.Bind("files.Service.ListFiles", s, &S::ListFiles);
    r.Bind("files.Service.CreateFolder", s, &S::CreateFolder);
    r.Bind("files.Service.RenameFile", s, &S::RenameFile);
    r.Bind("files.Service.RenameFolder", s, &S::RenameFolder);
    r.Bind("files.Service.DeleteFiles", s, &S::DeleteFiles);
    r.Bind("files.Service.BatchMove", s, &S::BatchMove);
    r.Bind("files.Service.ShareLinks", s, &S::ShareLinks);
    r.Bind("files.Service.MaterializeThumbs", s, &S::MaterializeThumbs);
    r.Bind("files.Service.OpenInBrowser", s, &S::OpenInBrowser);
}

void bindStats(bridge::Registry& r, stats::Service& s) {
    using S = stats::Service;
    r.Bind("stats.Service.GetTrafficMonth", s, &S::GetTrafficMonth);
    r.Bind("stats.Service.GetTrafficDaily", s, &S::GetTrafficDaily);
    r.Bind("stats.Service.GetUploadDownload", s, &S::GetUploadDownload);
    r.Bind("stats.Service.GetVisitOverview", s, &S::GetVisitOverview);
    r.Bind("stats.Service.OpenTrafficLogs", s, &S::OpenTrafficLogs);
    r.Bind("stats.Service.OpenLinkStats", s, &S::OpenLinkStats);
}

void bindEcommerce(bridge::Registry& r, ecommerce::Service& s) {
    using S = ecommerce::Service;
    r.Bind("ecommerce.Service.Presets", s, &S::Presets);
    r.Bind("ecommerce.Service.ListByFile", s, &S::ListByFile);
    r.Bind("ecommerce.Service.ManageList", s, &S::ManageList);
    r.Bind("ecommerce.Service.Generate", s, &S::Generate);
    r.Bind("ecommerce.Service.Toggle", s, &S::Toggle);
    r.Bind("ecommerce.Service.BatchToggle", s, &S::BatchToggle);
    r.Bind("ecommerce.Service.Delete", s, &S::Delete);
    r.Bind("ecommerce.Service.BatchDelete", s, &S::BatchDelete);
    r.Bind("ecommerce.Service.Regenerate", s, &S::Regenerate);
    r.Bind("ecommerce.Service.TrafficStats", s, &S::TrafficStats);
    r.Bind("ecommerce.Service.CopyText", s, &S::CopyText);
}

}  // namespace

void BindAll(bridge::Registry& registry, App& app) {
    bindApp(registry, app);
    bindFiles(registry, app.FilesService());
    bindStats(registry, app.StatsService());
    bindEcommerce(registry, app.EcommerceService());
}

}  // namespace app
