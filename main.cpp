// The window program (libexec/korvex-desktop/korvex-desktop), exec'ed by the launcher (launcher.cpp)
// once it holds the single-instance lock. Loads the configuration, takes the lock over, builds the
// application object, starts the tray and runs the window with the embedded UI until quit. Started on
// its own it takes the lock itself.
//
// Test builds (KORVEX_AUTOMATION) also take:
//   --automation      let a WebDriver session (WebKitWebDriver) drive the window
//   --site-url URL    talk to this site instead of the compiled-in one (a local site simulator)
//   --release-hidden-after MS   how long the window stays hidden before its page is released (0: never)
// and, with --automation, bind shell.SetDialogResult [kind, value] (as the headless harness does): the
// next file or folder dialog answers the scripted paths instead of showing the chooser.
// The shipped client takes no options of its own; files on its command line (the launcher's
// "korvex-desktop FILE...") join the upload list.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/bindings.h"
#include "app/bridge/dispatcher.h"
#include "app/single_instance.h"
#include "app/tray.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/json.h"
#include "app/utils/core/startup_log.h"
#include "app/utils/core/version.h"
#include "app/utils/urlrules/urlrules.h"
#include "platform/desktop.h"

namespace {

// Calls still running when the window has gone get this long before the process ends without them.
constexpr std::chrono::seconds kDrainLimit{10};

// A window hidden this long gives its page's memory back (the page returns when it is shown).
constexpr std::chrono::seconds kReleaseHiddenAfter{30};

struct Options {
    bool automation = false;
    std::chrono::milliseconds releaseHiddenAfter = kReleaseHiddenAfter;
    std::vector<std::string> files;  // given by the launcher ("Open with"): they join the upload list
};

#ifdef KORVEX_AUTOMATION
// Only test builds read options; GTK's own (--display, ...) are left for GTK.
bool parseOptions(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--automation") {
            out.automation = true;
            continue;
        }
        if (arg == "--release-hidden-after" && i + 1 < argc) {
            out.releaseHiddenAfter = std::chrono::milliseconds(std::atoi(argv[++i]));
            continue;
        }
        std::string url;
        if (arg.starts_with("--site-url=")) {
            url = std::string(arg.substr(11));
        } else if (arg == "--site-url" && i + 1 < argc) {
            url = argv[++i];
        } else {
            if (!arg.starts_with("-")) out.files.emplace_back(arg);
            continue;
        }
        utils::Result<utils::ParsedURL> parsed = utils::ParseURL(url);
        if (!parsed || parsed->Hostname().empty()) {
            std::fprintf(stderr, "korvex-desktop: --site-url is not an absolute URL: %s\n", url.c_str());
            return false;
        }
        utils::OverrideSiteURL(url);
        utils::OverrideSiteDomain(parsed->Hostname());
    }
    return true;
}

// What a WebDriver session cannot do through the page: answer the native file dialogs.
void bindAutomation(bridge::Registry& registry, platform::Shell& shell) {
    registry.Add(
        "shell.SetDialogResult",
        bridge::MakeHandler(std::function<std::expected<void, std::string>(std::string, utils::json)>(
            [&shell](std::string kind, utils::json value) {
                return platform::desktop::ScriptDialogAnswer(shell, kind, value);
            })));
}
#else
// The shipped program takes files only; GTK's own options are left for GTK.
bool parseOptions(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i)
        if (!std::string_view(argv[i]).starts_with("-")) out.files.emplace_back(argv[i]);
    return true;
}
void bindAutomation(bridge::Registry&, platform::Shell&) {}
#endif

platform::desktop::WindowOptions windowOptions(const Options& options) {
    platform::desktop::WindowOptions w;
    w.title = utils::FormattedAppTitle();
    // The gate shape (app/window_geometry.h), which the page-ready hook then finds in place.
    w.width = w.height = w.minWidth = w.minHeight = w.maxWidth = w.maxHeight = app::kGateSize;
    w.r = 15, w.g = 23, w.b = 42, w.a = 255;
    w.frameless = true;
    const platform::desktop::WebViewStorage storage = platform::desktop::DefaultWebViewStorage();
    w.dataDir = storage.dataDir;
    w.cacheDir = storage.cacheDir;
    const utils::ConfigPtr cfg = utils::GetConfig();
    w.lang = cfg ? cfg->Lang : "";
    w.automation = options.automation;
    w.releaseHiddenAfter = options.releaseHiddenAfter;
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;

    utils::LoadConfig();
    while (true) {
        utils::Result<bool> running = app::CheckSingleInstance();
        if (!running) {
            utils::StartupLog("[Korvex Desktop] single instance check: " + running.error().message());
            break;
        }
        if (!*running) break;
        if (!app::ActivateExistingInstance()) {
            std::printf("Korvex Desktop 已在运行。\n");
            return 0;
        }
        // A command-line upload runs the queue and has no window: it makes way and hands its files
        // over once this window runs (an older one that does not is waited for).
        (void)app::AskCommandLineToYield();
        app::WaitUntilLockFree();
    }

    app::AppOptions appOptions;
    appOptions.windowOpensAtGate = true;
    auto application = std::make_unique<app::App>(appOptions);
    auto tray = std::make_unique<app::SystemTray>(*application);
    std::unique_ptr<platform::Shell> shell = platform::desktop::NewShell();
    bridge::Registry registry;
    app::BindAll(registry, *application);
    if (options.automation) bindAutomation(registry, *shell);
    auto dispatcher = std::make_unique<bridge::Dispatcher>(registry);

    app::App& a = *application;
    // `korvex upload` hands its files to this copy's queue while it runs.
    app::ServeUploads({&a.UploadService(), a.Store(), &a.Client()});
    platform::desktop::Hooks hooks;
    hooks.onStartup = [&a, &options](platform::Shell& s) {
        a.OnStartup(s);
        // As files dropped on the window; a refusal (nothing uploadable) leaves the list as it was.
        if (!options.files.empty()) (void)a.UploadService().AddFiles(options.files, -1);
    };
    hooks.onDomReady = [&a] { a.OnDomReady(); };
    hooks.onBeforeClose = [&a] { return a.OnBeforeClose(); };
    hooks.onShutdown = [&a] {
        app::StopServingUploads(false);
        a.OnShutdown();
    };
    hooks.onTerminate = [&a] { a.QuitApp(); };
    hooks.onMessage = [&dispatcher](std::string message, std::function<void(std::string)> reply) {
        dispatcher->Submit(message, [reply = std::move(reply)](std::string r) { reply(std::move(r)); });
    };

    auto ran = platform::desktop::Run(*shell, argc, argv, windowOptions(options), std::move(hooks));
    if (!ran) {
        utils::StartupLog("[Korvex Desktop] " + ran.error());
        utils::Log(ran.error());
        app::StopServingUploads(false);
        application->OnShutdown();
        return 1;
    }
    app::ReleaseLock();

    // A call still waiting on the network must not outlive the objects it uses.
    if (!dispatcher->WaitIdle(kDrainLimit)) {
        utils::Log("calls still running at exit");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    dispatcher.reset();
    tray.reset();
    application.reset();
    return 0;
}
