#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform {

// The full path of the running executable; empty when the system cannot tell. The desktop's window
// program answers its launcher's path.
std::string ExecutablePath();

// Start at login through the desktop session's autostart folder (freedesktop "Desktop Application
// Autostart"): one desktop entry, KorvexDesktop.desktop, inside the given folder. Errors are texts
// for the caller to wrap.
class Autostart {
  public:
    static std::string EntryPath(const std::string& dir);
    // Writes the entry that starts exePath, creating the folder when needed; replaces an older entry.
    static std::expected<void, std::string> Enable(const std::string& exePath, const std::string& dir);
    // Removes the entry; an entry that does not exist is already removed.
    static std::expected<void, std::string> Disable(const std::string& dir);

    // The Exec= value that runs exactly `path` with no arguments: quoted as one argument, with the
    // quoting and the string escapes of a desktop entry applied.
    static std::string ExecValue(std::string_view path);
};

}  // namespace platform
