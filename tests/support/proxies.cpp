#include "tests/support/proxies.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// A socket closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits until `fd` is readable or the stop pipe fires; false on stop.
bool waitReadable(int fd, int stopFd) {
    std::array<pollfd, 2> p{pollfd{fd, POLLIN, 0}, pollfd{stopFd, POLLIN, 0}};
    while (true) {
        const int n = ::poll(p.data(), p.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN) != 0) return false;
        if (p[0].revents != 0) return true;
    }
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool readExact(int fd, int stopFd, std::string& out, size_t count) {
    out.clear();
    char buf[512];
    while (out.size() < count) {
        if (!waitReadable(fd, stopFd)) return false;
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Reads up to the end of an HTTP header block; `rest` gets whatever came after it.
bool readHeader(int fd, int stopFd, std::string& header, std::string& rest) {
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
        if (data.size() > 64 * 1024 || !waitReadable(fd, stopFd)) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    const size_t end = data.find("\r\n\r\n") + 4;
    header = data.substr(0, end);
    rest = data.substr(end);
    return true;
}

Fd dial(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return Fd();
    Fd out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (s.fd >= 0 && ::connect(s.fd, a->ai_addr, a->ai_addrlen) == 0) {
            out = std::move(s);
            break;
        }
    }
    ::freeaddrinfo(list);
    return out;
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(int a, int b, int stopFd) {
    std::array<pollfd, 3> p{pollfd{a, POLLIN, 0}, pollfd{b, POLLIN, 0}, pollfd{stopFd, POLLIN, 0}};
    char buf[16384];
    while (true) {
        const int n = ::poll(p.data(), p.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[2].revents & POLLIN) != 0) return;
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            const ssize_t got = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (got <= 0 || !sendAll(p[1 - i].fd, std::string_view(buf, static_cast<size_t>(got)))) return;
        }
    }
}

// Accepts on 127.0.0.1 and serves each connection on its own thread until stopped.
class Listener {
  public:
    explicit Listener(std::function<void(int client, int stopFd)> serve) : serve_(std::move(serve)) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        stopRead_ = Fd(pipeFds[0]);
        stopWrite_ = Fd(pipeFds[1]);
        listen_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_.fd < 0 || ::bind(listen_.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_.fd, 64) != 0 ||
            ::getsockname(listen_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("proxy listen failed");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~Listener() {
        const char byte = 'x';
        [[maybe_unused]] const ssize_t n = ::write(stopWrite_.fd, &byte, 1);
        acceptor_.join();
        std::lock_guard lock(mu_);
        for (std::thread& t : workers_)
            t.join();
    }

    int port() const { return port_; }

  private:
    void acceptLoop() {
        while (waitReadable(listen_.fd, stopRead_.fd)) {
            const int client = ::accept4(listen_.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(mu_);
            workers_.emplace_back([this, client] {
                Fd owned(client);
                serve_(owned.fd, stopRead_.fd);
            });
        }
    }

    std::function<void(int, int)> serve_;
    Fd stopRead_, stopWrite_, listen_;
    int port_ = 0;
    std::mutex mu_;
    std::vector<std::thread> workers_;  // guarded by mu_
    std::thread acceptor_;
};

// "host:port" split at the last colon, brackets removed from IPv6 hosts.
std::pair<std::string, std::string> splitHostPort(std::string_view text, std::string_view defaultPort) {
    std::string host(text), port(defaultPort);
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && text.find(']', colon) == std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port = std::string(text.substr(colon + 1));
    }
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    return {host, port};
}

// The request header rewritten for the origin server: origin-form target, no proxy headers, and
// "Connection: close" so that each forwarded request has its own upstream connection.
std::string originRequest(const std::string& method, const std::string& path, const std::string& header) {
    std::string out = method + " " + path + " HTTP/1.1\r\n";
    size_t pos = header.find("\r\n") + 2;
    while (pos < header.size()) {
        const size_t end = header.find("\r\n", pos);
        const std::string line = header.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "proxy-connection" || name == "connection" || name == "keep-alive") continue;
        out += line + "\r\n";
    }
    return out + "Connection: close\r\n\r\n";
}

}  // namespace

struct HttpProxy::Impl {
    mutable std::mutex mu;
    std::vector<std::string> seen;  // guarded by mu
    std::optional<Listener> listener;

    void serve(int client, int stopFd) {
        std::string header, rest;
        if (!readHeader(client, stopFd, header, rest)) return;
        const std::string requestLine = header.substr(0, header.find("\r\n"));
        const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        if (sp1 == std::string::npos || sp2 <= sp1) return;
        const std::string method = requestLine.substr(0, sp1),
                          target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            std::lock_guard lock(mu);
            seen.push_back(method + " " + target);
        }
        if (method == "CONNECT") {
            const auto [host, port] = splitHostPort(target, "443");
            Fd upstream = dial(host, port);
            if (upstream.fd < 0) {
                sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            if (!sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
                !sendAll(upstream.fd, rest))
                return;
            relay(client, upstream.fd, stopFd);
            return;
        }
        // Absolute form: http://host[:port]/path
        constexpr std::string_view kScheme = "http://";
        if (!target.starts_with(kScheme)) return;
        const size_t slash = target.find('/', kScheme.size());
        const std::string authority = target.substr(kScheme.size(), slash - kScheme.size());
        const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
        const auto [host, port] = splitHostPort(authority, "80");
        Fd upstream = dial(host, port);
        if (upstream.fd < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (!sendAll(upstream.fd, originRequest(method, path, header)) || !sendAll(upstream.fd, rest)) return;
        relay(client, upstream.fd, stopFd);
    }
};

HttpProxy::HttpProxy() : impl_(std::make_unique<Impl>()) {
    impl_->listener.emplace([impl = impl_.get()](int client, int stopFd) { impl->serve(client, stopFd); });
}

HttpProxy::~HttpProxy() {
    impl_->listener.reset();
}

std::string HttpProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->listener->port());
}

std::vector<std::string> HttpProxy::seen() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

struct Socks5Proxy::Impl {
    mutable std::mutex mu;
    std::vector<std::string> seen;  // guarded by mu
    std::optional<Listener> listener;

    // Reads the CONNECT request's target; empty on a malformed or unsupported request.
    static std::optional<std::pair<std::string, std::string>> readTarget(int client, int stopFd) {
        std::string head;
        if (!readExact(client, stopFd, head, 4) || head[0] != 5 || head[1] != 1) return std::nullopt;
        std::string host, raw;
        switch (head[3]) {
            case 1: {
                if (!readExact(client, stopFd, raw, 4)) return std::nullopt;
                char text[INET_ADDRSTRLEN];
                host = ::inet_ntop(AF_INET, raw.data(), text, sizeof text);
                break;
            }
            case 3: {
                if (!readExact(client, stopFd, raw, 1) ||
                    !readExact(client, stopFd, host, static_cast<uint8_t>(raw[0])))
                    return std::nullopt;
                break;
            }
            case 4: {
                if (!readExact(client, stopFd, raw, 16)) return std::nullopt;
                char text[INET6_ADDRSTRLEN];
                host = ::inet_ntop(AF_INET6, raw.data(), text, sizeof text);
                break;
            }
            default:
                return std::nullopt;
        }
        if (!readExact(client, stopFd, raw, 2)) return std::nullopt;
        const int port = static_cast<uint8_t>(raw[0]) << 8 | static_cast<uint8_t>(raw[1]);
        return std::make_pair(host, std::to_string(port));
    }

    void serve(int client, int stopFd) {
        std::string greeting, methods;
        if (!readExact(client, stopFd, greeting, 2) || greeting[0] != 5 ||
            !readExact(client, stopFd, methods, static_cast<uint8_t>(greeting[1])))
            return;
        if (!sendAll(client, std::string("\x05\x00", 2))) return;
        const auto target = readTarget(client, stopFd);
        if (!target) return;
        {
            std::lock_guard lock(mu);
            seen.push_back(target->first + ":" + target->second);
        }
        Fd upstream = dial(target->first, target->second);
        const char status = upstream.fd >= 0 ? 0x00 : 0x05;
        const std::string reply{'\x05', status, '\x00', '\x01', 0, 0, 0, 0, 0, 0};
        if (!sendAll(client, reply) || upstream.fd < 0) return;
        relay(client, upstream.fd, stopFd);
    }
};

Socks5Proxy::Socks5Proxy() : impl_(std::make_unique<Impl>()) {
    impl_->listener.emplace([impl = impl_.get()](int client, int stopFd) { impl->serve(client, stopFd); });
}

Socks5Proxy::~Socks5Proxy() {
    impl_->listener.reset();
}

std::string Socks5Proxy::url() const {
    return "socks5://127.0.0.1:" + std::to_string(impl_->listener->port());
}

std::vector<std::string> Socks5Proxy::seen() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

}  // namespace testsupport
