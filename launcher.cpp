// korvex-desktop: the program people start. It decides whether this copy may run before any of the
// window's libraries (GTK, WebKit: some two hundred) are loaded, so that a second launch hands over
// and ends within milliseconds. The first copy keeps the lock and the listening socket across the
// exec of the window program (libexec/korvex-desktop/korvex-desktop); later copies can connect while
// it is still loading, and their requests wait in the socket's queue.
//
// The window program loads the configuration before it builds anything; the lock's place does not
// depend on the configuration, so taking it first changes nothing a user can see.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/startup_log.h"
#include "app/utils/core/version.h"
#include "app/utils/files/dirs.h"
#include "platform/single_instance.h"

namespace {

// The window program: installed under <prefix>/libexec/korvex-desktop/, and in a build tree under
// libexec/korvex-desktop/ beside this program.
std::string windowProgram() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    const std::string_view path(self, static_cast<size_t>(n));
    const std::string dir(path.substr(0, path.rfind('/')));
    for (const char* relative :
         {"/../libexec/korvex-desktop/korvex-desktop", "/libexec/korvex-desktop/korvex-desktop"}) {
        const std::string candidate = dir + relative;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

constexpr const char* kHelp =
    "Usage: korvex-desktop [FILE...]\n"
    "\n"
    "Starts Korvex Desktop, or brings its running window to the front. Files given join the\n"
    "window's upload list, as files dropped on the window do (\"Open with Korvex Desktop\").\n"
    "\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "To upload from a terminal or a script, use korvex (korvex help).\n";

// The command line split into the window program's options (test builds: --site-url URL and the
// like; GTK's own) and the files, made absolute; files that do not exist are named on standard error.
struct Arguments {
    std::vector<std::string> options;
    std::vector<std::string> files;
};

Arguments split(int argc, char** argv) {
    Arguments out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-")) {
            out.options.emplace_back(arg);
            if ((arg == "--site-url" || arg == "--release-hidden-after") && i + 1 < argc)
                out.options.emplace_back(argv[++i]);
            continue;
        }
        char resolved[PATH_MAX];
        if (::realpath(argv[i], resolved) == nullptr) {
            std::fprintf(stderr, "korvex-desktop: %s: %s\n", argv[i], std::strerror(errno));
            continue;
        }
        if (std::string_view(resolved).find('\n') != std::string_view::npos) {
            std::fprintf(stderr, "korvex-desktop: %s: a line break in a path is not supported\n", argv[i]);
            continue;
        }
        out.files.emplace_back(resolved);
    }
    return out;
}

// Hands the files to the running copy's upload list; false when it could not take them.
bool handFiles(const std::string& dir, const std::vector<std::string>& files) {
    auto channel = platform::SingleInstance::Connect(dir, platform::kAddFilesVerb);
    if (!channel) return false;
    for (const std::string& f : files)
        if (!channel->WriteLine(f)) return false;
    if (!channel->WriteLine("")) return false;
    const auto answer = channel->ReadLine(4096, std::chrono::seconds(30));
    if (!answer) return false;
    if (answer->starts_with("error ")) {
        std::fprintf(stderr, "korvex-desktop: %s\n", answer->substr(6).c_str());
        return true;  // taken and refused: starting another copy would not change that
    }
    return answer->starts_with("added ");
}

bool askToYield(const std::string& dir) {
    auto channel = platform::SingleInstance::Connect(dir, platform::kYieldVerb);
    if (!channel) return false;
    const auto answer = channel->ReadLine(64, std::chrono::seconds(5));
    return answer && *answer == platform::kYieldingAnswer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("Korvex Desktop %s\n", utils::kAppVersion);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s", kHelp);
            return 0;
        }
    }
    Arguments args = split(argc, argv);
    std::vector<std::string>& files = args.files;

    // Lives until the exec: destroying it would give the lock up.
    const std::string dir = platform::SingleInstance::DefaultDir(utils::DataDir());
    platform::SingleInstance instance(dir);
    bool told = false;
    while (true) {
        auto running = instance.AcquireForExec();
        if (!running) {
            utils::StartupLog("[Korvex Desktop] single instance check: " + running.error());
            break;
        }
        if (!*running) break;
        // The running copy (a window, or a command running its queue, whose list the window shows
        // when it starts) takes the files; the new window then needs none.
        if (!files.empty() && handFiles(dir, files)) files.clear();
        // A window answers at once; one still loading answers later, and is not waited for.
        auto answer = platform::SingleInstance::SendActivate(dir, std::chrono::milliseconds(500));
        if (!answer || *answer != platform::kCommandLineAnswer) {
            std::printf("Korvex Desktop 已在运行。\n");
            return 0;
        }
        // A command-line upload runs the queue and has no window: it makes way, and hands its files
        // to this window once it runs; an older one that does not is waited for.
        if (!told)
            std::printf(askToYield(dir)
                            ? "Korvex Desktop: the command line's uploads continue in the window.\n"
                            : "Korvex Desktop 将在命令行上传完成后启动。\n");
        std::fflush(stdout);
        told = true;
        (void)platform::SingleInstance::WaitUntilFree(dir);
    }

    const std::string window = windowProgram();
    if (window.empty()) {
        utils::StartupLog("[Korvex Desktop] the window program is missing beside " + std::string(argv[0]));
        return 1;
    }
    // The window program queues the files it is given once it has started.
    std::vector<std::string> words = args.options;
    words.insert(words.end(), files.begin(), files.end());
    std::vector<char*> exec = {argv[0]};
    for (std::string& w : words)
        exec.push_back(w.data());
    exec.push_back(nullptr);
    ::execv(window.c_str(), exec.data());
    utils::StartupLog("[Korvex Desktop] cannot start " + window + ": " + std::strerror(errno));
    return 1;
}
