#include <cctype>
#include <cerrno>
#include <cstring>

#include "app/utils/files/sockets.h"

namespace utils {

std::string SocketErrorText(long systemError) {
    std::string text = std::strerror(static_cast<int>(systemError));
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

bool IsConnectionReset(long systemError) {
    return systemError == ECONNRESET;
}

}  // namespace utils
