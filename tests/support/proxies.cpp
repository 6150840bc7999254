/*
 * Runs small HTTP and SOCKS5 proxies on loopback inside the test process. Each proxy owns a
 * listener that accepts on one thread and serves every connection on a thread of its own: read the
 * request, record its target, dial that target, then copy bytes both ways. Blocking waits for
 * incoming data also watch a stop socket, which receives one byte at shutdown. Nothing reads that
 * byte, so it stays readable and wakes every thread, which lets the listener's destructor join
 * them all. The recorded targets are shared between those threads and the test, under a mutex.
 */
#include "tests/support/proxies.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/socket_system.h"

namespace testsupport {
namespace {

// A socket closed when it goes.
struct Socket {
    NativeSocket fd = kNoSocket;
    explicit Socket(NativeSocket f = kNoSocket) : fd(f) {}
    // The source is left without a handle, so only one of the two objects closes it.
    Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = kNoSocket; }
    Socket& operator=(Socket&& o) noexcept {
        // The handle held until now passes to the source and is closed when that object is
        // destroyed.
        std::swap(fd, o.fd);
        return *this;
    }
    ~Socket() {
        if (fd != kNoSocket) CloseSocket(fd);
    }
    bool valid() const { return fd != kNoSocket; }
};

// Waits until `fd` is readable or the stop signal fires; false on stop.
bool waitReadable(NativeSocket fd, NativeSocket stopFd) {
    const std::array<NativeSocket, 2> sockets{fd, stopFd};
    std::array<bool, 2> ready{};
    // Stop wins even if data is waiting too. A failed wait also gives false, so callers end in the
    // same way for both.
    return WaitReadable(sockets, ready) && !ready[1];
}

// A send may take only part of the data, so the rest is sent again until nothing is left. Empty
// data succeeds without a send, which lets callers pass on leftovers without checking them.
bool sendAll(NativeSocket fd, std::string_view data) {
    while (!data.empty()) {
        const long n = SendSome(fd, data);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Asks for no more than is still missing, so later bytes stay in the socket for the next read or
// the relay. For 600 bytes it asks for at most 512 and then, if all came, for 88. A count of 0
// succeeds at once with an empty result.
bool readExact(NativeSocket fd, NativeSocket stopFd, std::string& out, size_t count) {
    out.clear();
    std::array<char, 512> buf;
    while (out.size() < count) {
        if (!waitReadable(fd, stopFd)) return false;
        const long n = ReceiveSome(fd, std::span(buf).first(std::min(buf.size(), count - out.size())));
        if (n <= 0) return false;
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return true;
}

// Reads up to the end of an HTTP header block; `rest` gets whatever came after it.
bool readHeader(NativeSocket fd, NativeSocket stopFd, std::string& header, std::string& rest) {
    std::string data;
    std::array<char, 4096> buf;
    // Searches everything read so far, because the blank line may be split between two reads.
    while (data.find("\r\n\r\n") == std::string::npos) {
        // The size is checked before each read, so the data can pass 64 KiB by one buffer at most.
        if (data.size() > 64 * 1024 || !waitReadable(fd, stopFd)) return false;
        const long n = ReceiveSome(fd, buf);
        if (n <= 0) return false;
        data.append(buf.data(), static_cast<size_t>(n));
    }
    // The header keeps its closing blank line, four bytes in all. What follows is body or early
    // tunnel data already taken from the socket, and it would be lost if the caller did not
    // forward it.
    const size_t end = data.find("\r\n\r\n") + 4;
    header = data.substr(0, end);
    rest = data.substr(end);
    return true;
}

// Tries the resolved addresses in turn, IPv4 or IPv6, and returns the first that connects. An
// empty socket means that the name did not resolve or that no address answered.
Socket dial(const std::string& host, const std::string& port) {
    StartSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return Socket();
    Socket out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // Lives for one round only, so a failed attempt is closed before the next address is
        // tried.
        Socket s(OpenSocket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s.valid() && ::connect(s.fd, a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) == 0) {
            out = std::move(s);
            break;
        }
    }
    ::freeaddrinfo(list);
    return out;
}

// A socket listening on an ephemeral port of 127.0.0.1, and that port.
std::pair<Socket, int> listenOnLoopback(int backlog) {
    StartSockets();
    Socket s(OpenSocket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at 0, so bind lets the system choose a free one and getsockname reads back
    // which.
    if (!s.valid() || ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.fd, backlog) != 0 || ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("proxy listen failed");
    return {std::move(s), ntohs(addr.sin_port)};
}

// The two ends of a loopback connection: what stops the proxy's threads, since every system can wait
// on sockets together (Windows cannot wait on a pipe and sockets at once).
std::pair<Socket, Socket> connectedPair() {
    auto [listening, port] = listenOnLoopback(1);
    // One thread can dial and accept in turn because the system completes the connection into the
    // listen queue before anyone accepts it.
    Socket writeEnd = dial("127.0.0.1", std::to_string(port));
    sockaddr_in mine{}, peer{};
    socklen_t mineLen = sizeof mine, peerLen = sizeof peer;
    if (!writeEnd.valid() || ::getsockname(writeEnd.fd, reinterpret_cast<sockaddr*>(&mine), &mineLen) != 0)
        throw std::runtime_error("proxy stop signal failed");
    // Anything else on this machine may connect too: only our own end is taken.
    while (true) {
        Socket readEnd(AcceptSocket(listening.fd));
        if (!readEnd.valid() || ::getpeername(readEnd.fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            throw std::runtime_error("proxy stop signal failed");
        // Both ports are in network byte order, so they compare without conversion. A stranger's
        // connection is closed at the end of its round and the next one is accepted.
        if (peer.sin_port == mine.sin_port) return {std::move(readEnd), std::move(writeEnd)};
    }
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(NativeSocket a, NativeSocket b, NativeSocket stopFd) {
    const std::array<NativeSocket, 3> sockets{a, b, stopFd};
    std::array<bool, 3> ready{};
    std::array<char, 16384> buf;
    while (WaitReadable(sockets, ready) && !ready[2]) {
        // Covers only the two peers. The stop socket is watched but not read, so its signal stays
        // up for the other threads. Index 1 - i is the opposite side.
        for (size_t i = 0; i < 2; ++i) {
            if (!ready[i]) continue;
            const long got = ReceiveSome(sockets[i], buf);
            // Zero bytes means that this side has closed. The relay then ends as a whole, without
            // keeping the other direction open.
            if (got <= 0 || !sendAll(sockets[1 - i], std::string_view(buf.data(), static_cast<size_t>(got))))
                return;
        }
    }
}

// Accepts on 127.0.0.1 and serves each connection on its own thread until stopped.
class Listener {
  public:
    using Serve = std::function<void(NativeSocket client, NativeSocket stopFd)>;

    // The sockets must exist before the thread starts, since the accept loop uses them at once.
    explicit Listener(Serve serve) : serve_(std::move(serve)) {
        std::tie(stopRead_, stopWrite_) = connectedPair();
        std::tie(listen_, port_) = listenOnLoopback(64);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    // The acceptor is joined first, so no worker can be added while the list is walked. Holding
    // the lock during the joins cannot deadlock, because the worker threads do not take this
    // mutex.
    ~Listener() {
        sendAll(stopWrite_.fd, "x");
        acceptor_.join();
        std::lock_guard lock(mu_);
        for (std::thread& t : workers_)
            t.join();
    }

    int port() const { return port_; }

  private:
    void acceptLoop() {
        while (waitReadable(listen_.fd, stopRead_.fd)) {
            const NativeSocket client = AcceptSocket(listen_.fd);
            // A client may give up between the wait and the accept; that is no reason to stop
            // listening.
            if (client == kNoSocket) continue;
            std::lock_guard lock(mu_);
            // The handle is copied into the thread, which closes it when serving ends. Finished
            // threads stay in the list until the destructor joins them.
            workers_.emplace_back([this, client] {
                Socket owned(client);
                serve_(owned.fd, stopRead_.fd);
            });
        }
    }

    Serve serve_;
    Socket stopRead_, stopWrite_, listen_;
    int port_ = 0;
    std::mutex mu_;
    std::vector<std::thread> workers_;  // guarded by mu_
    std::thread acceptor_;
};

// "host:port" split at the last colon, brackets removed from IPv6 hosts.
std::pair<std::string, std::string> splitHostPort(std::string_view text, std::string_view defaultPort) {
    std::string host(text), port(defaultPort);
    const size_t colon = text.rfind(':');
    // A closing bracket after the last colon means that the colon belongs to an IPv6 address. So
    // "[::1]" keeps the default port and becomes host "::1", while "[::1]:8443" is split into
    // "::1" and "8443".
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
    // Skips the old request line, which has been replaced above. The remaining lines are copied
    // until the blank line.
    size_t pos = header.find("\r\n") + 2;
    while (pos < header.size()) {
        const size_t end = header.find("\r\n", pos);
        const std::string line = header.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        // Header names are case-insensitive, so a lower-case copy is compared while the line
        // itself is forwarded as it came.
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
    // Optional, so that it starts once the rest of the struct exists and can be stopped
    // explicitly. A Listener can be neither copied nor moved, hence emplace.
    std::optional<Listener> listener;

    void serve(NativeSocket client, NativeSocket stopFd) {
        std::string header, rest;
        if (!readHeader(client, stopFd, header, rest)) return;
        const std::string requestLine = header.substr(0, header.find("\r\n"));
        // The target lies between the first and the last space of the request line. With no space
        // or a single one there is no target, and the connection is dropped without an answer.
        const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        if (sp1 == std::string::npos || sp2 <= sp1) return;
        const std::string method = requestLine.substr(0, sp1),
                          target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            // Recorded before dialing, so targets that cannot be reached appear too. The lock ends
            // with this block and is not held during the long relay.
            std::lock_guard lock(mu);
            seen.push_back(method + " " + target);
        }
        if (method == "CONNECT") {
            const auto [host, port] = splitHostPort(target, "443");
            Socket upstream = dial(host, port);
            if (!upstream.valid()) {
                sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // The client waits for this answer before it uses the tunnel. Bytes that it sent
            // early, right behind the header, go upstream next.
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
        Socket upstream = dial(host, port);
        if (!upstream.valid()) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // The leftover holds the start of a request body, if any; the relay carries the remainder
        // and the response.
        if (!sendAll(upstream.fd, originRequest(method, path, header)) || !sendAll(upstream.fd, rest)) return;
        relay(client, upstream.fd, stopFd);
    }
};

HttpProxy::HttpProxy() : impl_(std::make_unique<Impl>()) {
    // The lambda keeps a plain pointer to the heap-allocated state, which is complete by now,
    // because a connection may be served as soon as the listener exists.
    impl_->listener.emplace(
        [impl = impl_.get()](NativeSocket client, NativeSocket stopFd) { impl->serve(client, stopFd); });
}

HttpProxy::~HttpProxy() {
    // Joins all serving threads while the mutex and the list they use are still alive.
    impl_->listener.reset();
}

std::string HttpProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->listener->port());
}

std::vector<std::string> HttpProxy::seen() const {
    // Returns a copy made under the lock, since connections may still be adding entries.
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

struct Socks5Proxy::Impl {
    mutable std::mutex mu;
    std::vector<std::string> seen;  // guarded by mu
    std::optional<Listener> listener;

    // Reads the CONNECT request's target; empty on a malformed or unsupported request.
    static std::optional<std::pair<std::string, std::string>> readTarget(NativeSocket client,
                                                                         NativeSocket stopFd) {
        std::string head;
        // SOCKS version 5 and command 1, CONNECT; the third byte is reserved and ignored, and the
        // fourth gives the address type.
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
                // A host name comes as one length byte and that many characters. The cast matters
                // where char is signed: a length of 200 would otherwise be negative and turn into
                // a huge count.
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
        // The port comes high byte first: 0x1F and 0x90 give 31 * 256 + 144 = 8080.
        const int port = static_cast<uint8_t>(raw[0]) << 8 | static_cast<uint8_t>(raw[1]);
        return std::make_pair(host, std::to_string(port));
    }

    void serve(NativeSocket client, NativeSocket stopFd) {
        std::string greeting, methods;
        // The greeting holds the version and the number of offered methods. The method bytes must
        // be read, though they are not used, or they would be taken for the start of the request.
        if (!readExact(client, stopFd, greeting, 2) || greeting[0] != 5 ||
            !readExact(client, stopFd, methods, static_cast<uint8_t>(greeting[1])))
            return;
        // Chooses method 0, no authentication. The length is given because the zero byte would
        // otherwise end the string.
        if (!sendAll(client, std::string("\x05\x00", 2))) return;
        const auto target = readTarget(client, stopFd);
        if (!target) return;
        {
            std::lock_guard lock(mu);
            // A host name is recorded as the client sent it, so a test can tell whether the name
            // was left for the proxy to resolve.
            seen.push_back(target->first + ":" + target->second);
        }
        Socket upstream = dial(target->first, target->second);
        // Every failure to connect is reported as 5, connection refused, whatever the cause.
        const char status = upstream.valid() ? 0x00 : 0x05;
        // Version, status, a reserved byte, address type IPv4, then four address and two port
        // bytes left at zero: ten bytes in all. The client gets this reply on failure too, before
        // the connection closes.
        const std::string reply{'\x05', status, '\x00', '\x01', 0, 0, 0, 0, 0, 0};
        if (!sendAll(client, reply) || !upstream.valid()) return;
        relay(client, upstream.fd, stopFd);
    }
};

Socks5Proxy::Socks5Proxy() : impl_(std::make_unique<Impl>()) {
    impl_->listener.emplace(
        [impl = impl_.get()](NativeSocket client, NativeSocket stopFd) { impl->serve(client, stopFd); });
}

Socks5Proxy::~Socks5Proxy() {
    // Ends the serving threads before the state they point to is freed.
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
