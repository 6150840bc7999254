#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "app/utils/files/sockets.h"

// What the test proxies need from the system's sockets beyond the calls that BSD sockets and Winsock
// share (bind, listen, connect, getsockname, getaddrinfo): one implementation per system
// (socket_system_posix.cpp, socket_system_win32.cpp).
namespace testsupport {

#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif
// What the calls give for no socket: -1, or INVALID_SOCKET (all bits set) on Windows.
inline constexpr NativeSocket kNoSocket = static_cast<NativeSocket>(-1);

// Readies the socket library (Winsock's start, once per process; nothing elsewhere).
void StartSockets();
// A new socket, or an accepted connection, that programs this process starts do not inherit.
NativeSocket OpenSocket(int family, int type, int protocol);
NativeSocket AcceptSocket(NativeSocket listening);
void CloseSocket(NativeSocket socket);
// One send or receive, retried when a signal interrupts it: the count of bytes, 0 when the peer
// closed (receive), or -1 on failure. A send to a closed peer fails; it never raises a signal.
long SendSome(NativeSocket socket, std::string_view data);
long ReceiveSome(NativeSocket socket, std::span<char> buffer);
// Blocks until at least one of `sockets` is readable, closed or failed, and marks those in `ready`
// (as long as `sockets`). False when waiting itself failed.
bool WaitReadable(std::span<const NativeSocket> sockets, std::span<bool> ready);

}  // namespace testsupport
