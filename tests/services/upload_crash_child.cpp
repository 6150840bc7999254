// The first life of the crash test: signs in to the simulator, queues one file for immediate upload
// and prints every progress event as a JSON line on stdout until the test kills it.
//   upload_crash_child <site url> <database file> <file>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/services/upload/service.h"
#include "app/site/client.h"
#include "app/store/store.h"
#include "app/utils/config.h"
#include "app/utils/json.h"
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: upload_crash_child <site url> <database> <file>\n");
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
    platform::headless::SetEventSink([](const std::string& name, const nlohmann::json& data) {
        if (name != "upload:progress") return;
        const std::string line = utils::DumpJSON(utils::json{{"event", name}, {"data", data}}) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    });
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    upload::Service service(client, &*db);
    service.SetContext(shell.get());
    auto queued = service.EnqueueFiles({argv[3]}, 0, "sync");
    if (!queued) {
        std::fprintf(stderr, "%s\n", queued.error().message().c_str());
        return 1;
    }
    for (;;)
        ::pause();
}
