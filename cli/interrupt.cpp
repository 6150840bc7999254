#include "cli/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cli/interrupt_system.h"

namespace cli {
namespace {

constexpr size_t kMessageBytes = 1024;
// Two buffers, so that a new message never changes the one a handler is writing.
char messages[2][kMessageBytes];
std::atomic<int> active{-1};

}  // namespace

const char* InterruptMessage() {
    const int which = active.load();
    return which >= 0 ? messages[which] : "";
}

void OnInterrupt(const std::string& message) {
    const int next = active.load() == 0 ? 1 : 0;
    const size_t n = std::min(message.size(), kMessageBytes - 1);
    std::memcpy(messages[next], message.data(), n);
    messages[next][n] = '\0';
    if (active.exchange(next) < 0) InstallInterruptHandler();
}

}  // namespace cli
