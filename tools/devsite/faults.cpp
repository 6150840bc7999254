#include "tools/devsite/faults.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <filesystem>

#include "tools/devsite/site.h"

namespace devsite {
namespace {

bool faultMatches(const Server::Fault& fault, std::string_view path, const Params& query) {
    const std::string_view want = fault.path;
    const size_t mark = want.find('?');
    if (want.substr(0, mark) != path) return false;
    if (mark == std::string_view::npos) return true;
    for (const auto& [key, value] : ParseQuery(want.substr(mark + 1))) {
        auto it = query.find(key);
        if (it == query.end() || it->second != value) return false;
    }
    return true;
}

// The numeric address and port of a socket address, for matching a connection to its request.
std::pair<std::string, int> endpointOf(const sockaddr_storage& addr) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size());
        return {text.data(), ntohs(in.sin_port)};
    }
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, text.data(), text.size());
        return {text.data(), ntohs(in6.sin6_port)};
    }
    return {"", -1};
}

// The server's plain requests do not expose their socket, so find the descriptor whose two ends are
// the request's local and remote endpoints.
int plainSocketOf(const httplib::Request& req) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
        if (endpointOf(local).second == req.local_port &&
            endpointOf(peer) == std::pair(req.remote_addr, req.remote_port))
            return fd;
    }
    return -1;
}

// Shuts the connection down under the server: the client sees the connection end with no reply.
// The server's own later write then fails (SIGPIPE is blocked on its threads) and it closes the socket.
void dropConnection(const httplib::Request& req) {
    const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : plainSocketOf(req);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

std::string defaultErrorPage(int status) {
    std::string page = "<!DOCTYPE html>\n<html>\n<head><title>" + std::to_string(status) +
                       " Bad Gateway</title></head>\n<body>\n<center><h1>" + std::to_string(status) +
                       " Bad Gateway</h1></center>\n<hr><center>nginx</center>\n";
    // Real proxies pad their error pages so that browsers show them instead of their own.
    for (int i = 0; i < 40; ++i)
        page += "<!-- a padding to disable MSIE and Chrome friendly error page -->\n";
    return page + "</body>\n</html>\n";
}

}  // namespace

void FaultTable::add(Server::Fault fault) {
    if (fault.count <= 0) return;
    std::lock_guard lock(mu_);
    faults_.push_back(std::move(fault));
}

void FaultTable::clear() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

std::optional<Server::Fault> FaultTable::take(std::string_view path, const Params& query) {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!faultMatches(*it, path, query)) continue;
        Server::Fault fault = *it;
        if (--it->count <= 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void ServeFaultReply(const Server::Fault& fault, const httplib::Request& req, httplib::Response& res) {
    using Kind = Server::Fault::Kind;
    switch (fault.kind) {
        case Kind::Drop:
            dropConnection(req);
            res.status = 500;
            return;
        case Kind::HtmlPage: {
            const int status = fault.status != 0 ? fault.status : 502;
            ReplyHTML(res, status, fault.body.empty() ? defaultErrorPage(status) : fault.body);
            return;
        }
        case Kind::NotJson:
            ReplyText(res, fault.status != 0 ? fault.status : 200,
                      fault.body.empty() ? "this is not json" : fault.body);
            return;
        case Kind::Status:
        case Kind::Delay:
            break;
    }
    const int status = fault.status != 0 ? fault.status : 500;
    if (!fault.body.empty()) {
        res.status = status;
        res.set_content(fault.body, "application/json; charset=utf-8");
        return;
    }
    ReplyJSON(res, status, Envelope(false, status == 401 ? "unauthorized" : "simulated failure", 0, nullptr));
}

void RequestLog::add(Server::Seen seen) {
    if (seen.body.size() > kMaxBody) seen.body.resize(kMaxBody);
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(seen));
    if (seen_.size() > kMaxEntries) seen_.pop_front();
}

std::vector<Server::Seen> RequestLog::all() const {
    std::lock_guard lock(mu_);
    return {seen_.begin(), seen_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
}

}  // namespace devsite
