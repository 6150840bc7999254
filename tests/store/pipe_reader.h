#pragma once

#include <unistd.h>

#include <string>

namespace storetest {

// Everything a child process writes to the pipe `fd` until it closes its end; closes `fd`.
inline std::string readUntilClosed(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

}  // namespace storetest
