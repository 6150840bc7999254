#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "tests/desktop/webdriver.h"

// What the suites that drive the real desktop client share: launching it through WebKitWebDriver,
// calling its bridge the way the page does, and finding its process.
namespace desktoptest {

// A bridge call made the way the page makes it: through the script-message handler, a JSON text in
// and a JSON text back. Script arguments: the method name and the argument list. It answers the
// parsed reply ({"id":41,"result":...} or {"id":41,"error":...}), or {"transport": text} when the
// message handler refused the message.
extern const char* const kBridgeCall;

// Starts WebKitWebDriver and opens a session on `binary` (the desktop client built with automation)
// pointed at the site `siteURL`. The client inherits this process's environment (home, display).
// `scriptLimit` bounds how long an asynchronous script may take to answer; `extraArgs` follow the
// client's own.
webdriver::Result<std::unique_ptr<webdriver::Driver>> LaunchDesktop(
    const std::string& binary, const std::string& siteURL,
    std::chrono::milliseconds scriptLimit = std::chrono::seconds(30),
    const std::vector<std::string>& extraArgs = {});

// The desktop client that the driver launched (its child process); -1 when there is none.
pid_t DesktopPid(pid_t driver);
// The child of `parent` whose process name (as /proc shows it, at most 15 characters) is `name`; -1
// when there is none.
pid_t ChildProcess(pid_t parent, std::string_view name);

}  // namespace desktoptest
