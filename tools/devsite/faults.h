#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devsite/server.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace devsite {

// The faults waiting to be served, in the order they were injected.
class FaultTable {
  public:
    void add(Server::Fault fault);
    void clear();
    // Takes one serving of the first fault matching the request, if any.
    std::optional<Server::Fault> take(std::string_view path, const std::map<std::string, std::string>& query);

  private:
    std::mutex mu_;
    std::deque<Server::Fault> faults_;  // guarded by mu_
};

// Replaces the reply by the fault's (a Delay's own reply is the Status one; the waiting is the
// caller's). A Drop closes the connection under the request.
void ServeFaultReply(const Server::Fault& fault, const httplib::Request& req, httplib::Response& res);

// What the server received, bounded so that a long demo run does not grow without end.
class RequestLog {
  public:
    static constexpr size_t kMaxEntries = 5000;
    static constexpr size_t kMaxBody = 1 << 20;

    void add(Server::Seen seen);
    std::vector<Server::Seen> all() const;
    void clear();

  private:
    mutable std::mutex mu_;
    std::deque<Server::Seen> seen_;  // guarded by mu_
};

}  // namespace devsite
