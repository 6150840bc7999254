#pragma once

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

}  // namespace utils
