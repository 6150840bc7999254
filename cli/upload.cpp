#include "cli/upload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "app/services/upload/service.h"
#include "app/single_instance.h"
#include "app/site/client.h"
#include "app/site/upload.h"
#include "app/store/store.h"
#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/profiles.h"
#include "app/utils/core/startup_log.h"
#include "app/utils/files/file_io.h"
#include "cli/clipboard_input.h"
#include "cli/interrupt.h"
#include "cli/messages.h"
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
// A window that asked this command to make way listens within this long; meanwhile its busy answers
// are tried again this often.
constexpr std::chrono::seconds kWindowWait{30};
constexpr std::chrono::milliseconds kWindowPoll{100};
constexpr const char* kInterrupted =
    "the running copy quit before this file was uploaded; run the same command again to resume";
constexpr const char* kInterruptedZh = "运行中的程序在此文件上传完成前退出；再次运行同一命令即可续传";
// Uploads that fail transiently (a broken connection, a 5xx reply) are tried this many times more.
constexpr int kRetries = 3;

using Send = std::function<bool(const utils::json&)>;

// This process's own queue, while it holds the lock: the site client with the saved session, the
// task database and the upload service of the window, and a headless shell whose events wake the
// request's watch at once.
class OwnQueue {
  public:
    OwnQueue() {
        utils::InitLogger();
        // One configuration for the whole run: admission, the queue's run and the upload.
        site::KeepUploadConfig(client_);
        platform::headless::SetEventSink([](const std::string& name, const nlohmann::json&) {
            if (name.starts_with("upload:")) app::NoteUploadActivity();
        });
        if (utils::Result<store::Store> opened = opening_.get(); opened)
            store_.emplace(std::move(*opened));
        else
            utils::Log("open store failed: " + opened.error().message());
        uploads_ = std::make_unique<upload::Service>(client_, store_ ? &*store_ : nullptr);
        uploads_->SetContext(shell_.get());
        uploads_->ResumePending();
        app::ServeUploads(host());
    }
    ~OwnQueue() {
        // Hand-overs from other commands finish on this queue before it stops, unless a window takes
        // the queue over: they then go to the window, as this command's own files do.
        app::StopServingUploads(!app::YieldRequested());
        uploads_->Shutdown();
        if (store_) (void)store_->Close();
        platform::headless::SetEventSink({});
    }
    OwnQueue(const OwnQueue&) = delete;
    OwnQueue& operator=(const OwnQueue&) = delete;

    app::UploadHost host() { return {uploads_.get(), store_ ? &*store_ : nullptr, &client_}; }

  private:
    // The task database opens while the site client starts (OpenSSL's set-up, the session unsealed).
    std::future<utils::Result<store::Store>> opening_ =
        std::async(std::launch::async, [] { return store::Store::Open(); });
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
    OnInterrupt(Text("\nkorvex: interrupted; run the same command again to resume the uploads\n",
                     "\nkorvex：已中断；再次运行同一命令即可续传\n"));
    OwnQueue queue;
    app::RunUploadRequest(
        queue.host(), request, [&report](const utils::json& m) { return report.Take(m); },
        [] { return app::YieldRequested(); });
}

// After making way for a window: hands the request to it as soon as it listens (the lock's socket
// queues the request while the window loads); false when no window came.
bool handOverToWindow(const utils::json& request, Report& report) {
    const auto until = std::chrono::steady_clock::now() + kWindowWait;
    while (std::chrono::steady_clock::now() < until) {
        switch (handOver(request, report)) {
            case Outcome::Ended:
                return true;
            case Outcome::Lost:
                return false;
            case Outcome::Busy:
                std::this_thread::sleep_for(kWindowPoll);
                break;
        }
    }
    return false;
}

// Runs the request on this copy's queue or on the running copy's, until its files have finished.
void upload(utils::json request, Report& report) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        utils::Result<bool> taken = app::CheckSingleInstance(app::InstanceRole::CommandLine);
        if (!taken) utils::StartupLog("[Korvex Desktop] single instance check: " + taken.error().message());
        if (!taken || !*taken) {
            runHere(request, report);
            app::ReleaseLock();
            if (!app::YieldRequested()) return;
            // A window started: the rest goes on its queue, and its list shows it.
            app::ClearYield();
            report.Note(Text("the window started: its queue carries on with these uploads",
                             "窗口已启动：这些文件在窗口的队列中继续上传"));
            request["paths"] = report.Unfinished();
            request["taken_over"] = true;
            if (request["paths"].empty() || handOverToWindow(request, report)) return;
            request["paths"] = report.Unfinished();
            if (request["paths"].empty()) return;
            continue;
        }
        OnInterrupt(
            Text("\nkorvex: interrupted; the running window finishes the uploads handed over to it "
                 "(korvex links lists them)\n",
                 "\nkorvex：已中断；运行中的窗口会继续完成已交给它的上传（korvex links 可查看）\n"));
        const Outcome outcome = handOver(request, report);
        if (outcome == Outcome::Ended) return;
        if (outcome == Outcome::Busy) app::WaitUntilLockFree();
        // Lost: the running copy quit; its unfinished uploads resume on the next queue, which may be ours.
        request["paths"] = report.Unfinished();
        if (request["paths"].empty()) return;
    }
}

// Temporary copies (standard input, the clipboard's image) go once their upload has settled; one the
// running window still uploads stays for it.
void removeTemporaryCopies(const std::vector<std::string>& copies,
                           const std::vector<std::string>& unfinished) {
    for (const std::string& path : copies)
        if (std::ranges::find(unfinished, path) == unfinished.end()) RemoveCacheFile(path);
}

}  // namespace

utils::Result<std::vector<std::string>> ReadPathList(const std::string& file) {
    std::ifstream opened;
    if (file != "-") {
        opened.open(utils::FsPath(file));
        if (!opened) return utils::Fail(file + ": " + std::strerror(errno));
    }
    std::istream& in = file == "-" ? std::cin : opened;
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(line);
    }
    return paths;
}

int RunUpload(const UploadOptions& options) {
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> refused;  // (error, code) per input; "" to hand over
    std::vector<std::string> copies;                           // temporary copies among the inputs
    std::vector<std::string> paths = options.paths;
    if (!options.fromFile.empty()) {
        utils::Result<std::vector<std::string>> listed = ReadPathList(options.fromFile);
        if (!listed) {
            std::fprintf(stderr, "korvex: %s\n", BackendText(listed.error().message()).c_str());
            return 1;
        }
        paths.insert(paths.end(), listed->begin(), listed->end());
    }
    for (const std::string& p : paths) {
        std::error_code ec;
        if (p == "-") {
            utils::Result<std::string> saved = SaveStdinImage(options.name);
            inputs.push_back(saved ? *saved : "-");
            refused.emplace_back(saved ? "" : saved.error().message(), saved ? "" : "stdin_not_image");
            if (saved) copies.push_back(*saved);
            continue;
        }
        inputs.push_back(utils::PathText(fs::absolute(utils::FsPath(p), ec).lexically_normal()));
        const bool exists = fs::exists(utils::FsPath(inputs.back()), ec);
        refused.emplace_back(exists ? "" : Text("No such file or directory", "没有那个文件或目录"),
                             exists ? "" : "not_found");
    }
    if (options.clipboard) {
        utils::Result<std::vector<std::string>> clip = ReadClipboardInput();
        if (!clip) {
            inputs.push_back("clipboard");
            refused.emplace_back(clip.error().message(), "clipboard");
        }
        for (const std::string& p : clip.value_or(std::vector<std::string>{})) {
            inputs.push_back(p);
            refused.emplace_back("", "");
            if (InCacheDir(p)) copies.push_back(p);
        }
    }

    const std::string format =
        options.format.empty() ? utils::GetConfig()->DefaultLinkFormat : options.format;
    Report report({.format = format,
                   .json = options.json,
                   .progressBar = !options.noProgress && IsTerminal(stderr),
                   .quiet = options.quiet,
                   .columns = TerminalColumns(stderr),
                   .out = stdout,
                   .err = stderr},
                  inputs);
    utils::json handed = utils::json::array();
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (refused[i].first.empty())
            handed.push_back(inputs[i]);
        else
            report.Refuse(i, refused[i].first, refused[i].second);
    }
    if (!handed.empty())
        upload({{"paths", handed},
                {"folder", options.folder},
                {"whole_folders", true},
                {"retries", kRetries},
                {"profile", utils::ActiveProfileID()}},
               report);
    // Read before Finish, which counts what is still pending as failed here.
    const std::vector<std::string> unfinished = report.Unfinished();
    report.Finish(Text(kInterrupted, kInterruptedZh));
    removeTemporaryCopies(copies, unfinished);
    return report.AnyFailed() ? 1 : 0;
}

}  // namespace cli
