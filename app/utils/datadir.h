#pragma once

#include <string>

#include "app/utils/error.h"

// The per-user data directory, its well-known paths, the log file and desktop notices.
namespace utils {

std::string DataDir();   // $XDG_CONFIG_HOME (or ~/.config) + "/Korvex"; created, mode 0700
std::string DBFile();    // DataDir() + "/client.db"
std::string CacheDir();  // DataDir() + "/cache"; created, mode 0700
Status ClearCache();     // empties the cache directory; always succeeds
std::string LogDir();    // DataDir() + "/logs"; created, mode 0700
std::string LogPath();   // LogDir() + "/client.log"

// Opens the log file once (append, mode 0600); a failure leaves logging off until the next call.
void InitLogger();
// One line: "YYYY-MM-DD hh:mm:ss [Korvex Desktop] message" (debug off) or the standard log's
// "YYYY/MM/DD hh:mm:ss [Korvex Desktop] message" (debug on). Never pass secrets.
void Log(const std::string& message);
// The standard log of start-up code: "YYYY/MM/DD hh:mm:ss " + message, into the log file.
void StdLog(const std::string& message);

// Shows a desktop notification when the user wants upload notices; failures are dropped.
void NotifyDesktop(const std::string& title, const std::string& message);

// The per-user configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither is set. Read from the environment on every call.
std::string userConfigDir();
// Creates a directory and its missing parents; directories it creates get `mode`, existing ones are
// left as they are.
Status makeDirs(const std::string& path, unsigned mode);

}  // namespace utils
