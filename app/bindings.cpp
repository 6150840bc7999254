#include "app/bindings.h"

#include "app/app.h"

#include <algorithm>

#include "app/utils/remote/text.h"
#include "platform/browser.h"
#include "platform/shell.h"

namespace app {
namespace {

// These methods run on the bridge's workers while the shell's hooks and the tray may use the same
// App. That is why the state they share there, such as the shell pointer and the quit flag, is
// atomic.
void bindApp(bridge::Registry& r, App& a) {
    r.Bind("app.App.GetVersion", a, &App::GetVersion);
    r.Bind("app.App.GetAppTitle", a, &App::GetAppTitle);
    r.Bind("app.App.GetDesktopWindowTitle", a, &App::GetDesktopWindowTitle);
    r.Bind("app.App.ShowMainWindow", a, &App::ShowMainWindow);
    r.Bind("app.App.HideToTray", a, &App::HideToTray);
    // The page's own close button can take the same decision as the shell's close hook: both ask
    // ShouldHideOnClose, and the choice between hiding and minimising is left to hideOrMinimise.
    r.Bind("app.App.CloseWindow", a, &App::CloseWindow);
    r.Bind("app.App.QuitApp", a, &App::QuitApp);
    r.Bind("app.App.ShouldHideOnClose", a, &App::ShouldHideOnClose);
    r.Bind("app.App.IsForceQuit", a, &App::IsForceQuit);
    r.Bind("app.App.EnterGateWindow", a, &App::EnterGateWindow);
    r.Bind("app.App.EnterWorkbenchWindow", a, &App::EnterWorkbenchWindow);
}

// Only web pages leave the app through the browser opener: the address may come from site data, and
// the desktop's default handler for another scheme (file:, a custom one) could run a program.
bool isWebAddress(const std::string& url) {
    const size_t colon = url.find("://");
    // Forms without the separator, such as mailto:name, end here, as does empty text.
    if (colon == std::string::npos) return false;
    const std::string scheme = utils::asciiLower(std::string_view(url).substr(0, colon));
    return (scheme == "http" || scheme == "https") && url.size() > colon + 3;
}

// What a runtime handler answers for an operation returning R: a plain value or nothing becomes a
// result that can also carry "the window is not ready"; a status stays one.
template <typename R>
struct RuntimeReply {
    using type = utils::Result<R>;
};
// An operation without a value can still fail for want of a window, so its reply carries just
// success or failure.
template <>
struct RuntimeReply<void> {
    using type = utils::Status;
};
// Without this case a status would be wrapped as Result<Status>, and an operation's failure would
// sit inside a successful reply.
template <>
struct RuntimeReply<utils::Status> {
    using type = utils::Status;
};

// The window operations the page performs itself ("runtime.*"). They reach the shell that the
// start-up hook handed over; before that there is no window to act on.
void bindRuntime(bridge::Registry& r, App& app) {
    // R and Args are deduced from the std::function argument. A bare lambda or member pointer
    // would not match that parameter, which is why the calls below spell the function type out.
    const auto add = [&r, &app]<typename R, typename... Args>(
                         std::string name, std::function<R(platform::Shell&, Args...)> op) {
        using Reply = typename RuntimeReply<R>::type;
        // The handler keeps its own copy of op, since the parameter is gone once add returns, but
        // only a reference to App, which has to stay alive as long as the handler can be called.
        r.Add("runtime." + name,
              bridge::MakeHandler(std::function<Reply(Args...)>([&app, op](Args... a) -> Reply {
                  // Read on each call rather than at registration, so binding may happen before
                  // OnStartup; a call that comes too early gets the error, and the same handler
                  // works once the shell is stored.
                  platform::Shell* shell = app.ShellHandle();
                  if (shell == nullptr) return utils::Fail("the window is not ready");
                  // A void call yields nothing to build a Reply from, so it needs its own branch.
                  // It must be if constexpr, because the other branch would not compile for void.
                  if constexpr (std::is_void_v<R>) {
                      op(*shell, a...);
                      return {};
                  } else {
                      return op(*shell, a...);
                  }
              })));
    };
    using S = platform::Shell;
    // Member functions fit here because std::function calls them on its first argument, the shell;
    // the remaining parameters are what the page sends.
    add("WindowSetAlwaysOnTop", std::function<void(S&, bool)>(&S::WindowSetAlwaysOnTop));
    add("WindowSetTitle", std::function<void(S&, std::string)>(&S::WindowSetTitle));
    add("WindowSetMaxSize", std::function<void(S&, int, int)>(&S::WindowSetMaxSize));
    // Goes straight to the shell. The tray check and the saving of the compact window's position
    // belong to app.App.HideToTray.
    add("WindowHide", std::function<void(S&)>(&S::WindowHide));
    add("WindowMinimise", std::function<void(S&)>(&S::WindowMinimise));
    add("WindowToggleMaximise", std::function<void(S&)>(&S::WindowToggleMaximise));
    // The one operation in this group that returns a value, so its reply type is Result<bool>.
    add("WindowIsMaximised", std::function<bool(S&)>(&S::WindowIsMaximised));
    add("WindowSetDarkTheme", std::function<void(S&)>(&S::WindowSetDarkTheme));
    add("WindowSetLightTheme", std::function<void(S&)>(&S::WindowSetLightTheme));
    add("WindowSetBackgroundColour",
        std::function<void(S&, int, int, int, int)>([](S& s, int r, int g, int b, int a) {
            // The page's numbers arrive as int. Clamping comes before the cast, which would
            // otherwise wrap: 300 becomes 255 here instead of 44, and -1 becomes 0 instead of 255.
            const auto byte = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
            s.WindowSetBackgroundColour(byte(r), byte(g), byte(b), byte(a));
        }));
    add("ClipboardSetText", std::function<utils::Status(S&, std::string)>([](S& s, const std::string& text) {
            // The shell's result is rebuilt as a Status, keeping its error, so that the
            // RuntimeReply case for Status applies.
            if (auto set = s.ClipboardSetText(text); !set) return utils::Status(utils::Fail(set.error()));
            return utils::Status();
        }));
    // The shell parameter is unused but required by add, so this call too is refused until the
    // window is ready.
    add("BrowserOpenURL", std::function<utils::Status(S&, std::string)>([](S&, const std::string& url) {
            // The check comes before OpenURL, so a refused address is not handed to the desktop at
            // all.
            if (!isWebAddress(url))
                return utils::Status(utils::Fail("only http and https addresses are opened"));
            if (auto opened = platform::OpenURL(url); !opened)
                return utils::Status(utils::Fail(opened.error()));
            return utils::Status();
        }));
}

void bindFiles(bridge::Registry& r, files::Service& s) {
    using S = files::Service;
    // The compiler checks the member named by &S:: but not the text beside it. When a method is
    // renamed, the string is what the page depends on and can stay as it is.
    r.Bind("files.Service.FolderTree", s, &S::FolderTree);
    r.Bind("files.Service.ListFiles", s, &S::ListFiles);
    r.Bind("files.Service.CreateFolder", s, &S::CreateFolder);
    r.Bind("files.Service.RenameFile", s, &S::RenameFile);
    r.Bind("files.Service.RenameFolder", s, &S::RenameFolder);
    r.Bind("files.Service.DeleteFiles", s, &S::DeleteFiles);
    r.Bind("files.Service.BatchMove", s, &S::BatchMove);
    r.Bind("files.Service.ShareLinks", s, &S::ShareLinks);
    r.Bind("files.Service.MaterializeThumbs", s, &S::MaterializeThumbs);
    r.Bind("files.Service.CopyLink", s, &S::CopyLink);
    r.Bind("files.Service.CopyLinksTSV", s, &S::CopyLinksTSV);
    r.Bind("files.Service.ExportLinks", s, &S::ExportLinks);
    r.Bind("files.Service.OpenInBrowser", s, &S::OpenInBrowser);
}

// The reference comes from App::AuthService(), which dereferences a pointer set in App's
// constructor; the object stays the same for the life of App.
void bindAuth(bridge::Registry& r, auth::Service& s) {
    using S = auth::Service;
    r.Bind("auth.Service.GetSession", s, &S::GetSession);
    r.Bind("auth.Service.ListProfiles", s, &S::ListProfiles);
    r.Bind("auth.Service.AddProfile", s, &S::AddProfile);
    r.Bind("auth.Service.RemoveProfile", s, &S::RemoveProfile);
    r.Bind("auth.Service.SwitchProfile", s, &S::SwitchProfile);
    r.Bind("auth.Service.SetSiteURL", s, &S::SetSiteURL);
    r.Bind("auth.Service.FetchCaptcha", s, &S::FetchCaptcha);
    r.Bind("auth.Service.Login", s, &S::Login);
    r.Bind("auth.Service.SendEmailCode", s, &S::SendEmailCode);
    r.Bind("auth.Service.LoginByCode", s, &S::LoginByCode);
    r.Bind("auth.Service.Logout", s, &S::Logout);
    r.Bind("auth.Service.RefreshMe", s, &S::RefreshMe);
    r.Bind("auth.Service.GetStorage", s, &S::GetStorage);
    r.Bind("auth.Service.OpenSiteInBrowser", s, &S::OpenSiteInBrowser);
    r.Bind("auth.Service.OpenCatalogHomepagePreview", s, &S::OpenCatalogHomepagePreview);
    r.Bind("auth.Service.GetNotificationCount", s, &S::GetNotificationCount);
    r.Bind("auth.Service.OpenRegisterPage", s, &S::OpenRegisterPage);
    r.Bind("auth.Service.GetInviteLink", s, &S::GetInviteLink);
    r.Bind("auth.Service.Ping", s, &S::Ping);
}

// Bound whether or not the task store opened: App then gives the upload service a null store, but
// the service object exists all the same.
void bindUpload(bridge::Registry& r, upload::Service& s) {
    using S = upload::Service;
    r.Bind("upload.Service.AddFiles", s, &S::AddFiles);
    r.Bind("upload.Service.EnqueueFiles", s, &S::EnqueueFiles);
    r.Bind("upload.Service.PickFiles", s, &S::PickFiles);
    r.Bind("upload.Service.PickFolder", s, &S::PickFolder);
    r.Bind("upload.Service.AddFolderToQueue", s, &S::AddFolderToQueue);
    r.Bind("upload.Service.SetWaitingFolder", s, &S::SetWaitingFolder);
    r.Bind("upload.Service.StartUpload", s, &S::StartUpload);
    r.Bind("upload.Service.ClearWaiting", s, &S::ClearWaiting);
    r.Bind("upload.Service.WaitingCount", s, &S::WaitingCount);
    r.Bind("upload.Service.RetryTask", s, &S::RetryTask);
    r.Bind("upload.Service.RetryAllFailed", s, &S::RetryAllFailed);
    r.Bind("upload.Service.RemoveTask", s, &S::RemoveTask);
    // OnStartup calls this as well, so a call from the page comes on top of the one made at start.
    r.Bind("upload.Service.ResumePending", s, &S::ResumePending);
    r.Bind("upload.Service.ListTasks", s, &S::ListTasks);
    r.Bind("upload.Service.QueueSummary", s, &S::QueueSummary);
    r.Bind("upload.Service.SiteUploadLimits", s, &S::SiteUploadLimits);
    r.Bind("upload.Service.CopyTaskLink", s, &S::CopyTaskLink);
    r.Bind("upload.Service.CopySuccessfulLinks", s, &S::CopySuccessfulLinks);
    r.Bind("upload.Service.LocalThumb", s, &S::LocalThumb);
    r.Bind("upload.Service.RemoteURLCapability", s, &S::RemoteURLCapability);
    r.Bind("upload.Service.ParseRemoteURLText", s, &S::ParseRemoteURLText);
    r.Bind("upload.Service.StartRemoteURLBatch", s, &S::StartRemoteURLBatch);
    r.Bind("upload.Service.StartRemoteURLList", s, &S::StartRemoteURLList);
    r.Bind("upload.Service.CancelRemoteURLBatch", s, &S::CancelRemoteURLBatch);
    r.Bind("upload.Service.ParseHtmlImport", s, &S::ParseHtmlImport);
    r.Bind("upload.Service.MatchLocalPathsByBasename", s, &S::MatchLocalPathsByBasename);
    r.Bind("upload.Service.EnqueueMatchedPaths", s, &S::EnqueueMatchedPaths);
}

// App hooks two callbacks into this service, one reloading the clipboard service after a save and
// one passing a layout to the window geometry, so work begun here can reach beyond the service
// itself.
void bindSettings(bridge::Registry& r, settings::Service& s) {
    using S = settings::Service;
    r.Bind("settings.Service.Get", s, &S::Get);
    r.Bind("settings.Service.GetSettings", s, &S::GetSettings);
    r.Bind("settings.Service.Save", s, &S::Save);
    r.Bind("settings.Service.SaveSettings", s, &S::SaveSettings);
    r.Bind("settings.Service.ApplyUiLayout", s, &S::ApplyUiLayout);
    r.Bind("settings.Service.ApplyUiTheme", s, &S::ApplyUiTheme);
    r.Bind("settings.Service.About", s, &S::About);
    r.Bind("settings.Service.ClearCache", s, &S::ClearCache);
}

void bindClipboard(bridge::Registry& r, clipboard::Service& s) {
    using S = clipboard::Service;
    r.Bind("clipboard.Service.Start", s, &S::Start);
    r.Bind("clipboard.Service.Stop", s, &S::Stop);
    r.Bind("clipboard.Service.Reload", s, &S::Reload);
    r.Bind("clipboard.Service.UploadClipboardImage", s, &S::UploadClipboardImage);
    r.Bind("clipboard.Service.PasteToWaitingQueue", s, &S::PasteToWaitingQueue);
    r.Bind("clipboard.Service.HotkeyStatus", s, &S::HotkeyStatus);
    r.Bind("clipboard.Service.WatcherStatus", s, &S::WatcherStatus);
}

void bindUpdateCheck(bridge::Registry& r, updatecheck::Service& s) {
    using S = updatecheck::Service;
    // The first five names are also called by App, from its start-up and shutdown hooks and when
    // the window switches between gate and workbench, so the page is not their only caller.
    r.Bind("updatecheck.Service.BeginSession", s, &S::BeginSession);
    r.Bind("updatecheck.Service.StartMonitor", s, &S::StartMonitor);
    r.Bind("updatecheck.Service.StopMonitor", s, &S::StopMonitor);
    r.Bind("updatecheck.Service.ScheduleCheckAfterOpen", s, &S::ScheduleCheckAfterOpen);
    r.Bind("updatecheck.Service.CancelScheduledCheck", s, &S::CancelScheduledCheck);
    r.Bind("updatecheck.Service.CheckUpdateNow", s, &S::CheckUpdateNow);
    r.Bind("updatecheck.Service.SnoozeUpdate", s, &S::SnoozeUpdate);
    r.Bind("updatecheck.Service.DismissUpdateForSession", s, &S::DismissUpdateForSession);
    r.Bind("updatecheck.Service.OpenUpgradeURL", s, &S::OpenUpgradeURL);
}

// Built on the site client alone, so these bindings do not depend on the task store.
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
    // A method can be bound only if its types cross the bridge: the codec takes plain values,
    // lists and records with FromJSON, returns records through ToJSON, and stops the build for a
    // type it has no form for.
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

// Needs a constructed App, since the accessors dereference its services, but not a started one.
// The order of the calls is free because the groups use different name prefixes. A new service
// needs an accessor on App, a bind function above and a call here, or the page cannot reach it.
void BindAll(bridge::Registry& registry, App& app) {
    bindApp(registry, app);
    bindRuntime(registry, app);
    bindAuth(registry, app.AuthService());
    bindUpload(registry, app.UploadService());
    bindFiles(registry, app.FilesService());
    bindSettings(registry, app.SettingsService());
    bindClipboard(registry, app.ClipboardService());
    bindStats(registry, app.StatsService());
    bindEcommerce(registry, app.EcommerceService());
    bindUpdateCheck(registry, app.UpdateCheckService());
}

}  // namespace app
