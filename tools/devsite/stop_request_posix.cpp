#include <signal.h>

#include "tools/devsite/stop_request.h"

namespace devsite {
namespace {

sigset_t stopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    return stop;
}

}  // namespace

void HoldStopRequests() {
    // Threads started later inherit the mask, so that only sigwait receives the signals.
    const sigset_t stop = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void WaitForStopRequest() {
    const sigset_t stop = stopSignals();
    int received = 0;
    sigwait(&stop, &received);
}

}  // namespace devsite
