#pragma once

// The system's part of OnInterrupt (interrupt_posix.cpp, interrupt_win32.cpp).
namespace cli {

// The message OnInterrupt set last, safe to read from a signal handler or another thread; "" before.
const char* InterruptMessage();

// Installs the handler of Ctrl+C (and of a request to end): it writes InterruptMessage() to standard
// error and ends the process with status 130.
void InstallInterruptHandler();

}  // namespace cli
