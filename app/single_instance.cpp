#include "app/single_instance.h"

#include <memory>
#include <mutex>

#include "app/utils/datadir.h"
#include "platform/single_instance.h"

namespace app {
namespace {

std::mutex mu;
std::unique_ptr<platform::SingleInstance> held;  // guarded by mu
std::function<void()> onActivate;                // guarded by mu

void activate() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mu);
        handler = onActivate;
    }
    if (handler) handler();
}

std::string lockDir() {
    return platform::SingleInstance::DefaultDir(utils::DataDir());
}

}  // namespace

utils::Result<bool> CheckSingleInstance() {
    std::lock_guard lock(mu);
    if (held) return false;
    auto instance = std::make_unique<platform::SingleInstance>(lockDir());
    auto running = instance->Acquire(activate);
    if (!running) return utils::Fail(running.error());
    if (!*running) held = std::move(instance);
    return *running;
}

void SetActivateHandler(std::function<void()> handler) {
    std::lock_guard lock(mu);
    onActivate = std::move(handler);
}

void ActivateExistingInstance() {
    (void)platform::SingleInstance::SendActivate(lockDir());
}

void ReleaseLock() {
    std::unique_ptr<platform::SingleInstance> released;
    {
        std::lock_guard lock(mu);
        released = std::move(held);
    }
    // Outside the mutex: the listener may be running the activate handler, which takes it.
    if (released) released->Release();
}

}  // namespace app
