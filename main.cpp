// korvex-desktop: the client's process entry. Loads the configuration, lets only one copy run, builds
// the application object, starts the tray and runs the window with the embedded UI until quit.
//
// Test builds (KORVEX_AUTOMATION) also take:
//   --automation      let a WebDriver session (WebKitWebDriver) drive the window
//   --site-url URL    talk to this site instead of the compiled-in one (a local site simulator)
// The shipped client takes no options of its own.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/bindings.h"
#include "app/bridge/dispatcher.h"
#include "app/single_instance.h"
#include "app/tray.h"
#include "app/utils/config.h"
#include "app/utils/datadir.h"
#include "app/utils/json.h"
#include "app/utils/urlrules.h"
#include "app/utils/version.h"
#include "platform/browser.h"
#include "platform/gtk/desktop.h"

namespace {

// Calls still running when the window has gone get this long before the process ends without them.
constexpr std::chrono::seconds kDrainLimit{10};

// The standard log before the log file exists: standard error, "YYYY/MM/DD hh:mm:ss " first.
void stdLog(const std::string& message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
}

struct Options {
    bool automation = false;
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
        std::string url;
        if (arg.starts_with("--site-url=")) {
            url = std::string(arg.substr(11));
        } else if (arg == "--site-url" && i + 1 < argc) {
            url = argv[++i];
        } else {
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
#else
bool parseOptions(int, char**, Options&) {
    return true;
}
#endif

template <typename R, typename... Args>
void add(bridge::Registry& registry, std::string name, std::function<R(Args...)> fn) {
    registry.Add(std::move(name), bridge::MakeHandler(std::move(fn)));
}

utils::Status checkColour(std::initializer_list<int> parts) {
    for (int v : parts) {
        if (v < 0 || v > 255) return utils::Fail("colour parts must be 0 to 255");
    }
    return {};
}

// The window operations the UI performs itself ("runtime.<Method>").
void bindRuntime(bridge::Registry& r, platform::Shell& shell) {
    add(r, "runtime.WindowSetAlwaysOnTop",
        std::function<void(bool)>([&](bool on) { shell.WindowSetAlwaysOnTop(on); }));
    add(r, "runtime.WindowSetTitle",
        std::function<void(std::string)>([&](std::string title) { shell.WindowSetTitle(title); }));
    add(r, "runtime.WindowSetMaxSize",
        std::function<void(int, int)>([&](int w, int h) { shell.WindowSetMaxSize(w, h); }));
    add(r, "runtime.WindowHide", std::function<void()>([&] { shell.WindowHide(); }));
    add(r, "runtime.WindowToggleMaximise", std::function<void()>([&] { shell.WindowToggleMaximise(); }));
    add(r, "runtime.WindowMinimise", std::function<void()>([&] { shell.WindowMinimise(); }));
    add(r, "runtime.WindowIsMaximised", std::function<bool()>([&] { return shell.WindowIsMaximised(); }));
    add(r, "runtime.WindowSetDarkTheme", std::function<void()>([&] { shell.WindowSetDarkTheme(); }));
    add(r, "runtime.WindowSetLightTheme", std::function<void()>([&] { shell.WindowSetLightTheme(); }));
    add(r, "runtime.WindowSetBackgroundColour",
        std::function<utils::Status(int, int, int, int)>([&](int red, int green, int blue, int alpha) {
            if (utils::Status s = checkColour({red, green, blue, alpha}); !s) return s;
            shell.WindowSetBackgroundColour(static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                                            static_cast<uint8_t>(blue), static_cast<uint8_t>(alpha));
            return utils::Status();
        }));
    add(r, "runtime.ClipboardSetText", std::function<utils::Status(std::string)>([&](std::string text) {
            auto set = shell.ClipboardSetText(text);
            if (!set) return utils::Status(utils::Fail(set.error()));
            return utils::Status();
        }));
    // Addresses from data (the site, pasted text): only web addresses leave the app.
    add(r, "runtime.BrowserOpenURL", std::function<utils::Status(std::string)>([](std::string url) {
            utils::Result<utils::ParsedURL> parsed = utils::ParseURL(url);
            if (!parsed || (parsed->Scheme != "http" && parsed->Scheme != "https") ||
                parsed->Hostname().empty())
                return utils::Status(utils::Fail("unsupported url"));
            auto opened = platform::OpenURL(parsed->String());
            if (!opened) return utils::Status(utils::Fail(opened.error()));
            return utils::Status();
        }));
}

platform::gtk::WindowOptions windowOptions(const Options& options) {
    platform::gtk::WindowOptions w;
    w.title = utils::FormattedAppTitle();
    w.width = w.height = 420;
    w.minWidth = w.minHeight = 420;
    w.r = 15, w.g = 23, w.b = 42, w.a = 255;
    w.frameless = true;
    w.dataDir = utils::DataDir() + "/webview";
    w.cacheDir = utils::CacheDir() + "/webview";
    w.automation = options.automation;
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;

    utils::LoadConfig();
    if (utils::Result<bool> running = app::CheckSingleInstance(); !running) {
        stdLog("[Korvex Desktop] single instance check: " + running.error().message());
    } else if (*running) {
        app::ActivateExistingInstance();
        std::printf("Korvex Desktop 已在运行。\n");
        return 0;
    }

    auto application = std::make_unique<app::App>();
    auto tray = std::make_unique<app::SystemTray>(*application);
    std::unique_ptr<platform::Shell> shell = platform::gtk::NewShell();
    bridge::Registry registry;
    app::BindAll(registry, *application);
    bindRuntime(registry, *shell);
    auto dispatcher = std::make_unique<bridge::Dispatcher>(registry);

    app::App& a = *application;
    platform::gtk::Hooks hooks;
    hooks.onStartup = [&a](platform::Shell& s) { a.OnStartup(s); };
    hooks.onDomReady = [&a] { a.OnDomReady(); };
    hooks.onBeforeClose = [&a] { return a.OnBeforeClose(); };
    hooks.onShutdown = [&a] { a.OnShutdown(); };
    hooks.onTerminate = [&a] { a.QuitApp(); };
    hooks.onMessage = [&dispatcher](std::string message, std::function<void(std::string)> reply) {
        dispatcher->Submit(message,
                           [reply = std::move(reply)](const bridge::Value& r) { reply(utils::DumpJSON(r)); });
    };

    auto ran = platform::gtk::Run(*shell, argc, argv, windowOptions(options), std::move(hooks));
    if (!ran) {
        stdLog("[Korvex Desktop] " + ran.error());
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
