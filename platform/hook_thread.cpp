#include "platform/hook_thread.h"

namespace platform {

HookThread::HookThread() {
    thread_ = std::thread([this] {
        std::unique_lock lock(mu_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::function<void()> fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    });
}

HookThread::~HookThread() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HookThread::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
    }
    wake_.notify_all();
}

}  // namespace platform
