#pragma once

#include <string>

#include "app/utils/core/error.h"
#include "app/utils/files/dirs.h"

// The log file, the cache's clearing and desktop notices (the directories themselves: dirs.h).
namespace utils {

Status ClearCache();  // empties the cache directory; always succeeds

// Opens the log file once (append, mode 0600); a failure leaves logging off until the next call.
void InitLogger();
// One line: "YYYY-MM-DD hh:mm:ss [Korvex Desktop] message" (debug off) or the standard log's
// "YYYY/MM/DD hh:mm:ss [Korvex Desktop] message" (debug on). Never pass secrets.
void Log(const std::string& message);
// The standard log of start-up code: "YYYY/MM/DD hh:mm:ss " + message, into the log file.
void StdLog(const std::string& message);

// Shows a desktop notification when the user wants upload notices; failures are dropped.
void NotifyDesktop(const std::string& title, const std::string& message);

}  // namespace utils
