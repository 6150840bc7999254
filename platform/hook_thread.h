#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// The desktop shells' hook thread: runs the lifecycle hooks one after another, off the window's
// thread (they may wait for the backend's threads, which in turn may wait for the window's thread).
class HookThread {
  public:
    HookThread();
    ~HookThread();  // finishes the queued hooks, then joins
    HookThread(const HookThread&) = delete;
    HookThread& operator=(const HookThread&) = delete;
    void Post(std::function<void()> fn);

  private:
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;  // guarded by mu_
    bool stopping_ = false;                    // guarded by mu_
    std::thread thread_;
};

}  // namespace platform
