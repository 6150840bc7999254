#include "app/bridge/dispatcher.h"

#include <exception>
#include <optional>
#include <set>
#include <string>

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
// parsing is answered with its caller's id, and keeps a number's own text (a float or an integer past
// 64 bits would not come back the same through a double). Only a scalar id counts, and only once the
// event after it has arrived: the start of a cut-off message may end inside a number and read as
// another one.
class TopLevelID {
  public:
    using json = utils::json;

    const std::string& id() const { return id_; }

    bool null() { return value("null"); }
    bool boolean(bool v) { return value(v ? "true" : "false"); }
    bool number_integer(json::number_integer_t v) { return value(std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(std::to_string(v)); }
    bool number_float(json::number_float_t, const json::string_t& text) { return value(text); }
    bool string(json::string_t& v) { return value(utils::DumpJSON(json(std::move(v)))); }
    bool binary(json::binary_t&) { return value("null"); }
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
    bool value(std::string text) {
        if (!next()) return false;
        if (atID_) pending_ = std::move(text);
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
    std::optional<std::string> pending_;
    std::string id_ = "null";
};

// The message as a document, with the first member that its top-level object names twice (the
// parser would keep the last of them silently); "" when none does.
utils::Result<utils::json> parseMessage(std::string_view message, std::string& duplicate) {
    std::set<std::string> members;
    const auto note = [&](int depth, utils::json::parse_event_t event, utils::json& parsed) {
        if (depth == 1 && event == utils::json::parse_event_t::key && duplicate.empty() &&
            !members.insert(parsed.get<std::string>()).second)
            duplicate = parsed.get<std::string>();
        return true;
    };
    try {
        return utils::json::parse(message, note);
    } catch (const utils::json::exception& e) {
        return utils::Fail(std::string("invalid character: ") + e.what());
    }
}

}  // namespace

Dispatcher::Dispatcher(const Registry& registry, DispatcherOptions options)
    : registry_(registry), options_(options) {
    for (size_t i = 0; i < std::max<size_t>(1, options_.workers); ++i)
        workers_.emplace_back([this] { work(); });
}

Dispatcher::~Dispatcher() {
    Stop();
}

std::string Dispatcher::ReadID(std::string_view text) {
    TopLevelID reader;
    try {
        utils::json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const std::exception&) {
        // A reader error leaves the id unread.
    }
    return reader.id();
}

std::string Dispatcher::ErrorReply(std::string_view idText, const std::string& text) {
    return "{\"id\":" + std::string(idText) + ",\"error\":" + utils::DumpJSON(utils::json(text)) + "}";
}

void Dispatcher::Submit(std::string_view message, ReplyFn reply) {
    const auto refuse = [&reply](std::string_view id, const std::string& text) {
        reply(ErrorReply(id, text));
    };
    if (message.size() > options_.maxMessageBytes)
        return refuse(ReadID(message.substr(0, kIDPrefixBytes)), "message too large");
    if (nestingDepth(message) > kMaxDepth) return refuse(ReadID(message), "message nested too deeply");
    std::string duplicate;
    utils::Result<utils::json> parsed = parseMessage(message, duplicate);
    if (!parsed) return refuse(ReadID(message), "malformed message: " + parsed.error().message());
    if (!parsed->is_object()) return refuse("null", "malformed message: not an object");

    Job job;
    // A scalar id keeps its text; a list or object, which no caller sends, is written back as parsed.
    if (auto it = parsed->find("id"); it != parsed->end())
        job.id = it->is_structured() ? utils::DumpJSON(*it) : ReadID(message);
    else
        job.id = "null";
    if (!duplicate.empty())
        return refuse(job.id,
                      "malformed message: duplicate member " + utils::DumpJSON(utils::json(duplicate)));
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
        job.reply(ErrorReply(job.id, refusal));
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
        job.reply(ErrorReply(job.id, "bridge stopped"));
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
    // The result's text is written straight into its reply line: a long result (every row of a large
    // admission) is held once, as the text that is sent.
    std::string line = "{\"id\":" + job.id + ",\"result\":";
    utils::Status outcome;
    // A library exception (a bad allocation for an absurd argument, a JSON type error deep in a
    // service) ends this call with an error instead of the process.
    try {
        outcome = registry_.Call(job.method, job.args, line);
    } catch (const std::exception& e) {
        outcome = utils::Fail(std::string("internal error: ") + e.what());
    }
    job.args = nullptr;
    if (outcome)
        line += '}';
    else
        line = ErrorReply(job.id, outcome.error().message());
    job.reply(std::move(line));
}

}  // namespace bridge
