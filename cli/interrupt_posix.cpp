#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "cli/interrupt.h"

namespace cli {
namespace {

constexpr size_t kMessageBytes = 1024;
// Two buffers, so that a new message never changes the one a handler is writing.
char messages[2][kMessageBytes];
std::atomic<int> active{-1};

void interrupted(int) {
    const int which = active.load();
    if (which >= 0) {
        const char* text = messages[which];
        (void)!::write(STDERR_FILENO, text, std::strlen(text));
    }
    ::_exit(130);
}

}  // namespace

void OnInterrupt(const std::string& message) {
    const int next = active.load() == 0 ? 1 : 0;
    const size_t n = std::min(message.size(), kMessageBytes - 1);
    std::memcpy(messages[next], message.data(), n);
    messages[next][n] = '\0';
    const bool first = active.exchange(next) < 0;
    if (!first) return;
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace cli
