#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace harnesstest {

using json = nlohmann::json;
using namespace std::chrono_literals;

// How the suites run a program of the build, or the Windows build's counterpart under Wine.
// The command named by the environment variable `variable` (split at spaces, e.g.
// "scripts/wine-run build/windows/tools/bridge/korvex-bridge.exe"), else `ownBuild` alone.
std::vector<std::string> CommandFrom(const char* variable, const std::string& ownBuild);
bool RunsUnderWine(const std::vector<std::string>& command);
// In the child about to run a Windows program: APPDATA, LOCALAPPDATA and USERPROFILE made from the
// places the test gave through XDG_CONFIG_HOME and HOME.
void GiveWindowsFolders();
// A local path as a program under Wine names it (this machine's root is Z:), and back.
std::string WindowsPath(const std::string& path);
std::string UnixPath(const std::string& windowsPath);

// A spawned korvex-bridge with pipes on stdin and stdout. The child inherits the environment and the
// working directory of the test at start (use a TempEnv first). Lines from stdout are parsed as they
// arrive; replies and events are kept in arrival order.
class HarnessProcess {
  public:
    // Starts `korvex-bridge --site-url URL` plus `extra` arguments and waits for "shell:ready".
    explicit HarnessProcess(const std::string& siteURL, std::vector<std::string> extra = {},
                            bool waitReady = true);
    ~HarnessProcess();  // kills the child if it still runs
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    // Whether the harness is a Windows build run under Wine (KORVEX_BRIDGE_COMMAND).
    static bool UnderWine();
    // A local path as the harness names it: a harness run under Wine sees this machine's root as Z:.
    static std::string pathFor(const std::string& path);

    // Writes raw text to stdin (no newline added).
    void writeRaw(const std::string& text);
    // The arguments of a call, in order. (A list rather than one json value: `{value}` with a single
    // json element would otherwise be taken as a copy of that element instead of a list holding it.)
    using Args = std::initializer_list<json>;
    // Sends a call and returns its id.
    int64_t send(const std::string& method, Args args = {});
    // Sends a call and waits for its reply ({"id","result"} or {"id","error"}); null on time-out.
    json call(const std::string& method, Args args = {}, std::chrono::milliseconds timeout = 30s);
    // The reply with this id; null on time-out.
    json waitReply(const json& id, std::chrono::milliseconds timeout = 30s);
    // The first event named `name` after position `from` in the message list that satisfies `pred`;
    // null on time-out.
    json waitEvent(const std::string& name, std::function<bool(const json&)> pred = {}, size_t from = 0,
                   std::chrono::milliseconds timeout = 30s);
    // The first message after position `from` that satisfies `match`; null on time-out.
    json waitMessage(std::function<bool(const json&)> match, size_t from = 0,
                     std::chrono::milliseconds timeout = 30s);
    // Every message so far (replies and events), and how many there are.
    std::vector<json> messages() const;
    size_t count() const;
    // Events named `name` among the messages so far.
    std::vector<json> events(const std::string& name) const;
    // Lines on stdout that were not JSON objects.
    std::vector<std::string> badLines() const;

    void closeStdin();
    void signal(int sig);
    // The exit status (or 128 + signal); nullopt when it did not end in time.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 30s);

  private:
    void readLoop();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int64_t nextID_ = 1;
    std::optional<int> status_;
    mutable std::mutex mu_;
    std::condition_variable arrived_;
    std::vector<json> messages_;    // guarded by mu_
    std::vector<std::string> bad_;  // guarded by mu_
    bool eof_ = false;              // guarded by mu_
    std::thread reader_;
};

}  // namespace harnesstest
