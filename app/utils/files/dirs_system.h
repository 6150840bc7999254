#pragma once

#include <string>
#include <string_view>

#include "app/utils/core/error.h"

// What the data directory needs from the system: the per-user configuration directory and folders.
// One implementation per system (dirs_posix.cpp, dirs_win32.cpp); libc or kernel32 only.
namespace utils {

// The characters that separate the parts of a path on this system, the one it writes first.
extern const std::string_view kSeparators;

// Where the entry that starts the client at login goes: the desktop's autostart folder, or the Run key
// under HKEY_CURRENT_USER; empty when the system names none.
std::string autostartPlace();

bool isDirectory(const std::string& path);
// Creates one directory whose parent exists; an existing directory is success.
Status makeDir(const std::string& path, unsigned mode);

}  // namespace utils
