#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/bridge/dispatcher.h"
#include "app/bridge/registry.h"
#include "app/site/client.h"

namespace {

using utils::json;
using namespace std::chrono_literals;

// One bound method per parameter and result kind that the bridge supports.
struct Probe {
    std::string Echo(const std::string& s) { return s; }
    int64_t Sum(int64_t a, int b) { return a + b; }
    bool Not(bool b) { return !b; }
    double Half(double d) { return d / 2; }
    int64_t Count(const std::vector<std::string>& list) { return static_cast<int64_t>(list.size()); }
    int64_t Total(const std::vector<int64_t>& list) {
        int64_t t = 0;
        for (int64_t v : list)
            t += v;
        return t;
    }
    json Raw(const json& v) { return v; }
    site::UserInfo User(const site::UserInfo& u) { return u; }
    utils::Status Check(bool ok) {
        if (ok) return {};
        return utils::Fail("上传失败");
    }
    utils::Result<int64_t> Parse(const std::string& s) {
        if (s == "7") return 7;
        return utils::Fail("not seven");
    }
    std::optional<std::vector<std::string>> Maybe(bool present) {
        if (!present) return std::nullopt;
        return std::vector<std::string>{"a"};
    }
    std::map<std::string, int64_t> Counts() { return {{"zeta", 1}, {"alpha", 2}}; }
    utils::Result<std::vector<site::UserInfo>> Users(int n) {
        std::vector<site::UserInfo> users(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            users[i].ID = i;
            users[i].Username = "<b>" + std::to_string(i) + "&\u2028";
            users[i].VIPLevel = -i;
        }
        return users;
    }
    void Nothing() { ++calls; }
    int calls = 0;
};

bridge::Registry probeRegistry(Probe& p) {
    bridge::Registry r;
    r.Bind("t.Probe.Echo", p, &Probe::Echo);
    r.Bind("t.Probe.Sum", p, &Probe::Sum);
    r.Bind("t.Probe.Not", p, &Probe::Not);
    r.Bind("t.Probe.Half", p, &Probe::Half);
    r.Bind("t.Probe.Count", p, &Probe::Count);
    r.Bind("t.Probe.Total", p, &Probe::Total);
    r.Bind("t.Probe.Raw", p, &Probe::Raw);
    r.Bind("t.Probe.User", p, &Probe::User);
    r.Bind("t.Probe.Check", p, &Probe::Check);
    r.Bind("t.Probe.Parse", p, &Probe::Parse);
    r.Bind("t.Probe.Maybe", p, &Probe::Maybe);
    r.Bind("t.Probe.Counts", p, &Probe::Counts);
    r.Bind("t.Probe.Users", p, &Probe::Users);
    r.Bind("t.Probe.Nothing", p, &Probe::Nothing);
    return r;
}

// The reply text as the transport writes it: result or error.
std::string outcome(const bridge::Registry& r, const std::string& method, const json& args) {
    std::string text;
    const utils::Status got = r.Call(method, args, text);
    return got ? "ok " + text : "error " + got.error().message();
}

TEST(BridgeRegistry, DecodesEachParameterTypeAndEncodesEachResultKind) {
    Probe p;
    const bridge::Registry r = probeRegistry(p);
    struct Case {
        const char* method;
        // A braced list becomes an array, so {40, 2} is [40,2], but a list made up of pairs that
        // start with a string becomes an object. The row holding the list ["a",1] therefore spells
        // out json::array; with plain braces the args would be the object {"a":1}.
        json args;
        std::string want;
    };
    // Integers are judged by value: 2.0 passes as 2 while 2.5 is refused. 9223372036854775807 is
    // the largest int64_t and passes, with 0 added so that the sum cannot overflow;
    // 18446744073709551615 and 9.3e18 lie beyond it. Null stands for an empty string or list, and
    // null args for no arguments.
    const std::vector<Case> cases = {
        {"t.Probe.Echo", {"héllo"}, R"(ok "héllo")"},
        {"t.Probe.Echo", {nullptr}, R"(ok "")"},
        {"t.Probe.Echo", {5}, "error argument 1: expected string"},
        {"t.Probe.Echo", json::array(), "error argument 1: missing, expected string"},
        {"t.Probe.Echo", {"a", "b"}, "error too many arguments: got 2, expected 1"},
        {"t.Probe.Echo", {{{"k", 1}}}, "error argument 1: expected string"},
        {"t.Probe.Sum", {40, 2}, "ok 42"},
        {"t.Probe.Sum", {40, 2.0}, "ok 42"},
        {"t.Probe.Sum", {40, 2.5}, "error argument 2: expected int"},
        {"t.Probe.Sum", {40, "2"}, "error argument 2: expected int"},
        {"t.Probe.Sum", {0, 3000000000LL}, "error argument 2: expected int"},
        {"t.Probe.Sum", {9223372036854775807LL, 0}, "ok 9223372036854775807"},
        {"t.Probe.Sum", {18446744073709551615ULL, 0}, "error argument 1: expected integer"},
        {"t.Probe.Sum", {9.3e18, 0}, "error argument 1: expected integer"},
        {"t.Probe.Sum", {true, 0}, "error argument 1: expected integer"},
        {"t.Probe.Not", {false}, "ok true"},
        {"t.Probe.Not", {0}, "error argument 1: expected boolean"},
        {"t.Probe.Half", {3}, "ok 1.5"},
        {"t.Probe.Half", {"3"}, "error argument 1: expected number"},
        {"t.Probe.Count", {{"a", "b", "c"}}, "ok 3"},
        {"t.Probe.Count", {nullptr}, "ok 0"},
        {"t.Probe.Count", json::array({json::array({"a", 1})}), "error argument 1: expected list of string"},
        {"t.Probe.Count", {"a"}, "error argument 1: expected list of string"},
        {"t.Probe.Total", {{1, 2, 3}}, "ok 6"},
        {"t.Probe.Total", {{1, "2"}}, "error argument 1: expected list of integer"},
        {"t.Probe.Raw", {{{"b", 1}, {"a", {1, nullptr}}}}, R"(ok {"a":[1,null],"b":1})"},
        {"t.Probe.User",
         {{{"ID", 5}, {"username", "demo"}}},
         R"(ok {"id":5,"username":"demo","email":"","vip":false,"vip_level":0,"vip_level_name":"",)"
         R"("vip_plan_name":"","vip_expire_at":0,"vip_expire_at_str":""})"},
        {"t.Probe.User", {{{"id", "5"}}}, "error argument 1: "},
        {"t.Probe.User", {"demo"}, "error argument 1: expected object"},
        {"t.Probe.Check", {true}, "ok null"},
        {"t.Probe.Check", {false}, "error 上传失败"},
        {"t.Probe.Parse", {"7"}, "ok 7"},
        {"t.Probe.Parse", {"8"}, "error not seven"},
        {"t.Probe.Maybe", {false}, "ok null"},
        {"t.Probe.Maybe", {true}, R"(ok ["a"])"},
        {"t.Probe.Counts", json::array(), R"(ok {"alpha":2,"zeta":1})"},
        {"t.Probe.Counts", nullptr, R"(ok {"alpha":2,"zeta":1})"},
        {"t.Probe.Nothing", json::array(), "ok null"},
        {"t.Probe.Missing", json::array(), "error unknown method: t.Probe.Missing"},
    };
    for (const Case& c : cases) {
        const std::string got = outcome(r, c.method, c.args);
        EXPECT_TRUE(got.starts_with(c.want)) << c.method << " " << c.args.dump() << "\n got: " << got;
    }
    EXPECT_EQ(p.calls, 1);
}

// A list result is written item by item, never built as a document: the text must be the one the
// whole document would give, escaping included.
TEST(BridgeRegistry, ListResultsAreTheTextOfTheirWholeDocument) {
    Probe p;
    const bridge::Registry r = probeRegistry(p);
    for (const int n : {0, 1, 3, 1000}) {
        SCOPED_TRACE(n);
        const std::string got = outcome(r, "t.Probe.Users", {n});
        EXPECT_EQ(got, "ok " + utils::DumpJSON(bridge::codec::encode(p.Users(n).value())));
        if (n > 0) {
            EXPECT_NE(got.find(R"("username":"\u003cb\u003e0\u0026\u2028")"), std::string::npos);
        }
    }
}

// Collects replies from the dispatcher's workers.
class Replies {
  public:
    bridge::ReplyFn sink() {
        return [this](const std::string& reply) {
            std::lock_guard lock(mu_);
            lines_.push_back(reply);
            got_.push_back(json::parse(reply));
            cv_.notify_all();
        };
    }
    std::vector<json> wait(size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 30s, [&] { return got_.size() >= n; });
        return got_;
    }

    // The reply lines as they were written, in the order they came.
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::vector<json> got_;
};

TEST(BridgeDispatcher, AnswersEveryCallFromItsWorkersWithTheCallersId) {
    Probe p;
    const bridge::Registry r = probeRegistry(p);
    bridge::Dispatcher d(r, {.workers = 3});
    Replies replies;
    for (int i = 0; i < 200; ++i)
        d.Submit(json{{"id", i}, {"method", "t.Probe.Sum"}, {"args", {i, 1}}}.dump(), replies.sink());
    d.Submit(R"({"id":"s","method":"t.Probe.Echo","args":["x"]})", replies.sink());
    d.Submit(R"({"method":"t.Probe.Echo","args":["no id"]})", replies.sink());
    const std::vector<json> got = replies.wait(202);
    ASSERT_EQ(got.size(), 202u);
    // Three workers may finish in any order, so replies are looked up by id. Using json as the key
    // keeps numbers, the string "s" and null apart.
    std::map<json, json> byID;
    for (const json& m : got)
        byID[m["id"]] = m;
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(byID[json(i)]["result"], i + 1);
    EXPECT_EQ(byID[json("s")]["result"], "x");
    EXPECT_EQ(byID[json(nullptr)]["result"], "no id");
    EXPECT_TRUE(d.WaitIdle(10s));
}

// The id comes back exactly: integers past 2^53 (which a double cannot hold) as the same integer, and
// integers past 64 bits and floats as the text they were written in, in replies to calls and in
// refusals alike.
TEST(BridgeDispatcher, TheIdComesBackAsItsOwnText) {
    Probe p;
    const bridge::Registry r = probeRegistry(p);
    bridge::Dispatcher d(r, {.workers = 1, .maxMessageBytes = 8192});
    Replies replies;
    struct Case {
        std::string id;    // the id's text in the message
        std::string tail;  // the rest of the message
        std::string want;  // the reply's id text
    };
    const std::string call = R"(,"method":"t.Probe.Echo","args":["x"]})";
    const std::string unknown = R"(,"method":"t.Nothing"})";
    const std::vector<Case> cases = {
        {"9007199254740993", call, "9007199254740993"},
        {"-9007199254740993", call, "-9007199254740993"},
        {"18446744073709551615", call, "18446744073709551615"},
        {"18446744073709551617", call, "18446744073709551617"},
        {"-9223372036854775809", unknown, "-9223372036854775809"},
        {"9007199254740993.0", call, "9007199254740993.0"},
        {"1e2", call, "1e2"},
        {"-0", call, "0"},  // an integer of 64 bits keeps its value, written plainly
        {R"("aA")", call, R"("aA")"},
        {"null", call, "null"},
        {"[1]", call, "[1]"},
        {"123456789012345678901234567890", R"(,"method":)", "123456789012345678901234567890"},
        {"18446744073709551617", R"(,"args":[")" + std::string(9000, 'a') + R"("]})", "18446744073709551617"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        d.Submit(R"({"id":)" + cases[i].id + cases[i].tail, replies.sink());
        replies.wait(i + 1);
        const std::string line = replies.lines().at(i);
        EXPECT_TRUE(line.starts_with(R"({"id":)" + cases[i].want + ",")) << cases[i].id << " -> " << line;
    }
}

// A call whose envelope names a member twice is refused: which "method" (or "args", or "id") the
// caller meant cannot be told, and the parser would silently keep the last. Members of the arguments
// are the method's business.
TEST(BridgeDispatcher, DuplicateMembersOfTheEnvelopeAreRefused) {
    Probe p;
    const bridge::Registry r = probeRegistry(p);
    bridge::Dispatcher d(r, {.workers = 1});
    Replies replies;
    struct Case {
        std::string message;
        std::string reply;  // the whole reply line
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"method":"t.Probe.Echo","method":"t.Probe.Nothing","args":["x"]})",
         R"({"id":1,"error":"malformed message: duplicate member \"method\""})"},
        {R"({"id":2,"method":"t.Probe.Echo","args":["x"],"args":["y"]})",
         R"({"id":2,"error":"malformed message: duplicate member \"args\""})"},
        {R"({"id":3,"id":4,"method":"t.Probe.Echo","args":["x"]})",
         R"({"id":3,"error":"malformed message: duplicate member \"id\""})"},
        {R"({"id":5,"method":"t.Probe.Echo","args":[{"a":1,"a":2}]})",
         R"({"id":5,"error":"argument 1: expected string"})"},
        {R"({"id":6,"method":"t.Probe.Nothing","args":[]})", R"({"id":6,"result":null})"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        d.Submit(cases[i].message, replies.sink());
        replies.wait(i + 1);
        EXPECT_EQ(replies.lines().at(i), cases[i].reply) << cases[i].message;
    }
    EXPECT_TRUE(d.WaitIdle(10s));
    EXPECT_EQ(p.calls, 1) << "only the call without a duplicate ran";
}

TEST(BridgeDispatcher, RefusesWhatItCannotRunWithoutBlockingTheCaller) {
    // One worker held inside a call, so that everything else has to queue.
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, release = false;
    bridge::Registry r;
    r.Add("t.Block", [&](const json&, std::string& out) -> utils::Status {
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        out += R"("done")";
        return {};
    });
    r.Add("t.Throw", [](const json&, std::string&) -> utils::Status { throw std::runtime_error("boom"); });
    Replies replies;
    {
        bridge::Dispatcher d(r, {.workers = 1, .maxPending = 2, .maxMessageBytes = 64});
        d.Submit(R"({"id":1,"method":"t.Block"})", replies.sink());
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return entered; });
        }
        d.Submit(R"({"id":2,"method":"t.Throw"})", replies.sink());
        d.Submit(R"({"id":3,"method":"t.Block"})", replies.sink());
        d.Submit(R"({"id":4,"method":"t.Block"})", replies.sink());  // over the pending limit
        d.Submit(std::string(65, ' '), replies.sink());              // over the size limit
        const std::vector<json> early = replies.wait(2);
        EXPECT_EQ(early[0], json({{"id", 4}, {"error", "too many pending calls"}}));
        EXPECT_EQ(early[1], json({{"id", nullptr}, {"error", "message too large"}}));
        {
            std::lock_guard lock(mu);
            release = true;
            cv.notify_all();
        }
        EXPECT_TRUE(d.WaitIdle(30s));
        d.Stop();
        d.Submit(R"({"id":5,"method":"t.Block"})", replies.sink());
    }
    const std::vector<json> got = replies.wait(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2], json({{"id", 1}, {"result", "done"}}));
    EXPECT_EQ(got[3], json({{"id", 2}, {"error", "internal error: boom"}}));
    EXPECT_EQ(got[4], json({{"id", 3}, {"result", "done"}}));
    EXPECT_EQ(got[5], json({{"id", 5}, {"error", "bridge stopped"}}));
}

}  // namespace

// A message refused before it is parsed whole still reaches its caller when the top level's id can
// be read; only an unreadable id is answered with null.
TEST(BridgeDispatcher, RefusedMessagesKeepTheCallersIdWhenItCanBeRead) {
    bridge::Registry r;
    Replies replies;
    bridge::Dispatcher d(r, {.workers = 1, .maxMessageBytes = 8192});
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // 9000 characters put a message over the 8192 byte limit, while the 600 brackets of deep stay
    // below it, so each limit is met on its own.
    const std::string body = "[\"" + std::string(9000, 'a') + "\"]";
    // The start of the message ends in the middle of the id's digits: "123" must not be taken.
    const std::string cutID = R"({"xx":")" + std::string(bridge::Dispatcher::kIDPrefixBytes - 17, 'p') +
                              R"(","id":1234567,"args":)" + body + "}";
    struct Case {
        std::string message;
        json id;
        std::string error;  // the start of the error text
    };
    // An id counts when it is a plain value at the top level: 7, "late" and true are kept, while
    // an object as id, or an id inside an array or args, is not. {"id":12 gives null, as more
    // digits might have followed.
    const std::vector<Case> cases = {
        {R"({"id":7,"method":"t.X","args":)" + deep + "}", 7, "message nested too deeply"},
        {R"({"method":"t.X","args":)" + deep + R"(,"id":"late"})", "late", "message nested too deeply"},
        {R"({"id":{"n":1},"args":)" + deep + "}", nullptr, "message nested too deeply"},
        {R"([{"id":3},)" + deep + "]", nullptr, "message nested too deeply"},
        {R"({"id":12345,"method":"t.X","args":)" + body + "}", 12345, "message too large"},
        {R"({"id":true,"method":"t.X","args":)" + body + "}", true, "message too large"},
        // Beyond the start that is read, as the body is never parsed.
        {R"({"method":"t.X","args":)" + body + R"(,"id":4})", nullptr, "message too large"},
        {cutID, nullptr, "message too large"},
        {R"({"id":8,"method":"t.X","args":[)", 8, "malformed message"},
        {R"({"args":{"id":5},"method":)", nullptr, "malformed message"},
        {R"({"id":12)", nullptr, "malformed message"},
        {"\xff{\"id\":9}", nullptr, "malformed message"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        d.Submit(cases[i].message, replies.sink());
        // One message is in flight at a time, so reply i belongs to case i; at() throws if it
        // never came, instead of reading past the end.
        const json got = replies.wait(i + 1).at(i);
        EXPECT_EQ(got["id"], cases[i].id) << cases[i].message.substr(0, 60);
        EXPECT_TRUE(got["error"].get<std::string>().starts_with(cases[i].error)) << got.dump();
    }
}
