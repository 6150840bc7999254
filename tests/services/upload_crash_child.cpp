// A life of the crash tests: signs in to the simulator, queues files for immediate upload (or resumes
// what an earlier life left in the database) and prints every progress event as a JSON line on
// stdout until the test kills it; once the queue has nothing left to do it prints the idle event and
// ends.
//   upload_crash_child <site url> <database file> <file>...
//   upload_crash_child <site url> <database file> --resume
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/upload/service.h"
#include "app/site/client.h"
#include "app/store/store.h"
#include "app/utils/config/config.h"
#include "app/utils/core/json.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"

namespace {

bool signIn(site::Client& client) {
    auto captcha = client.Send("GET", "/?mod=register&act=captcha", "", "");
    if (!captcha) return false;
    auto parsed = utils::ParseJSON(captcha->body);
    if (!parsed || !parsed->contains("key")) return false;
    const std::string key = parsed->at("key").get<std::string>();
    auto answer = client.Send("GET", "/__dev/captcha?key=" + key, "", "");
    if (!answer) return false;
    auto login = client.PostForm(
        "/login",
        {{"username", "demo"}, {"password", "demo123456"}, {"captcha", answer->body}, {"captcha_key", key}});
    return login.has_value();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: upload_crash_child <site url> <database> (<file>... | --resume)\n");
        return 2;
    }
    utils::OverrideSiteURL(argv[1]);
    utils::LoadConfig();
    site::Client client;
    if (!signIn(client)) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    auto db = store::Store::Open(argv[2]);
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().message().c_str());
        return 1;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool idle = false;  // guarded by mu
    platform::headless::SetEventSink([&](const std::string& name, const nlohmann::json& data) {
        if (name != "upload:progress" && name != "upload:queue_idle") return;
        const std::string line = utils::DumpJSON(utils::json{{"event", name}, {"data", data}}) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        if (name != "upload:queue_idle") return;
        std::lock_guard lock(mu);
        idle = true;
        cv.notify_all();
    });
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    upload::Service service(client, &*db);
    service.SetContext(shell.get());
    if (std::string(argv[3]) == "--resume") {
        service.ResumePending();
    } else {
        auto queued = service.EnqueueFiles(std::vector<std::string>(argv + 3, argv + argc), 0, "sync");
        if (!queued) {
            std::fprintf(stderr, "%s\n", queued.error().message().c_str());
            return 1;
        }
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return idle; });
    // Like a kill, without the orderly shutdown: the next life must cope either way.
    std::_Exit(0);
}
