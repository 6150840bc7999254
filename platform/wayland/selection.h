#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

// The Wayland selection (the clipboard) as a clipboard manager sees it: through the data-control
// protocol (ext-data-control-v1, or zwlr_data_control_manager_v1 on older wlroots compositors), a
// client follows every change of the selection and reads it without a window or focus. Compositors
// that offer neither (GNOME, weston) show the selection only to the focused window. Libwayland only,
// so that the command line's clipboard helper can use it without GTK.
namespace platform::wayland {

// True in a Wayland session (WAYLAND_DISPLAY names a compositor), whatever toolkit backend runs.
bool InWaylandSession();

class SelectionWatch {
  public:
    struct Impl;
    // Connects to the session's compositor and follows the selection of its first seat on a thread of
    // its own. Fails with a text when there is no compositor or it offers no data-control protocol.
    static std::expected<std::unique_ptr<SelectionWatch>, std::string> Connect();
    ~SelectionWatch();
    SelectionWatch(const SelectionWatch&) = delete;
    SelectionWatch& operator=(const SelectionWatch&) = delete;

    // Changes with every new selection (1 for the one found at the start); 0 once the compositor has
    // gone or ended the device. Safe to call from any thread, as are the others.
    uint32_t Sequence() const;
    // The MIME types the current selection offers, in the owner's order; empty when nothing is copied.
    std::vector<std::string> MimeTypes() const;
    // The selection's content as `mime`, read until its owner has sent it all. Fails with a text when
    // nothing is copied, the owner sends nothing in time or the content exceeds 100 MiB.
    std::expected<std::string, std::string> Read(const std::string& mime,
                                                 std::chrono::milliseconds limit) const;

    explicit SelectionWatch(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::wayland
