#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/single_instance.h"

// What the single-instance lock does alike on every system: the requests of later copies (a verb on
// the first line, "activate" answered at once, any other verb served on a thread of its own) and the
// lines of a channel. Each system's single_instance.cpp supplies the lock, the listener and the
// transfers declared at the end.
namespace platform::instance {

inline constexpr std::string_view kActivate = "activate";
// A request's first line is short; a silent peer cannot hold the listener longer than this.
inline constexpr size_t kVerbBytes = 64;
inline constexpr std::chrono::milliseconds kVerbWait{1000};

// What is left of `limit` before `deadline`: never below zero, and -1 for a negative limit (for ever).
std::chrono::milliseconds TimeLeft(std::chrono::milliseconds limit,
                                   std::chrono::steady_clock::time_point deadline);

// The requests of later copies to the copy that holds the lock.
class Server {
  public:
    // Before the listener starts: the handlers, and new sessions allowed again after an earlier End.
    void Start(SingleInstance::Requests requests);
    // On the listener thread, for a connection from this user: reads its verb and answers it or hands
    // it on.
    void Serve(InstanceChannel channel);
    // Once the listener has stopped: ends every running request and waits for its handler.
    void End();

  private:
    // A request running on a thread of its own. The channel is closed only when the record goes,
    // after the thread has been joined, so that End can shut it down without racing the handler.
    struct Session {
        InstanceChannel channel;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void startSession(std::string verb, InstanceChannel channel);

    SingleInstance::Requests requests_;  // set by Start before the listener starts; read-only afterwards
    std::mutex mu_;
    std::list<Session> sessions_;  // guarded by mu_
    bool closing_ = false;         // guarded by mu_; End has begun: no new session
};

// Supplied by each system. `handle` and `wake` are InstanceChannel's own fields.

// A connection to the copy that holds the lock in `dir`.
std::expected<InstanceChannel, std::string> OpenChannel(const std::string& dir);
// Waits up to `wait` (negative: for ever) for bytes and reads what came, at most `size`: the count,
// 0 when a signal cut the wait short (ask again), nullopt when the other end closed, the channel was
// shut down, the wait ran out or the read failed.
std::optional<size_t> ReadSome(std::intptr_t handle, std::intptr_t wake, char* buffer, size_t size,
                               std::chrono::milliseconds wait);
// Writes some of `data` (blocking): the count, nullopt once the other end has gone.
std::optional<size_t> WriteSome(std::intptr_t handle, std::intptr_t wake, const char* data, size_t size);
// `what` + ": " + the system's text for the error of the call that just failed.
std::string LastSystemError(std::string_view what);

}  // namespace platform::instance
