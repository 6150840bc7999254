/*
 * Runs a tray without an icon: Run lets the ready callback build the menu, then blocks its thread
 * until Quit is called from elsewhere. One mutex guards the state, and one condition variable
 * announces both readiness and quitting. A harness waits with waitReady before it uses choose on
 * the menu.
 */
#include <chrono>

#include "platform/headless/tray_impl.h"

namespace platform {

Tray::Tray() : impl_(std::make_unique<Impl>()) {}
Tray::~Tray() = default;

void Tray::Run(std::function<void()> onReady, std::function<void()> onExit) {
    // Called without the lock, because the callback builds the menu through AddMenuItem and
    // AddSeparator, which take it.
    if (onReady) onReady();
    std::unique_lock lock(impl_->mu);
    impl_->ready = true;
    impl_->changed.notify_all();
    // The flag is tested before sleeping, so a Quit that came before Run is not lost: Run then
    // goes straight on to onExit.
    impl_->changed.wait(lock, [this] { return impl_->quit; });
    lock.unlock();
    if (onExit) onExit();
}

void Tray::Quit() {
    std::lock_guard lock(impl_->mu);
    impl_->quit = true;
    impl_->changed.notify_all();
}

void Tray::SetIcon(std::string_view icoBytes) {
    std::lock_guard lock(impl_->mu);
    impl_->iconBytes = icoBytes.size();
}

void Tray::SetTooltip(const std::string& text) {
    std::lock_guard lock(impl_->mu);
    impl_->tooltip = text;
}

void Tray::OnClick(std::function<void()> handler) {
    std::lock_guard lock(impl_->mu);
    impl_->onClick = std::move(handler);
}

void Tray::OnDoubleClick(std::function<void()> handler) {
    std::lock_guard lock(impl_->mu);
    impl_->onDoubleClick = std::move(handler);
}

void Tray::AddMenuItem(const std::string& title, const std::string& tooltip, std::function<void()> onClick) {
    std::lock_guard lock(impl_->mu);
    impl_->menu.push_back({title, tooltip, std::move(onClick)});
}

void Tray::AddSeparator() {
    std::lock_guard lock(impl_->mu);
    // An empty item has no handler, which is how choose tells that it cannot be run.
    impl_->menu.push_back({});
}

bool Tray::HostAvailable() {
    return false;
}

bool Tray::Impl::waitReady(int ms) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ready; });
}

bool Tray::Impl::choose(size_t index) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mu);
        // With the entries Open, separator, Exit, index 2 runs Exit while 1 and 3 return false.
        // The handler runs after the lock is released, so it may call Quit or change the menu.
        if (index >= menu.size() || !menu[index].onClick) return false;
        handler = menu[index].onClick;
    }
    handler();
    return true;
}

}  // namespace platform
