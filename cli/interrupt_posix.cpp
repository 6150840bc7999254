#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "cli/interrupt_system.h"

namespace cli {
namespace {

void interrupted(int) {
    const char* text = InterruptMessage();
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
    ::_exit(130);
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace cli
