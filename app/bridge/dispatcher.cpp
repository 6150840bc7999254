#include "app/bridge/dispatcher.h"

#include <exception>
#include <optional>

namespace bridge {
namespace {

// Deeper messages are refused before parsing: copying and writing JSON recurse once per level.
constexpr size_t kMaxDepth = 256;

// The deepest nesting of lists and objects outside strings.
size_t nestingDepth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Reads the top level's "id" without building the message, so that even a message refused before
// parsing is answered with its caller's id. Only a scalar id counts, and only once the event after
// it has arrived: the start of a cut-off message may end inside a number and read as another one.
class TopLevelID {
  public:
    using json = utils::json;

    const json& id() const { return id_; }

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
    bool string(json::string_t& v) { return value(std::move(v)); }
    bool binary(json::binary_t&) { return value(nullptr); }
    bool start_object(size_t) { return open(); }
    bool start_array(size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        if (!next()) return false;
        atID_ = depth_ == 1 && k == "id";
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // Any event confirms a pending id and ends the reading.
    bool next() {
        if (!pending_) return true;
        id_ = std::move(*pending_);
        return false;
    }
    bool value(json v) {
        if (!next()) return false;
        if (atID_) pending_ = std::move(v);
        atID_ = false;
        return true;
    }
    bool open() {
        if (!next()) return false;
        atID_ = false;  // a list or object as id is not read
        ++depth_;
        return true;
    }
    bool close() {
        if (!next()) return false;
        --depth_;
        return true;
    }

    size_t depth_ = 0;
    bool atID_ = false;  // the last event was the top level's "id" key
    std::optional<json> pending_;
    json id_;
};

}  // namespace

Dispatcher::Dispatcher(const Registry& registry, DispatcherOptions options)
    : registry_(registry), options_(options) {
    for (size_t i = 0; i < std::max<size_t>(1, options_.workers); ++i)
        workers_.emplace_back([this] { work(); });
}

Dispatcher::~Dispatcher() {
    Stop();
}

utils::json Dispatcher::ReadID(std::string_view text) {
    TopLevelID reader;
    try {
        utils::json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const std::exception&) {
        // A reader error leaves the id unread.
    }
    return reader.id();
}

Value Dispatcher::ReplyFor(const utils::json& id, const utils::Result<Value>& outcome) {
    Value reply = Value::object();
    reply["id"] = Value(id);
    if (outcome)
        reply["result"] = *outcome;
    else
        reply["error"] = outcome.error().message();
    return reply;
}

void Dispatcher::Submit(std::string_view message, ReplyFn reply) {
    const auto refuse = [&reply](const utils::json& id, std::string text) {
        reply(ReplyFor(id, utils::Fail(std::move(text))));
    };
    if (message.size() > options_.maxMessageBytes)
        return refuse(ReadID(message.substr(0, kIDPrefixBytes)), "message too large");
    if (nestingDepth(message) > kMaxDepth) return refuse(ReadID(message), "message nested too deeply");
    utils::Result<utils::json> parsed = utils::ParseJSON(message);
    if (!parsed) return refuse(ReadID(message), "malformed message: " + parsed.error().message());
    if (!parsed->is_object()) return refuse(nullptr, "malformed message: not an object");

    Job job;
    if (auto it = parsed->find("id"); it != parsed->end()) job.id = std::move(*it);
    const auto method = parsed->find("method");
    if (method == parsed->end() || !method->is_string())
        return refuse(job.id, "malformed message: no method");
    job.method = method->get<std::string>();
    if (auto it = parsed->find("args"); it != parsed->end()) job.args = std::move(*it);
    job.reply = std::move(reply);

    const char* refusal = nullptr;
    {
        std::lock_guard lock(mu_);
        if (stopping_)
            refusal = "bridge stopped";
        else if (queue_.size() >= options_.maxPending)
            refusal = "too many pending calls";
        else
            queue_.push_back(std::move(job));
    }
    if (refusal == nullptr)
        wake_.notify_one();
    else
        job.reply(ReplyFor(job.id, utils::Fail(refusal)));
}

bool Dispatcher::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && running_ == 0; });
}

void Dispatcher::Stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mu_);
        if (stopping_ && workers_.empty()) return;
        stopping_ = true;
        dropped.swap(queue_);
        wake_.notify_all();
    }
    for (Job& job : dropped)
        job.reply(ReplyFor(job.id, utils::Fail("bridge stopped")));
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    std::lock_guard lock(mu_);
    workers_.clear();
    idle_.notify_all();
}

void Dispatcher::work() {
    std::unique_lock lock(mu_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        run(job);
        lock.lock();
        --running_;
        idle_.notify_all();
    }
}

void Dispatcher::run(Job& job) {
    utils::Result<Value> outcome;
    // A library exception (a bad allocation for an absurd argument, a JSON type error deep in a
    // service) ends this call with an error instead of the process.
    try {
        outcome = registry_.Call(job.method, job.args);
    } catch (const std::exception& e) {
        outcome = utils::Fail(std::string("internal error: ") + e.what());
    }
    job.reply(ReplyFor(job.id, outcome));
}

}  // namespace bridge
