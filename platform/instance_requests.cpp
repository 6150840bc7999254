/*
 * Carries requests from later copies of the program to the one holding the lock, as lines of text
 * over an InstanceChannel. A later copy uses Connect to open a channel and send its verb;
 * Server::Serve reads that line, answers an activation itself and gives other verbs to a session
 * thread. End shuts the session channels down and joins their threads. ReadLine and WriteLine add
 * line framing to the system's partial reads and writes.
 */
#include "platform/instance_requests.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace instance {
namespace {

// Requests other than activate run on their own threads; more than this at once are refused.
constexpr size_t kMaxSessions = 8;

}  // namespace

std::chrono::milliseconds TimeLeft(std::chrono::milliseconds limit,
                                   std::chrono::steady_clock::time_point deadline) {
    // A negative limit has no deadline, so the one passed in is ignored. Otherwise the rest is cut
    // to whole milliseconds: 0.7 ms left counts as 0, which ReadLine takes as expired.
    if (limit.count() < 0) return std::chrono::milliseconds(-1);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void Server::Start(SingleInstance::Requests requests) {
    requests_ = std::move(requests);
    std::lock_guard lock(mu_);
    closing_ = false;
}

void Server::Serve(InstanceChannel channel) {
    std::optional<std::string> verb = channel.ReadLine(kVerbBytes, kVerbWait);
    if (!verb) return;
    if (*verb == kActivate) {
        // Runs on the listener thread and before the answer is written, so a slow handler delays
        // both the sender and the next connection.
        if (requests_.activate) requests_.activate();
        (void)channel.WriteLine(requests_.activateAnswer);
    } else if (requests_.other) {
        // With no handler for other verbs, the channel is dropped without an answer.
        startSession(std::move(*verb), std::move(channel));
    }
}

void Server::startSession(std::string verb, InstanceChannel channel) {
    std::lock_guard lock(mu_);
    // Finished sessions are cleared here, when a new one arrives, so they do not count towards the
    // limit. Joining under the lock is brief because setting finished is the thread's last step.
    sessions_.remove_if([](Session& s) {
        if (!s.finished) return false;
        s.thread.join();
        return true;
    });
    // With eight requests still running, the ninth is told "busy" and gets no thread.
    if (closing_ || sessions_.size() >= kMaxSessions) {
        (void)channel.WriteLine("busy");
        return;
    }
    // The thread keeps a reference to its list element. A std::list does not move its elements
    // when others come or go, nor when End swaps the list out; a vector would break this.
    Session& session = sessions_.emplace_back();
    session.channel = std::move(channel);
    session.thread = std::thread([this, &session, verb = std::move(verb)] {
        // Several sessions can be in this handler at the same time, so it must cope with
        // concurrent calls.
        requests_.other(verb, session.channel);
        session.finished = true;
    });
}

void Server::End() {
    std::list<Session> ending;
    {
        std::lock_guard lock(mu_);
        closing_ = true;
        // Shutting the channels down makes handlers blocked in a read return; without it the joins
        // below could wait for ever. The joins happen outside the lock, and the channels are
        // destroyed with the local list afterwards.
        for (Session& s : sessions_)
            s.channel.Shutdown();
        ending.swap(sessions_);
    }
    for (Session& s : ending)
        s.thread.join();
}

}  // namespace instance

InstanceChannel::InstanceChannel(InstanceChannel&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      wake_(std::exchange(other.wake_, -1)),
      buffered_(std::move(other.buffered_)) {}

InstanceChannel& InstanceChannel::operator=(InstanceChannel&& other) noexcept {
    // Without this test, a self-move would hand the handles to the temporary, which would close
    // them.
    if (this != &other) {
        InstanceChannel old(std::move(*this));  // closes what this end had
        handle_ = std::exchange(other.handle_, -1);
        wake_ = std::exchange(other.wake_, -1);
        buffered_ = std::move(other.buffered_);
    }
    return *this;
}

std::optional<std::string> InstanceChannel::ReadLine(size_t maxBytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Buffered data is searched first, since one read may bring several lines; what follows
        // the newline stays for the next call. With maxBytes 64, a line of 64 bytes passes and one
        // of 65 is refused.
        if (const size_t nl = buffered_.find('\n'); nl != std::string::npos) {
            if (nl > maxBytes) return std::nullopt;
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        if (handle_ < 0 || buffered_.size() > maxBytes) return std::nullopt;
        const std::chrono::milliseconds wait = instance::TimeLeft(limit, deadline);
        if (wait.count() == 0) return std::nullopt;
        char buf[4096];
        // A count of 0 appends nothing and the loop asks again with the time that is left, so
        // interruptions do not extend the limit.
        const std::optional<size_t> n = instance::ReadSome(handle_, wake_, buf, sizeof(buf), wait);
        if (!n) return std::nullopt;
        buffered_.append(buf, *n);
    }
}

bool InstanceChannel::WriteLine(std::string_view line) {
    if (handle_ < 0) return false;
    std::string data(line);
    data += '\n';
    for (size_t done = 0; done < data.size();) {
        const std::optional<size_t> n =
            instance::WriteSome(handle_, wake_, data.data() + done, data.size() - done);
        // A zero count is treated as failure, as retrying it could loop without end.
        if (!n || *n == 0) return false;
        done += *n;
    }
    return true;
}

std::expected<bool, std::string> SingleInstance::Acquire(std::function<void()> onActivate) {
    Requests requests;
    requests.activate = std::move(onActivate);
    return AcquireServing(std::move(requests));
}

std::expected<std::string, std::string> SingleInstance::SendActivate(const std::string& dir,
                                                                     std::chrono::milliseconds answerWait) {
    auto channel = Connect(dir, instance::kActivate);
    if (!channel) return std::unexpected(channel.error());
    // Zero or less means not to wait at all. It must be caught here because ReadLine would take a
    // negative limit as no limit.
    if (answerWait.count() <= 0) return std::string();
    // A missing or late answer gives an empty string, not an error: the request itself was sent.
    return channel->ReadLine(instance::kVerbBytes, answerWait).value_or("");
}

std::expected<InstanceChannel, std::string> SingleInstance::Connect(const std::string& dir,
                                                                    std::string_view verb) {
    std::expected<InstanceChannel, std::string> channel = instance::OpenChannel(dir);
    if (!channel) return channel;
    // The verb must fit in kVerbBytes and hold no newline, or Serve will drop it or read only its
    // first part.
    if (!channel->WriteLine(verb)) return std::unexpected(instance::LastSystemError("send"));
    return channel;
}

}  // namespace platform
