#include <climits>
#include <vector>

#include "tests/support/socket_system.h"

namespace testsupport {
namespace {

void notInherited(NativeSocket socket) {
    if (socket != kNoSocket) SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

int clamped(size_t size) {
    return static_cast<int>(size < INT_MAX ? size : INT_MAX);
}

}  // namespace

void StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

NativeSocket OpenSocket(int family, int type, int protocol) {
    StartSockets();
    return WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

NativeSocket AcceptSocket(NativeSocket listening) {
    const NativeSocket accepted = ::accept(listening, nullptr, nullptr);
    notInherited(accepted);
    return accepted;
}

void CloseSocket(NativeSocket socket) {
    ::closesocket(socket);
}

// Winsock calls are not interrupted by signals, and a send to a closed peer just fails.
long SendSome(NativeSocket socket, std::string_view data) {
    return ::send(socket, data.data(), clamped(data.size()), 0);
}

long ReceiveSome(NativeSocket socket, std::span<char> buffer) {
    return ::recv(socket, buffer.data(), clamped(buffer.size()), 0);
}

bool WaitReadable(std::span<const NativeSocket> sockets, std::span<bool> ready) {
    std::vector<WSAPOLLFD> polled;
    for (const NativeSocket s : sockets)
        polled.push_back(WSAPOLLFD{s, POLLRDNORM, 0});
    if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), -1) < 0) return false;
    for (size_t i = 0; i < polled.size(); ++i)
        ready[i] = polled[i].revents != 0;
    return true;
}

}  // namespace testsupport
