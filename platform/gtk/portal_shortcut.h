#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/hotkey.h"

// The upload shortcut bound through the desktop portal (org.freedesktop.portal.GlobalShortcuts), the
// way programs get a global hotkey in a Wayland session: the desktop decides, may ask the user, and
// reports the key it assigned. Bind, WaitForActivation and the destructor belong to one thread, whose
// signals are delivered to a main context of the shortcut's own.
namespace platform::gtk {

class PortalShortcut {
  public:
    struct Impl;
    // Opens a portal session and binds one shortcut with `preferredTrigger` (in the XDG shortcut
    // notation, "CTRL+SHIFT+q"). Fails with NoGlobalHotkeys when no portal offers GlobalShortcuts,
    // Declined when the user refused, and gives up as soon as `abandoned` (asked a few times a second
    // while the desktop has not answered) says so.
    static std::expected<std::unique_ptr<PortalShortcut>, HotkeyRefusal> Bind(
        const std::string& preferredTrigger, const std::function<bool()>& abandoned);
    ~PortalShortcut();  // closes the portal session, which releases the shortcut
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    // True as soon as the desktop reports the shortcut activated (each activation once).
    bool WaitForActivation(std::chrono::milliseconds timeout);
    // Ends the wait under way at once, and every later one; any thread.
    void Interrupt();
    // The trigger as the desktop describes it now ("Ctrl+Shift+Q"); empty when it did not say.
    std::string Trigger() const;

    explicit PortalShortcut(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
