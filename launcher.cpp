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
#include <cstring>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("Korvex Desktop %s\n", utils::kAppVersion);
        return 0;
    }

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
        // A window answers at once; one still loading answers later, and is not waited for.
        auto answer = platform::SingleInstance::SendActivate(dir, std::chrono::milliseconds(500));
        if (!answer || *answer != platform::kCommandLineAnswer) {
            std::printf("Korvex Desktop 已在运行。\n");
            return 0;
        }
        // A command-line upload runs the queue and has no window: start once it has finished.
        if (!told) std::printf("Korvex Desktop 将在命令行上传完成后启动。\n");
        std::fflush(stdout);
        told = true;
        (void)platform::SingleInstance::WaitUntilFree(dir);
    }

    const std::string window = windowProgram();
    if (window.empty()) {
        utils::StartupLog("[Korvex Desktop] the window program is missing beside " + std::string(argv[0]));
        return 1;
    }
    ::execv(window.c_str(), argv);
    utils::StartupLog("[Korvex Desktop] cannot start " + window + ": " + std::strerror(errno));
    return 1;
}
