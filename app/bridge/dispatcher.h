#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bridge/registry.h"

namespace bridge {

// Where one call's reply goes, as one line of JSON text (without a line break); called once, on a
// worker thread (or at once for refused messages).
using ReplyFn = std::function<void(std::string reply)>;

struct DispatcherOptions {
    size_t workers = 8;
    // Calls waiting for a worker beyond this are refused with "too many pending calls".
    size_t maxPending = 1024;
    // A message longer than this is refused without being parsed.
    size_t maxMessageBytes = 16 * 1024 * 1024;
};

// Runs bridge calls on a bounded pool of workers, so that calls that wait on the network never hold
// up the transport that reads them. Messages: call {"id","method","args"}, reply {"id","result"} or
// {"id","error"}. A message that is not a call is answered with an error and never reaches a method;
// so is one whose top-level object names a member twice (which "method" would run?). The id comes
// back exactly: an integer of 64 bits as the same integer, a longer one or a float as its own text.
class Dispatcher {
  public:
    explicit Dispatcher(const Registry& registry, DispatcherOptions options = {});
    ~Dispatcher();  // Stop()
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Parses one message and queues its call; malformed, oversized or refused messages are answered
    // at once on the calling thread.
    void Submit(std::string_view message, ReplyFn reply);

    // Waits until nothing is queued or running, or the time has passed; true when idle.
    bool WaitIdle(std::chrono::milliseconds limit);

    // Refuses new calls ("bridge stopped"), drops the queued ones with the same error, and joins the
    // workers after their running calls end.
    void Stop();

    // The caller's id as JSON text: the top-level object's scalar "id", read from the message or from
    // its first bytes (a message refused for its size is read only as far as kIDPrefixBytes); a float
    // or an integer past 64 bits as it was written, "null" when there is none or it cannot be read.
    static std::string ReadID(std::string_view text);
    static constexpr size_t kIDPrefixBytes = 4096;

    // The error reply line for the id `idText` (JSON text, as ReadID gives it).
    static std::string ErrorReply(std::string_view idText, const std::string& text);

  private:
    struct Job {
        std::string id;  // JSON text
        std::string method;
        utils::json args;
        ReplyFn reply;
    };
    void work();
    void run(Job& job);

    const Registry& registry_;
    const DispatcherOptions options_;
    std::mutex mu_;
    std::condition_variable wake_;  // a job arrived or stopping
    std::condition_variable idle_;  // a job finished
    std::deque<Job> queue_;         // guarded by mu_
    size_t running_ = 0;            // guarded by mu_
    bool stopping_ = false;         // guarded by mu_
    std::vector<std::thread> workers_;
};

}  // namespace bridge
