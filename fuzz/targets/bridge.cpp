// The bridge's message reading and argument decoding: one message through the dispatcher to methods
// whose parameters cover every decodable type (text, flags, integers of both widths, numbers, lists,
// records, any value). Every message gets exactly one reply.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/dispatcher.h"
#include "app/bridge/registry.h"
#include "app/site/client.h"
#include "app/utils/config/config.h"
#include "fuzz/support.h"

namespace {

// R and Args are deduced from the std::function type. A bare lambda would not match this
// parameter, which is why each call below spells the signature out, and that signature decides
// which argument types get decoded.
template <typename R, typename... Args>
void bind(bridge::Registry& registry, std::string name, std::function<R(Args...)> fn) {
    registry.Add(std::move(name), bridge::MakeHandler(std::move(fn)));
}

const bridge::Registry& methods() {
    static const bridge::Registry registry = [] {
        bridge::Registry r;
        bind(r, "t.Text", std::function<std::string(std::string, bool)>([](std::string s, bool upper) {
                 return upper ? s + "!" : s;
             }));
        // Exclusive or uses both integers without the signed overflow a sum could hit: 5 and 3
        // give 6. The double is decoded and then ignored.
        bind(r, "t.Numbers", std::function<int64_t(int, int64_t, double)>([](int a, int64_t b, double) {
                 return static_cast<int64_t>(a) ^ b;
             }));
        bind(r, "t.Lists",
             std::function<std::vector<std::string>(std::vector<std::string>, std::vector<int64_t>)>(
                 [](std::vector<std::string> s, std::vector<int64_t>) { return s; }));
        bind(r, "t.Settings",
             std::function<utils::SettingsDTO(utils::SettingsDTO)>([](utils::SettingsDTO s) { return s; }));
        bind(r, "t.Users",
             std::function<std::optional<site::UserInfo>(std::vector<site::UserInfo>)>(
                 [](std::vector<site::UserInfo> u) -> std::optional<site::UserInfo> {
                     // An empty list has no front element, and returning nullopt also sends an
                     // empty optional through the result encoding.
                     if (u.empty()) return std::nullopt;
                     return u.front();
                 }));
        bind(r, "t.Any", std::function<utils::json(utils::json)>([](utils::json v) { return v; }));
        // Fails on every call, so the error side of a reply is reached even when the message
        // itself is well formed.
        bind(r, "t.Fail",
             std::function<utils::Status()>([]() -> utils::Status { return utils::Fail("refused"); }));
        bind(r, "t.Nothing", std::function<void()>([] {}));
        return r;
    }();
    return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bridge::Dispatcher dispatcher(
        methods(), bridge::DispatcherOptions{.workers = 1, .maxPending = 4, .maxMessageBytes = 4096});
    std::atomic<int> replies{0};
    dispatcher.Submit(fuzz::AsText(data, size), [&replies](const std::string& line) {
        const utils::Result<utils::json> reply = utils::ParseJSON(line);
        if (!reply) fuzz::Fail("a reply that is not JSON: " + line);
        if (!reply->is_object() || !reply->contains("id")) fuzz::Fail("a reply without an id member");
        if (reply->contains("result") == reply->contains("error"))
            fuzz::Fail("a reply that is not result xor error");
        replies.fetch_add(1);
    });
    if (!dispatcher.WaitIdle(std::chrono::seconds(10))) fuzz::Fail("the dispatcher did not finish a call");
    if (replies.load() != 1) fuzz::Fail("a message got " + std::to_string(replies.load()) + " replies");
    return 0;
}
