#include "platform/call_gate.h"

namespace platform {

bool CallGate::Enter() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    ++inFlight_;
    return true;
}

void CallGate::Leave() {
    std::lock_guard lock(mu_);
    --inFlight_;
}

bool CallGate::Closed() {
    std::lock_guard lock(mu_);
    return closed_;
}

void CallGate::Close(const std::function<void()>& pump) {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    while (true) {
        {
            std::lock_guard lock(mu_);
            if (inFlight_ == 0) return;
        }
        pump();
    }
}

}  // namespace platform
