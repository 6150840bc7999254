#include "cli/upload.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/services/upload/service.h"
#include "app/single_instance.h"
#include "app/site/client.h"
#include "app/store/store.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/startup_log.h"
#include "app/utils/files/file_io.h"
#include "cli/clipboard_input.h"
#include "cli/report.h"
#include "cli/stdin_image.h"
#include "cli/terminal.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"
#include "platform/single_instance.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Answers of a running copy are a few kilobytes at most (the file list of a request).
constexpr size_t kMessageBytes = 8 * 1024 * 1024;
// A running copy that refuses (busy, quitting) or vanishes is asked again this many times.
constexpr int kAttempts = 5;
constexpr const char* kInterrupted = "the running copy quit before this file was uploaded";

using Send = std::function<bool(const utils::json&)>;

// This process's own queue, while it holds the lock: the site client with the saved session, the
// task database and the upload service of the window, and a headless shell whose events wake the
// request's watch at once.
class OwnQueue {
  public:
    OwnQueue() {
        utils::InitLogger();
        platform::headless::SetEventSink([](const std::string& name, const nlohmann::json&) {
            if (name.starts_with("upload:")) app::NoteUploadActivity();
        });
        if (utils::Result<store::Store> opened = store::Store::Open(); opened)
            store_.emplace(std::move(*opened));
        else
            utils::Log("open store failed: " + opened.error().message());
        uploads_ = std::make_unique<upload::Service>(client_, store_ ? &*store_ : nullptr);
        uploads_->SetContext(shell_.get());
        uploads_->ResumePending();
        app::ServeUploads(host());
    }
    ~OwnQueue() {
        // Hand-overs from other commands finish on this queue before it stops.
        app::StopServingUploads(true);
        uploads_->Shutdown();
        if (store_) (void)store_->Close();
        platform::headless::SetEventSink({});
    }
    OwnQueue(const OwnQueue&) = delete;
    OwnQueue& operator=(const OwnQueue&) = delete;

    app::UploadHost host() { return {uploads_.get(), store_ ? &*store_ : nullptr, &client_}; }

  private:
    std::unique_ptr<platform::Shell> shell_ = platform::NewHeadlessShell();
    site::Client client_;
    std::optional<store::Store> store_;
    std::unique_ptr<upload::Service> uploads_;
};

enum class Outcome { Ended, Busy, Lost };

// Hands the request to the copy that holds the lock and relays its answers.
Outcome handOver(const utils::json& request, Report& report) {
    const std::string dir = platform::SingleInstance::DefaultDir(utils::DataDir());
    auto channel = platform::SingleInstance::Connect(dir, app::kUploadVerb);
    if (!channel) return Outcome::Busy;
    if (!channel->WriteLine(utils::DumpJSON(request))) return Outcome::Lost;
    bool first = true;
    while (auto line = channel->ReadLine(kMessageBytes, std::chrono::milliseconds(-1))) {
        if (first && *line == "busy") return Outcome::Busy;
        first = false;
        utils::Result<utils::json> message = utils::ParseJSON(*line);
        if (message && !report.Take(*message)) return Outcome::Ended;
    }
    return Outcome::Lost;
}

void runHere(const utils::json& request, Report& report) {
    OwnQueue queue;
    app::RunUploadRequest(
        queue.host(), request, [&report](const utils::json& m) { return report.Take(m); },
        [] { return false; });
}

// Runs the request on this copy's queue or on the running copy's, until its files have finished.
void upload(utils::json request, Report& report) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        utils::Result<bool> taken = app::CheckSingleInstance(app::InstanceRole::CommandLine);
        if (!taken) utils::StartupLog("[Korvex Desktop] single instance check: " + taken.error().message());
        if (!taken || !*taken) {
            runHere(request, report);
            app::ReleaseLock();
            return;
        }
        const Outcome outcome = handOver(request, report);
        if (outcome == Outcome::Ended) return;
        if (outcome == Outcome::Busy) app::WaitUntilLockFree();
        // Lost: the running copy quit; its unfinished uploads resume on the next queue, which may be ours.
        request["paths"] = report.Unfinished();
        if (request["paths"].empty()) return;
    }
}

}  // namespace

int RunUpload(const UploadOptions& options) {
    std::vector<std::string> inputs;
    std::vector<std::string> refused;  // error per input; "" when it can be handed over
    for (const std::string& p : options.paths) {
        std::error_code ec;
        if (p == "-") {
            utils::Result<std::string> saved = SaveStdinImage();
            inputs.push_back(saved ? *saved : "-");
            refused.push_back(saved ? "" : saved.error().message());
            continue;
        }
        inputs.push_back(utils::PathText(fs::absolute(utils::FsPath(p), ec).lexically_normal()));
        refused.push_back(fs::exists(utils::FsPath(inputs.back()), ec)
                              ? ""
                              : std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    if (options.clipboard) {
        utils::Result<std::vector<std::string>> clip = ReadClipboardInput();
        if (!clip) {
            inputs.push_back("clipboard");
            refused.push_back(clip.error().message());
        }
        for (const std::string& p : clip.value_or(std::vector<std::string>{})) {
            inputs.push_back(p);
            refused.push_back("");
        }
    }

    const std::string format =
        options.format.empty() ? utils::GetConfig()->DefaultLinkFormat : options.format;
    Report report({.format = format,
                   .json = options.json,
                   .progressBar = IsTerminal(stderr),
                   .out = stdout,
                   .err = stderr},
                  inputs);
    utils::json paths = utils::json::array();
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (refused[i].empty())
            paths.push_back(inputs[i]);
        else
            report.Refuse(i, inputs[i], refused[i]);
    }
    if (!paths.empty()) upload({{"paths", paths}, {"folder", options.folder}}, report);
    report.Finish(kInterrupted);
    return report.AnyFailed() ? 1 : 0;
}

}  // namespace cli
