/*
 * Starts the desktop client inside a WebDriver session and lets a test find its process later.
 * LaunchDesktop brings up the driver, then has it launch the client, which makes the client a
 * child of the driver; DesktopPid relies on that parentage when it searches /proc.
 */
#include "tests/desktop/desktop_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace desktoptest {

namespace fs = std::filesystem;

// WebDriver appends its completion callback as the last argument. Both outcomes of the promise
// call it, so a refused message ends the script at once instead of running into the script limit.
const char* const kBridgeCall = R"(
const done = arguments[arguments.length - 1];
const message = JSON.stringify({ id: 41, method: arguments[0], args: arguments[1] });
window.webkit.messageHandlers.korvex.postMessage(message).then(
    (reply) => done(JSON.parse(reply)),
    (err) => done({ transport: String(err) }));
)";

webdriver::Result<std::unique_ptr<webdriver::Driver>> LaunchDesktop(
    const std::string& binary, const std::string& siteURL, std::chrono::milliseconds scriptLimit,
    const std::vector<std::string>& extraArgs) {
    auto driver = webdriver::Driver::Start();
    if (!driver) return std::unexpected(driver.error());
    std::vector<std::string> args = {"--automation", "--site-url", siteURL};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto session =
        (*driver)->NewSession({.binary = binary, .args = std::move(args), .scriptLimit = scriptLimit});
    if (!session) return std::unexpected(session.error());
    return std::move(*driver);
}

pid_t ChildProcess(pid_t parent, std::string_view name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name may itself hold parentheses, so it ends at the last one: "12 (a) b) S 7" gives
        // the name "a) b", state S and parent 7.
        const size_t close = line.rfind(')');
        const size_t open = line.find('(');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1) != name) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return -1;
}

pid_t DesktopPid(pid_t driver) {
    return ChildProcess(driver, "korvex-desktop");
}

}  // namespace desktoptest
