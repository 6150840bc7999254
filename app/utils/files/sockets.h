#pragma once

#include <string>

// The socket declarations of this system: Winsock on Windows (started by curl_global_init), the
// BSD headers elsewhere.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace utils {

// Added to a socket type so that the socket is not handed to programs this process starts.
#ifdef SOCK_CLOEXEC
inline constexpr int kSocketNoInherit = SOCK_CLOEXEC;
#else
inline constexpr int kSocketNoInherit = 0;  // Windows: curl's sockets are made without inheritance
#endif

// The text of a socket error as the system reported it (errno, or on Windows Winsock's WSAE* code, as
// curl's CURLINFO_OS_ERRNO gives it) in the words of Linux's C library on every system ("connection
// refused"): the client's failure texts read the same everywhere. One implementation per system
// (sockets_posix.cpp, sockets_win32.cpp).
std::string SocketErrorText(long systemError);
// Whether the system's socket error says that the peer reset the connection.
bool IsConnectionReset(long systemError);

}  // namespace utils
