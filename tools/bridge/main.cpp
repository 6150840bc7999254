// korvex-bridge: the client's backend driven over newline-delimited JSON on stdin/stdout, with the
// headless platform. Integration tests, the end-to-end tests and outside acceptance suites use it; its
// contract is documented in the README.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/bindings.h"
#include "app/bridge/dispatcher.h"
#include "app/single_instance.h"
#include "app/tray.h"
#include "app/utils/config/config.h"
#include "app/utils/urlrules/urlrules.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"
#include "tools/bridge/input.h"
#include "tools/bridge/shell_methods.h"

namespace {

// Calls still running when input ends get this long to answer before the shutdown hook runs.
constexpr std::chrono::seconds kDrainLimit{60};
constexpr size_t kReadChunk = 64 * 1024;

// stdout: one JSON object per line, written whole under one mutex so that replies and events never
// interleave. A closed stdout is ignored (SIGPIPE is off).
class Output {
  public:
    void write(const bridge::Value& message) { writeLine(utils::DumpJSON(message)); }
    // The line break is written on its own: appending it could copy a long reply once more.
    void writeLine(const std::string& line) {
        std::lock_guard lock(mu_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void event(const std::string& name, const utils::json& data) {
        bridge::Value message = bridge::Value::object();
        message["event"] = name;
        message["data"] = bridge::Value(data);
        write(message);
    }

  private:
    std::mutex mu_;
};

struct Options {
    std::string siteURL, siteDomain;
};

bool parseOptions(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string* target = nullptr;
        std::string_view name;
        for (auto [flag, field] : {std::pair{std::string_view("--site-url"), &out.siteURL},
                                   std::pair{std::string_view("--site-domain"), &out.siteDomain}}) {
            if (arg == flag || arg.starts_with(std::string(flag) + "=")) {
                target = field;
                name = flag;
            }
        }
        if (target == nullptr) {
            std::fprintf(stderr, "korvex-bridge: unknown option %s\n", argv[i]);
            return false;
        }
        if (arg.size() > name.size()) {
            *target = std::string(arg.substr(name.size() + 1));
        } else if (i + 1 < argc) {
            *target = argv[++i];
        } else {
            std::fprintf(stderr, "korvex-bridge: %s needs a value\n", argv[i]);
            return false;
        }
    }
    if (out.siteURL.empty()) {
        std::fprintf(stderr, "usage: korvex-bridge --site-url URL [--site-domain DOMAIN]\n");
        return false;
    }
    if (out.siteDomain.empty()) {
        utils::Result<utils::ParsedURL> parsed = utils::ParseURL(out.siteURL);
        if (!parsed || parsed->Hostname().empty()) {
            std::fprintf(stderr, "korvex-bridge: --site-url is not an absolute URL: %s\n",
                         out.siteURL.c_str());
            return false;
        }
        out.siteDomain = parsed->Hostname();
    }
    return true;
}

// Splits stdin into lines and hands each to `submit`; lines over the bridge's size limit are answered
// without being kept whole. Returns when input ends or the reading is woken.
template <typename Submit, typename Refuse>
void readInput(size_t maxLine, Submit submit, Refuse refuse) {
    std::string line;
    bool oversized = false;
    const auto finish = [&] {
        if (oversized)
            refuse(line);
        else if (line.find_first_not_of(" \t\r") != std::string::npos)
            submit(line);
        line.clear();
        oversized = false;
    };
    char buf[kReadChunk];
    for (size_t n; (n = harness::ReadInput(buf, sizeof(buf))) > 0;) {
        std::string_view chunk(buf, n);
        while (!chunk.empty()) {
            const size_t nl = chunk.find('\n');
            const std::string_view part = chunk.substr(0, nl);
            if (!oversized) {
                if (line.size() + part.size() > maxLine) {
                    // Only the start is kept: the caller's id is read from it.
                    oversized = true;
                    line.append(part.substr(0, bridge::Dispatcher::kIDPrefixBytes));
                    line.resize(std::min(line.size(), bridge::Dispatcher::kIDPrefixBytes));
                    line.shrink_to_fit();
                } else {
                    line.append(part);
                }
            }
            if (nl == std::string_view::npos) break;
            finish();
            chunk.remove_prefix(nl + 1);
        }
    }
    // A line cut short by the end of input still counts; one cut short by a wake-up does not.
    if (!harness::InputWoken()) finish();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    if (!harness::PrepareInput()) return 1;

    utils::OverrideSiteURL(options.siteURL);
    utils::OverrideSiteDomain(options.siteDomain);

    Output out;
    platform::headless::SetEventSink([&out](const std::string& name, const utils::json& data) {
        out.event(name, data);
        if (name.starts_with("upload:")) app::NoteUploadActivity();
    });

    // The client's start-up sequence, with the headless platform. The lock is taken when it is free,
    // so that `korvex upload` hands its files over to this run; a harness runs without it otherwise.
    utils::LoadConfig();
    if (utils::Result<bool> taken = app::CheckSingleInstance(); !taken || *taken)
        std::fprintf(stderr, "korvex-bridge: running without the single-instance lock\n");
    auto app = std::make_unique<app::App>();
    app::ServeUploads({&app->UploadService(), app->Store(), &app->Client()});
    auto tray = std::make_unique<app::SystemTray>(*app);
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    platform::headless::OnQuit(*shell, [] { harness::WakeInput(); });
    bridge::Registry registry;
    app::BindAll(registry, *app);
    harness::BindShellTestMethods(registry, *shell);

    app->OnStartup(*shell);
    app->OnDomReady();
    out.event("shell:ready", true);

    const bridge::DispatcherOptions dispatch;
    auto dispatcher = std::make_unique<bridge::Dispatcher>(registry, dispatch);
    readInput(
        dispatch.maxMessageBytes,
        [&](const std::string& line) {
            dispatcher->Submit(line, [&out](const std::string& r) { out.writeLine(r); });
        },
        [&](const std::string& start) {
            out.writeLine(
                bridge::Dispatcher::ErrorReply(bridge::Dispatcher::ReadID(start), "message too large"));
        });

    // End of input, a signal, or a quit from the UI: let running calls answer, then quit as the window
    // would (the quit sequence, the before-close hook, the shutdown hook).
    const bool idle = dispatcher->WaitIdle(kDrainLimit);
    app::StopServingUploads(false);
    if (!app->IsForceQuit()) app->QuitApp();
    (void)app->OnBeforeClose();
    app->OnShutdown();
    if (!idle) {
        std::fprintf(stderr, "korvex-bridge: calls still running at exit\n");
        std::fflush(stdout);
        std::_Exit(0);
    }
    dispatcher.reset();
    tray.reset();
    platform::headless::SetEventSink({});
    app.reset();
    return 0;
}
