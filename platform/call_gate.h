#pragma once

#include <functional>
#include <mutex>

namespace platform {

// The desktop shells' window calls from other threads: let in until the shell closes for good, and
// the shell's close waits for the ones under way. Thread-safe.
class CallGate {
  public:
    // False once closed: the call must not reach the window.
    bool Enter();
    void Leave();
    bool Closed();
    // From now on Enter fails; `pump` runs on the window's thread (serving the calls under way) until
    // none is left.
    void Close(const std::function<void()>& pump);

  private:
    std::mutex mu_;
    int inFlight_ = 0;     // guarded by mu_
    bool closed_ = false;  // guarded by mu_
};

}  // namespace platform
