#include <openssl/ssl.h>
#include <signal.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <string>
#include <utility>

#include <httplib.h>

#include "app/utils/files/sockets.h"
#include "tools/devsite/connections.h"

namespace devsite {
namespace {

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

}  // namespace

std::unique_ptr<httplib::Server> MakePlainServer() {
    return std::make_unique<httplib::Server>();
}

void ListenAlone(httplib::Server& server) {
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
}

void PrepareServerThread() {
    // Writes of OpenSSL (and any not flagged MSG_NOSIGNAL) to a closed connection raise SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

bool DropConnection(const httplib::Request& req) {
    const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : plainSocketOf(req);
    return fd >= 0 && shutdown(fd, SHUT_RDWR) == 0;
}

}  // namespace devsite
