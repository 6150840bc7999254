#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tests/support/socket_system.h"

namespace testsupport {

void StartSockets() {}

NativeSocket OpenSocket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

NativeSocket AcceptSocket(NativeSocket listening) {
    return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
}

void CloseSocket(NativeSocket socket) {
    ::close(socket);
}

long SendSome(NativeSocket socket, std::string_view data) {
    while (true) {
        const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

long ReceiveSome(NativeSocket socket, std::span<char> buffer) {
    while (true) {
        const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool WaitReadable(std::span<const NativeSocket> sockets, std::span<bool> ready) {
    std::vector<pollfd> polled;
    for (const NativeSocket s : sockets)
        polled.push_back(pollfd{s, POLLIN, 0});
    while (true) {
        const int n = ::poll(polled.data(), polled.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        for (size_t i = 0; i < polled.size(); ++i)
            ready[i] = polled[i].revents != 0;
        return true;
    }
}

}  // namespace testsupport
