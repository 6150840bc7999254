#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The notification-area icon with its menu (StatusNotifierItem on the desktop). Run blocks its thread
// until Quit; the other calls are made from the ready callback or afterwards, from any thread.
class Tray {
  public:
    struct Impl;
    Tray();
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void Run(std::function<void()> onReady, std::function<void()> onExit);
    // Asks the loop to end; repeated requests, and a request before Run, are harmless.
    void Quit();

    void SetIcon(std::string_view icoBytes);
    void SetTooltip(const std::string& text);
    void OnClick(std::function<void()> handler);
    void OnDoubleClick(std::function<void()> handler);
    void AddMenuItem(const std::string& title, const std::string& tooltip, std::function<void()> onClick);
    void AddSeparator();

    // Whether a tray host shows the icon; without one, hiding to the tray would strand the window,
    // so callers minimise it instead.
    bool HostAvailable();

    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
