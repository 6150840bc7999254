#pragma once

#include <string>

// Ctrl+C (and SIGTERM) during a command: the message that says what carries on and how to resume is
// written to standard error, and the command ends with status 130. One implementation per system.
namespace cli {

// Replaces the message; the first call installs the handler.
void OnInterrupt(const std::string& message);

}  // namespace cli
