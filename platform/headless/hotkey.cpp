#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/headless/input.h"
#include "platform/hotkey.h"

namespace platform {

struct HotkeyGrab::Impl {
    headless::GrabbedHotkey combination;
    int pending = 0;           // presses not yet taken; guarded by the registry's mutex
    bool interrupted = false;  // guarded by the registry's mutex
};

namespace {

std::mutex mu;
std::condition_variable changed;       // a press, a grab or a release
std::vector<HotkeyGrab::Impl*> grabs;  // guarded by mu; in the order grabbed
size_t grabsMade = 0;                  // guarded by mu

}  // namespace

std::expected<std::unique_ptr<HotkeyGrab>, HotkeyRefusal> HotkeyGrab::Register(
    uint32_t modifiers, uint32_t vk, const std::function<bool()>& /*abandoned*/) {
    const headless::GrabbedHotkey combination{modifiers, vk};
    auto impl = std::make_unique<Impl>();
    impl->combination = combination;
    std::lock_guard lock(mu);
    // A combination can be grabbed once on the whole desktop, as with X11's BadAccess.
    if (std::ranges::any_of(grabs, [&](const Impl* g) { return g->combination == combination; }))
        return std::unexpected("the combination is already grabbed by another client");
    grabs.push_back(impl.get());
    ++grabsMade;
    changed.notify_all();
    return std::make_unique<HotkeyGrab>(std::move(impl));
}

HotkeyGrab::HotkeyGrab(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HotkeyGrab::~HotkeyGrab() {
    {
        std::lock_guard lock(mu);
        std::erase(grabs, impl_.get());
    }
    changed.notify_all();
}

bool HotkeyGrab::WaitForPress(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    if (!changed.wait_for(lock, timeout, [this] { return impl_->pending > 0 || impl_->interrupted; }))
        return false;
    if (impl_->interrupted) return false;
    --impl_->pending;
    return true;
}

void HotkeyGrab::Interrupt() {
    {
        std::lock_guard lock(mu);
        impl_->interrupted = true;
    }
    changed.notify_all();
}

namespace headless {

std::expected<void, std::string> PressHotkey() {
    {
        std::lock_guard lock(mu);
        if (grabs.empty()) return std::unexpected("no hotkey registered");
        for (HotkeyGrab::Impl* g : grabs)
            ++g->pending;
    }
    changed.notify_all();
    return {};
}

std::vector<GrabbedHotkey> RegisteredHotkeys() {
    std::lock_guard lock(mu);
    std::vector<GrabbedHotkey> out;
    for (const HotkeyGrab::Impl* g : grabs)
        out.push_back(g->combination);
    return out;
}

bool AwaitHotkeyGrabs(size_t registered, size_t madeEver, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // The total tells a new grab from an old one: after a release and a fresh grab one is held as
    // before, but grabsMade has gone from 1 to 2.
    return changed.wait_for(lock, limit, [&] { return grabs.size() == registered && grabsMade >= madeEver; });
}

size_t HotkeyGrabsMade() {
    std::lock_guard lock(mu);
    return grabsMade;
}

}  // namespace headless
}  // namespace platform
