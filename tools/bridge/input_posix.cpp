/*
 * Waits in poll on standard input and on a pipe together, so a byte written to the pipe ends a
 * blocked read at once. PrepareInput has to run first: it creates the pipe and directs the
 * termination signals to WakeInput. The flag beside the pipe lets a caller tell a wake-up from the
 * end of input.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "tools/bridge/input.h"

namespace harness {
namespace {

// The wake pipe: a byte written to it ends the reading (written from a signal handler too).
int wakeFds[2] = {-1, -1};
volatile std::sig_atomic_t woken = 0;

void onSignal(int) {
    // The write in WakeInput may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    WakeInput();
    errno = saved;
}

}  // namespace

bool PrepareInput() {
    std::signal(SIGPIPE, SIG_IGN);  // a closed stdout is ignored
    if (pipe2(wakeFds, O_CLOEXEC) != 0) {
        std::perror("korvex-bridge: pipe");
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return true;
}

bool InputWoken() {
    return woken != 0;
}

void WakeInput() {
    woken = 1;
    const char byte = 'W';
    (void)!write(wakeFds[1], &byte, 1);
}

size_t ReadInput(char* buffer, size_t size) {
    while (true) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        // Tested before standard input, so a wake-up wins over bytes already waiting. The wake
        // byte is never read back, which keeps the pipe readable and makes later calls return 0
        // too.
        if (fds[1].revents != 0) return 0;
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(STDIN_FILENO, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

}  // namespace harness
