#pragma once

#include <string>
#include <string_view>

#include "app/utils/core/error.h"

// The per-user data directory and its well-known paths. Only libc underneath: the launcher, which
// must start in a few milliseconds, finds the single-instance lock through these.
namespace utils {

// $XDG_CONFIG_HOME (or ~/.config) + "/Korvex"; created with mode 0700, and an existing folder of this
// user's that others may enter (an older client made it 0755) is made 0700.
std::string DataDir();
std::string DBFile();    // DataDir() + "/client.db"
std::string CacheDir();  // DataDir() + "/cache"; created, mode 0700
std::string LogDir();    // DataDir() + "/logs"; created, mode 0700
std::string LogPath();   // LogDir() + "/client.log"

// The per-user configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither is set. Read from the environment on every call.
std::string userConfigDir();
// The per-user cache directory, for files that may be deleted at any time: $XDG_CACHE_HOME when it is
// an absolute path, else $HOME/.cache (on Windows %LOCALAPPDATA%); empty when none is set.
std::string userCacheDir();
// `name` (a file or folder name, or a relative path with "/") inside `dir`, joined with this system's
// separator, so that a path made here reads the same as the one the system or CleanPath gives back.
std::string PathIn(const std::string& dir, std::string_view name);
// Takes every access of group and others away from `path` (a file or a folder, not followed when it is
// a link) when it belongs to this user and has any; a missing path is left alone. On Windows a no-op:
// what is made in the user's profile inherits its owner-only access list.
void MakePrivate(const std::string& path);
// Creates a directory and its missing parents; directories it creates get `mode`, existing ones are
// left as they are.
Status makeDirs(const std::string& path, unsigned mode);

}  // namespace utils
