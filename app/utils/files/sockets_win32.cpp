#include <array>
#include <cctype>
#include <utility>

#include "app/utils/files/sockets.h"
#include "platform/win32/wide.h"

namespace utils {

// Winsock's codes for what a connection meets, with the texts Linux gives their POSIX counterparts.
constexpr std::array<std::pair<long, const char*>, 10> kTexts = {{
    {WSAECONNREFUSED, "connection refused"},
    {WSAECONNRESET, "connection reset by peer"},
    {WSAECONNABORTED, "software caused connection abort"},
    {WSAETIMEDOUT, "connection timed out"},
    {WSAENETUNREACH, "network is unreachable"},
    {WSAEHOSTUNREACH, "no route to host"},
    {WSAENETDOWN, "network is down"},
    {WSAEHOSTDOWN, "host is down"},
    {WSAEADDRNOTAVAIL, "cannot assign requested address"},
    {WSAENOTCONN, "transport endpoint is not connected"},
}};

std::string SocketErrorText(long systemError) {
    for (const auto& [code, text] : kTexts) {
        if (code == systemError) return text;
    }
    std::string text = platform::win32::SystemErrorText(static_cast<DWORD>(systemError));
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

bool IsConnectionReset(long systemError) {
    return systemError == WSAECONNRESET;
}

}  // namespace utils
